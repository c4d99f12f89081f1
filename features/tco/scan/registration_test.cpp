/*
 * Checks the reading of a registration below the route: the parser, the checks, the date and
 * mapping tables, the prompt and the two AI calls. Most of it is table-driven and works on plain
 * values with no database. Validation gets a fixed time, so its date cases do not age. The call
 * tests put a fake service in place of the real one and compare whole error messages, because the
 * scan route shows that text to the user.
 */
#include "features/tco/scan/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Notices = std::vector<RegistrationNotice>;
// Noon of 15 June 2024: the future dates in the cases below are later than this moment, whatever
// the real date is.
const model::Time kNow = model::Time(model::Date::FromCivil(2024, 6, 15)) + std::chrono::hours(12);

// Lets a case name only the fields it is about. The rest stay blank, and blank fields give no
// finding, so each expected list is complete.
VehicleRegistration Reg(std::function<void(VehicleRegistration&)> fill) {
  VehicleRegistration r;
  fill(r);
  return r;
}

TEST(ValidateRegistration, NoticesInTheirOrder) {
  struct Case {
    const char* name;
    VehicleRegistration in;
    // Stated for each case, because validation may rewrite the canton: zh becomes ZH, and an
    // unknown or missing one can be taken from the plate.
    std::string canton;  // after validation
    Notices want;
  };
  // Where the canton XY is unknown, the plate BE 1 supplies BE, so there is no mismatch left to
  // report. A plate prefix such as FL, which is not a canton, neither fills the canton nor raises
  // a notice. An inspection on 01.01.2025 against a first registration on 2026-01-01 breaks three
  // rules at once: both days are in the future and the inspection comes first. A kerb weight of
  // 1600 is reported against a gross weight of 1500, but not when the gross weight was not read.
  const Case cases[] = {
      {"lower-case VIN passes", Reg([](auto& r) { r.VIN = " wvwzzz1kzaw000001 "; }), "", {}},
      {"VIN with O", Reg([](auto& r) { r.VIN = "WVWZZZ1KZAW00000O"; }), "",
       {{"vin", "car_form.scan.notice.vin_invalid", {{"VIN", "WVWZZZ1KZAW00000O"}}}}},
      {"VIN of 16", Reg([](auto& r) { r.VIN = "WVWZZZ1KZAW00000"; }), "",
       {{"vin", "car_form.scan.notice.vin_invalid", {{"VIN", "WVWZZZ1KZAW00000"}}}}},
      {"unknown canton, plate's instead", Reg([](auto& r) { r.Canton = "XY"; r.LicensePlate = "BE 1"; }), "BE",
       {{"mfk_canton", "car_form.scan.notice.canton_unknown", {{"Canton", "XY"}}}}},
      {"canton and plate differ", Reg([](auto& r) { r.Canton = "zh"; r.LicensePlate = "be 123456"; }), "ZH",
       {{"mfk_canton", "car_form.scan.notice.canton_mismatch", {{"Plate", "BE"}, {"Inspection", "ZH"}}}}},
      {"plate of digits", Reg([](auto& r) { r.Canton = "ZH"; r.LicensePlate = "12345"; }), "ZH", {}},
      {"plate prefix not a canton", Reg([](auto& r) { r.LicensePlate = "FL 1234"; }), "", {}},
      {"first registration unreadable", Reg([](auto& r) { r.FirstRegistration = "31.02.2019"; }), "",
       {{"first_registration", "car_form.scan.notice.first_reg_unparseable", {}}}},
      {"dates in the future", Reg([](auto& r) { r.FirstRegistration = "2026-01-01"; r.MFKLastDate = "01.01.2025"; }), "",
       {{"first_registration", "car_form.scan.notice.first_reg_future", {}},
        {"mfk_last_date", "car_form.scan.notice.mfk_future", {}},
        {"mfk_last_date", "car_form.scan.notice.mfk_before_first_reg", {}}}},
      {"inspection unreadable", Reg([](auto& r) { r.MFKLastDate = "März 2020"; }), "",
       {{"mfk_last_date", "car_form.scan.notice.mfk_unparseable", {}}}},
      {"kerb above gross", Reg([](auto& r) { r.GrossWeightKg.Value = 1500; r.KerbWeightKg.Value = 1600; }), "",
       {{"kerb_weight_kg", "car_form.scan.notice.weight_inconsistent", {}}}},
      {"no gross weight", Reg([](auto& r) { r.KerbWeightKg.Value = 1600; }), "", {}},
  };
  for (const auto& c : cases) {
    // A copy, since the table is constant and validation changes its argument.
    VehicleRegistration r = c.in;
    // A leftover finding must be gone afterwards, because validation replaces the list instead of
    // adding to it.
    r.Warnings = {{"x", "stale", {}}};
    validateRegistration(r, kNow);
    // Comparing whole vectors also pins the order and the placeholders of the notices.
    EXPECT_EQ(r.Warnings, c.want) << c.name;
    EXPECT_EQ(r.Canton, c.canton) << c.name;
  }
  // The first case again, now for the VIN itself: validation writes the trimmed, upper-case form
  // back.
  VehicleRegistration lower = cases[0].in;
  validateRegistration(lower, kNow);
  EXPECT_EQ(lower.VIN, "WVWZZZ1KZAW000001");
}

TEST(RegistrationDates, ThreeFormsOfRealDays) {
  // With dots, day and month may have one or two digits, but 003 is refused, and the year needs
  // four. The ISO form needs its zeros, so 1994-7-3 does not read. 29.02.2024 passes because 2024
  // is a leap year; 31.02.2019 has the right shape but is no real day.
  const std::pair<std::string, std::string> cases[] = {
      {"1994-07-03", "1994-07-03"}, {"03.07.1994", "1994-07-03"}, {"3.7.1994", "1994-07-03"},
      {" 29.02.2024 ", "2024-02-29"}, {"31.02.2019", ""}, {"1994-7-3", ""}, {"03/07/1994", ""},
      {"3.7.94", ""}, {"", ""}, {"003.07.1994", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(normalizeRegDate(text), want) << text;
  EXPECT_EQ(regYear("3.7.1994"), 1994);
  EXPECT_EQ(regYear("31.02.2019"), 0);
  // 2024 − 1994 = 30 just reaches the limit, and 2023 gives 29. The empty text needs its own case:
  // an unread date has the year 0, and 2024 − 0 would pass a bare subtraction.
  EXPECT_TRUE(isVeteranCandidate("3.7.1994", 2024));
  EXPECT_FALSE(isVeteranCandidate("3.7.1994", 2023));
  EXPECT_FALSE(isVeteranCandidate("", 2024));
}

TEST(RegistrationMapping, FuelAndGenreTables) {
  // The order of matching decides here. Benzin/Elektrisch names two fuels and counts as benzin;
  // Gasolio begins with gas but is diesel, so diesel has to be settled before gas. ÉLECTRIQUE
  // needs case folding beyond ASCII.
  const std::pair<std::string, std::string> fuels[] = {
      {"Benzin/Elektrisch", "benzin"}, {"Erdgas", "gas"}, {"Gasolio", "diesel"}, {"ÉLECTRIQUE", "elektro"},
      {"Wasserstoff", "wasserstoff"}, {"Hybrid", "hybrid"}, {"LPG", "gas"}, {"", ""}, {"Holz", ""},
  };
  for (const auto& [fuel, want] : fuels) EXPECT_EQ(fuelToDrivetrain(fuel), want) << fuel;
  struct G {
    const char* genre;
    const char* body;
    const char* want;
  };
  // Kind and body are read together: Motorwagen becomes rv through the body Wohnmobil, and
  // Lieferwagen becomes truck through LKW. Anhänger stays a trailer although its body is
  // Wohnwagen, and two empty texts fall back to car.
  const G groups[] = {
      {"Anhänger", "Wohnwagen", "trailer"}, {"Motorwagen", "Wohnmobil", "rv"}, {"", "", "car"},
      {"Motorrad", "", "moto"},             {"Sachentransportanhänger", "", "trailer"},
      {"Schwerer Motorwagen", "Kasten", "truck"}, {"Lieferwagen", "LKW", "truck"},
      {"Personenwagen", "Limousine", "car"}, {"Camping", "", "rv"},
  };
  for (const auto& g : groups) EXPECT_EQ(genreToGroup(g.genre, g.body), g.want) << g.genre << "/" << g.body;
}

TEST(RegistrationMapping, FilledFields) {
  // The seats come as the text "5" and still count as a number.
  auto parsed = parseRegistrationResult(
      R"({"registration":{"make":"VW","model":"Golf","vin":"wvwzzz1kzaw000001","canton":"ZH",)"
      R"("license_plate":"BE 123456","first_registration":"3.7.1994","fuel":"Gasolio",)"
      R"("vehicle_genre":"Personenwagen","body_type":"Limousine","seats":"5","power_kw":55.5}})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  validateRegistration(*parsed, kNow);
  // The names follow the form's order, not the answer's. The one first registration date accounts
  // for both model_year and first_registration.
  EXPECT_EQ(scanFilledFields(*parsed),
            (std::vector<std::string>{"make", "model", "vin", "license_plate", "model_year", "first_registration",
                                      "mfk_canton", "power_kw", "seats", "drivetrain", "vehicle_group"}));
  // The group is not listed although the mapping would set car for it: a fallback is not something
  // the scan filled.
  VehicleRegistration empty;
  empty.Make = "VW";
  EXPECT_EQ(scanFilledFields(empty), std::vector<std::string>{"make"});
}

TEST(ParseRegistrationResult, WrapperBareAndFailures) {
  const std::string bare = R"({"make":"Škoda","model":"Octavia"})";
  // Three accepted shapes: a bare object, a fenced wrapper, and a null wrapper whose sibling vin
  // is then read as a bare object. The VIN X is enough here, because the parser only asks for a
  // value that is not blank.
  for (const std::string& reply : {bare, "```json\n{\"registration\":" + bare + "}\n```", std::string(R"({"registration":null,"vin":"X"})")}) {
    auto got = parseRegistrationResult(reply);
    ASSERT_TRUE(got) << reply << ": " << got.error().message;
  }
  // A colour alone does not identify a vehicle, with or without the wrapper.
  EXPECT_EQ(parseRegistrationResult(R"({"color":"rot"})").error().message,
            R"(registration extraction returned no usable fields (raw: {"color":"rot"}))");
  EXPECT_EQ(parseRegistrationResult(R"({"registration":{"color":"rot"}})").error().message,
            R"(registration extraction returned no usable fields (raw: {"registration":{"color":"rot"}}))");
  // A boolean for a number fails the whole answer, even though the make alone would have been
  // usable.
  EXPECT_THAT(parseRegistrationResult(R"({"make":"VW","seats":true})").error().message,
              StartsWith("parse registration JSON: cannot decode boolean into seats of type integer (raw: "));
  EXPECT_THAT(parseRegistrationResult("not json").error().message, StartsWith("parse registration JSON: "));
}

TEST(RegistrationPrompt, AsksForTheFieldsButNeverTheHolder) {
  // Counted in bytes, so an edit of the prompt that changes its length has to be matched here and
  // in the header.
  EXPECT_EQ(kRegistrationPrompt.size(), 2891u);
  for (const char* key : {"\"make\"", "\"vin\"", "\"license_plate\"", "\"mfk_last_date\"", "\"power_kw\"",
                          "\"stammnummer\"", "\"body_type\"", "\"confidence\"", "\"registration\""}) {
    EXPECT_THAT(std::string(kRegistrationPrompt), HasSubstr(key));
  }
  EXPECT_THAT(std::string(kRegistrationPrompt), HasSubstr("NEVER extract the holder's block"));
}

class RegistrationCall : public ::testing::Test {
 protected:
  fakes::FakeAI ai_;
  // Declared after the fake service and therefore destroyed before it, so the override does not
  // outlive the service it points to.
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_ = ai_.UseAsAIService();
};

TEST_F(RegistrationCall, SendsTheOCRTextThenThePromptWith1500Tokens) {
  ai_.Script("/v1/ocr", {fakes::Reply::OCRPages({"21 VW Golf"})});
  ai_.Script("/v1/chat/completions", {fakes::Reply::Content(R"({"registration":{"make":"VW","model":"Golf"}})")});
  auto got = callRegistrationWithDoc("test-key", kDocImage, "data:image/jpeg;base64,AAAA", "");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->Model, "Golf");
  // The last request is the chat call; the OCR call came before it.
  auto body = nlohmann::json::parse(ai_.Requests().back().body);
  EXPECT_EQ(body["max_tokens"], 1500);
  // The page marker belongs to the OCR text and is there even for a single page. The separator and
  // the prompt follow it.
  EXPECT_EQ(body["messages"][0]["content"], "<!-- page 1 -->\n21 VW Golf\n\n---\n\n" + std::string(kRegistrationPrompt));

  struct Case {
    fakes::Reply reply;
    std::string want;
  };
  // An error object is reported even with status 200, in a different wording from an error status.
  // The 500 reply carries no error message, so the status takes its place. The 502 reply is not
  // JSON, so it is reported as a decoding failure with status and body.
  const Case cases[] = {
      {fakes::Reply::ErrorObject(200, "busy", true), "mistral registration extract error: busy"},
      {fakes::Reply::NoChoices(), "mistral registration extract returned no choices"},
      {fakes::Reply::ErrorObject(401, "bad key"), "mistral registration extract API error: bad key"},
      {fakes::Reply::Raw(500, "application/json", R"({"detail":"x"})"), "mistral registration extract API error: HTTP 500"},
      {fakes::Reply::Raw(502, "text/html", "<html>"),
       "decode registration extract response (HTTP 502): parse error at line 1, column 1: syntax error while parsing "
       "value - invalid literal; last read: '<' (body: <html>)"},
  };
  for (const auto& c : cases) {
    ai_.Script("/v1/chat/completions", {c.reply});
    auto failed = callRegistrationExtract("test-key", "text");
    ASSERT_FALSE(failed) << c.want;
    EXPECT_EQ(failed.error().message, c.want);
  }
  ai_.Script("/v1/chat/completions", {fakes::Reply::NoAnswer()});
  // The short limit keeps the test from waiting for the default timeout on a reply that never
  // comes.
  auto slow = callRegistrationExtract("test-key", "text", {.extract_timeout = std::chrono::milliseconds(300)});
  EXPECT_THAT(slow.error().message, StartsWith("call registration extract: "));
  // An OCR answer without pages counts as a failure even with status 200, and the prefix tells
  // which of the two steps failed.
  ai_.Script("/v1/ocr", {fakes::Reply::Raw(200, "application/json", R"({"pages":[]})")});
  EXPECT_EQ(callRegistrationWithDoc("test-key", kDocImage, "data:image/jpeg;base64,AAAA", "").error().message,
            "OCR step: mistral OCR returned no pages");
}

}  // namespace
}  // namespace kamvoral::tco::scan
