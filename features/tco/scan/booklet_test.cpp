/*
 * Checks the path of a booklet scan from the model's answer to the validated visits. Lenient
 * number decoding is tested first, then the parsing of a whole answer, then the date and odometer
 * checks, which run on records built by hand with a fixed current date. The call tests run against
 * a fake AI service and cover both the requests sent and the error text of each failure. A last
 * test covers the list of canton codes.
 */
#include "features/tco/scan/booklet.h"

#include <algorithm>
#include <cctype>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/scan/cantons.h"
#include "internal/model/catalog.h"
#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The smallest type that holds a flexInt, so each case decodes just one number. DecodeFields is
// the hook through which json::DecodeText fills it.
struct KmOnly {
  flexInt Km;
};
void DecodeFields(json::Object& o, KmOnly& x) { o.Field("km", x.Km); }

// Texts and JSON numbers follow different rules. A text keeps only its digits, so "12.5" gives 125
// and "-5" gives 5, and a text without digits gives 0. A number keeps its sign and is cut towards
// zero, so 12.9 gives 12 and -12.9 gives -12.
TEST(FlexInt, ReadsTextsAndNumbersLeniently) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {R"("106 655")", 106655}, {R"("78'520")", 78520}, {R"("54,341")", 54341}, {R"("80.000")", 80000},
      {R"("12.5")", 125},       {R"("-5")", 5},         {"12.9", 12},           {"106655.0", 106655},
      {"null", 0},              {R"("")", 0},           {R"("km")", 0},         {"-12.9", -12},
      {"-40", -40},             {R"("98'500 km")", 98500}, {"9223372036854775807", 9223372036854775807},
  };
  for (const auto& [value, want] : cases) {
    // Starting from 7 shows that null and empty texts really write 0 rather than leave the field
    // untouched.
    KmOnly x{.Km = {7}};
    ASSERT_TRUE(json::DecodeText(R"({"km":)" + value + "}", x)) << value;
    EXPECT_EQ(x.Km.Value, want) << value;
  }
  // Another JSON type, and a value beyond 64 bits, fail the whole answer.
  for (const char* value : {"true", "[1]", "{}", "1e30", "9223372036854775808", "-9.3e18",
                            R"("123456789012345678901234")"}) {
    // The limits are those of a signed 64-bit integer: 9223372036854775807 is accepted above, and
    // one more fails here. A text with too many digits fails as well instead of wrapping round.
    KmOnly x;
    Status s = json::DecodeText(std::string(R"({"km":)") + value + "}", x);
    ASSERT_FALSE(s) << value;
    EXPECT_THAT(s.error().message, StartsWith("cannot decode ")) << value;
  }
}

// The parser accepts a records envelope, the same envelope inside a Markdown code fence, and a
// single record without an envelope.
TEST(ParseBookletResult, EnvelopeFenceAndBareRecord) {
  const std::string envelope =
      R"({"records":[{"date":"2019-03-01","performed_km":"60'000","scheduled_km":60000,"catalog_items":["oil"],)"
      R"("vendor":"Garage Muster","warnings":["from the model"],"confidence":0.9}]})";
  for (const std::string& reply : {envelope, "```json\n" + envelope + "\n```"}) {
    auto got = parseBookletResult(reply);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].PerformedKm.Value, 60000);
    EXPECT_EQ((*got)[0].CatalogItems, std::vector<std::string>{"oil"});
    EXPECT_TRUE((*got)[0].Warnings.empty());  // the model's warnings are discarded
  }
  // An empty second value means the reply must parse to one record; otherwise it is the start of
  // the expected error. A date or a reading alone is enough for a bare record, but an object with
  // an empty records list counts as no records even when it has a vendor.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"date":"2020-01-01"})", ""},
      {R"({"performed_km":"45 000"})", ""},
      {R"({"records":[],"vendor":"x"})", R"(booklet extraction returned no records (raw: {"records":[],"vendor":"x"}))"},
      {"{}", "booklet extraction returned no records (raw: {})"},
      {R"({"records":[{"performed_km":true}]})",
       R"(parse booklet JSON: cannot decode boolean into records[0].performed_km of type integer (raw: {"records":[{"performed_km":true}]}))"},
      {R"({"records":[{"performed_km":{}}]})", "parse booklet JSON: cannot decode object"},
  };
  for (const auto& [reply, want] : cases) {
    auto got = parseBookletResult(reply);
    if (want.empty()) {
      ASSERT_TRUE(got) << reply;
      EXPECT_EQ(got->size(), 1u);
    } else {
      ASSERT_FALSE(got) << reply;
      // Only the start is compared, which lets a case leave out the tail of a message.
      EXPECT_THAT(got.error().message, StartsWith(want)) << reply;
    }
  }
}

// Builds a visit with just the fields the checks read. A reading or milestone of 0 stands for one
// that was not found and raises no warning in the cases below.
ServiceRecord Rec(std::string date, std::int64_t km, std::int64_t milestone = 0) {
  ServiceRecord r;
  r.Date = std::move(date);
  r.PerformedKm.Value = km;
  r.ScheduledKm.Value = milestone;
  return r;
}

// Each case lists its input in any order and the expected warnings in date order. Dates sort as
// plain text, so an empty date comes first and "01.03.2023" comes before "2023-02-30". Passing a
// fixed current date keeps the future-date case stable.
TEST(ValidateBooklet, SortsByDateAndWarnsOfImplausibleReadings) {
  const std::string today = "2024-06-30";
  struct Case {
    const char* name;
    std::vector<ServiceRecord> in;
    std::vector<std::vector<std::string>> warnings;  // per record, in date order
  };
  // A reading that is too low or jumps too far is not used as the reference for later ones: after
  // 50000 and a warned 5000, 40000 is still compared with 50000. A reading warned of for its
  // milestone does stay the reference: 900000 is measured against 150001, which gives the jump of
  // 749999. A jump of exactly 150000 passes. A milestone of 0 is skipped, so 20000 is compared
  // with the 30000 two visits before.
  const Case cases[] = {
      {"lower reading",
       {Rec("2019-03-01", 60000), Rec("2018-02-01", 45000), Rec("2020-04-01", 30000)},
       {{}, {}, {"odometer 30000 km is LOWER than earlier reading 60000 km (2019-03-01) — likely misread from an "
                 "adjacent field"}}},
      {"jump of 150001",
       {Rec("2019-01-01", 10000), Rec("2020-01-01", 160001)},
       {{}, {"odometer jumps 150001 km since 2019-01-01 — implausibly large, likely misread"}}},
      {"jump of 150000", {Rec("2019-01-01", 10000), Rec("2020-01-01", 160000)}, {{}, {}}},
      {"a warned reading is not the reference",
       {Rec("2019-01-01", 50000), Rec("2020-01-01", 5000), Rec("2021-01-01", 40000)},
       {{}, {"odometer 5000 km is LOWER than earlier reading 50000 km (2019-01-01) — likely misread from an adjacent "
             "field"},
        {"odometer 40000 km is LOWER than earlier reading 50000 km (2019-01-01) — likely misread from an adjacent "
         "field"}}},
      {"dates",
       {Rec("2023-02-30", 0), Rec("2024-07-01", 0), Rec("01.03.2023", 0), Rec("", 0)},
       {{}, {"unparseable date \"01.03.2023\""}, {"unparseable date \"2023-02-30\""},
        {"date 2024-07-01 is in the future"}}},
      {"ten times the milestone",
       {Rec("2019-01-01", 150001, 15000), Rec("2020-01-01", 150000, 15000), Rec("2021-01-01", 900000, 60000)},
       {{"odometer 150001 km is 10× the scheduled 15000 km milestone — likely a Blatt-Nr./Rep.-Auftr.-Nr. misread, "
         "not the Kilometerstand"},
        {"odometer 150000 km is LOWER than earlier reading 150001 km (2019-01-01) — likely misread from an adjacent "
         "field"},
        {"odometer jumps 749999 km since 2019-01-01 — implausibly large, likely misread"}}},
      {"milestones swapped",
       {Rec("2019-01-01", 0, 30000), Rec("2020-01-01", 0, 0), Rec("2021-01-01", 0, 20000)},
       {{}, {}, {"scheduled milestone 20000 km < previous 30000 km — milestone/odometer may be swapped"}}},
  };
  for (const auto& c : cases) {
    auto got = validateBooklet(c.in, today);
    ASSERT_EQ(got.size(), c.warnings.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Warnings, c.warnings[i]) << c.name << " #" << i;
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.Date < b.Date; }));
  }
  // The input stays as it was; equal dates keep their order.
  std::vector<ServiceRecord> in = {Rec("2020-01-01", 2), Rec("2019-01-01", 1), Rec("2020-01-01", 3)};
  // Warnings already on a record must be dropped from the result, yet remain in the caller's list,
  // since validateBooklet works on its own copy.
  in[0].Warnings = {"stale"};
  auto got = validateBooklet(in, today);
  EXPECT_EQ(in[0].Warnings, std::vector<std::string>{"stale"});
  // The visits with readings 2 and 3 share a date, so a sort that is not stable could swap them.
  EXPECT_EQ(got[1].PerformedKm.Value, 2);
  EXPECT_EQ(got[2].PerformedKm.Value, 3);
  EXPECT_TRUE(got[1].Warnings.empty());
}

// Points the AI client at the fake service for the length of one test. ai_ must be declared before
// env_: members are destroyed in reverse order, so the override ends while the fake it came from
// still exists.
class BookletCall : public ::testing::Test {
 protected:
  fakes::FakeAI ai_;
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_ = ai_.UseAsAIService();
};

// Follows one scan through both calls: the text scripted for the OCR reply must turn up at the
// head of the extraction request, under a page marker and ahead of the prompt.
TEST_F(BookletCall, SendsTheOCRTextThenThePromptWith4096Tokens) {
  ai_.Script("/v1/ocr", {fakes::Reply::OCRPages({"Service 30'000 km 12.03.2019"})});
  ai_.Script("/v1/chat/completions", {fakes::Reply::Content(R"({"records":[{"date":"2019-03-12","performed_km":30000}]})")});
  auto got = callBookletWithDoc("test-key", kDocImage, "data:image/jpeg;base64,AAAA", "");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].PerformedKm.Value, 30000);

  const auto reqs = ai_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].headers.Get("Authorization"), "Bearer test-key");
  // The raw body is compared as well as the parsed JSON, because parsing would hide the order of
  // the keys.
  EXPECT_THAT(reqs[1].body, StartsWith(R"({"model":"mistral-small-latest","messages":[{"role":"user","content":)"));
  auto body = nlohmann::json::parse(reqs[1].body);
  EXPECT_EQ(body["response_format"], nlohmann::json::parse(R"({"type":"json_object"})"));
  EXPECT_EQ(body["max_tokens"], 4096);
  const std::string content = body["messages"][0]["content"];
  EXPECT_THAT(content, StartsWith("<!-- page 1 -->\nService 30'000 km 12.03.2019\n\n---\n\n"));
  EXPECT_THAT(content, EndsWith("Use ONLY these exact §15 catalog keys in catalog_items:\noil, air_filter, fuel_filter, "
                                "spark_plugs, glow_plugs, timing_belt, aux_belt, coolant, transmission_oil, diff_oil, "
                                "adblue, exhaust, chain_drive, battery_coolant, reduction_gear_oil, seasonal_storage, "
                                "spring_check, brake_fluid, brake_pads_front, brake_pads_rear, brake_discs_front, "
                                "brake_discs_rear, tires, seasonal_swap, wheel_alignment, tire_balancing, tpms_battery, "
                                "shocks, wheel_bearing, fork_oil, power_steering_fluid, battery_12v, wiper_blades, "
                                "bulbs, key_battery, cabin_filter, ac_service, washer_fluid, gas_inspection, "
                                "heating_service, roof_seal, leisure_battery, water_winterize, water_spring, awning, "
                                "trailer_lights, hu_annual, tacho_cal, sp_check, uvv_check, bkfg"));
  const std::string& prompt = bookletPrompt();
  // Exactly 5016 bytes must come before the list of keys; taking off the heading's own length
  // gives the place where the heading starts. The count is in bytes, so § and umlauts count as two
  // each in UTF-8, and any edit to the prompt text that changes its length needs a new number
  // here.
  EXPECT_EQ(prompt.find("Use ONLY these exact"), 5016u - std::string("Use ONLY these exact §15 catalog keys in catalog_items:\n").size());
  for (const char* pair : {"Innenraumluftfilter/Pollenfilter -> cabin_filter", "Batterie -> key_battery",
                           "Ölwechsel -> oil", "Bremsbeläge hinten -> brake_pads_rear"}) {
    EXPECT_THAT(prompt, HasSubstr(pair));
  }
}

// An error object in the answer is reported even with status 200. Without one, the status itself
// becomes the message, and a body that is not JSON is quoted.
TEST_F(BookletCall, EachFailureGivesItsText) {
  struct Case {
    const char* name;
    fakes::Reply reply;
    std::string want;
  };
  // Longer than the quoted part, so the case shows that the body is cut after 200 characters.
  const std::string long_html(300, 'h');
  const Case cases[] = {
      {"200 with an error", fakes::Reply::ErrorObject(200, "busy", true), "mistral booklet extract error: busy"},
      {"no choices", fakes::Reply::NoChoices(), "mistral booklet extract returned no choices"},
      {"401 with an error", fakes::Reply::ErrorObject(401, "bad key"), "mistral booklet extract error: bad key"},
      {"503 without one", fakes::Reply::Raw(503, "application/json", "{}"), "mistral booklet extract error: HTTP 503"},
      {"not JSON", fakes::Reply::Raw(502, "text/html", long_html),
       "decode booklet extract (HTTP 502): parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: 'h' (body: " + long_html.substr(0, 200) + ")"},
      {"no records", fakes::Reply::Content("{}"), "booklet extraction returned no records (raw: {})"},
  };
  for (const auto& c : cases) {
    ai_.Script("/v1/chat/completions", {c.reply});
    auto got = callBookletExtract("test-key", "text");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.want) << c.name;
  }
  ai_.Script("/v1/chat/completions", {fakes::Reply::NoAnswer()});
  // The short timeout makes the unanswered request give up after 300 ms instead of holding up the
  // test run.
  auto slow = callBookletExtract("test-key", "text", kBookletMaxTokens, {.extract_timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow);
  EXPECT_THAT(slow.error().message, StartsWith("call booklet extract: "));

  // A failure in the first call carries the prefix "OCR step: ", which tells it apart from the
  // extraction errors above.
  ai_.Script("/v1/ocr", {fakes::Reply::ErrorObject(401, "bad key")});
  EXPECT_EQ(callBookletWithDoc("test-key", kDocPDF, "", "data:application/pdf;base64,JVBE").error().message,
            "OCR step: mistral OCR API error: bad key");
}

// isValidCanton compares exactly: lower case, surrounding blanks and other lengths are refused, so
// callers must convert to upper case first, as done here with zh.
TEST(ValidCantons, TheTwentySixCodes) {
  EXPECT_EQ(validCantons().size(), 26u);
  std::string zh = "zh";
  // Taking the character as unsigned char matters because std::toupper is undefined for negative
  // values other than EOF.
  std::transform(zh.begin(), zh.end(), zh.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_TRUE(isValidCanton(zh));
  for (const char* code : {"zh", "FL", "ZUR", "", " ZH"}) EXPECT_FALSE(isValidCanton(code)) << code;
  for (const char* code : {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL", "GR", "JU", "LU", "NE", "NW", "OW",
                           "SG", "SH", "SO", "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"}) {
    EXPECT_TRUE(isValidCanton(code)) << code;
  }
}

}  // namespace
}  // namespace kamvoral::tco::scan
