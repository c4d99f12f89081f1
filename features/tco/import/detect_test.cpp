/*
 * Checks the prompts, the JSON forms and the handling of replies against a fake AI service. Each
 * test that reaches the service scripts its replies first, then calls the detection and looks at
 * the result and, in places, at the recorded request. The fallback test relies on scripted replies
 * being used up in order, one per call.
 */
#include "features/tco/import/detect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco::import {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

TEST(SampleTable, IndicesOfTheFirstRecordThenTheFirstRows) {
  // The first heading has outer spaces and the third has quotes, so trimming and escaping both
  // show. The last record is one cell short and must not be padded.
  const Records records = {{" Datum ", "Beschreibung", "Betrag \"CHF\"", "km"},
                           {"2024-01-05", " Service ", "450", "10000"},
                           {"2024-02-05", "Reifen", "800"}};
  EXPECT_EQ(sampleTable(records, 5),
            "Column indices: [0]=\"Datum\", [1]=\"Beschreibung\", [2]=\"Betrag \\\"CHF\\\"\", [3]=\"km\"\n\nRows:\n"
            " Datum  | Beschreibung | Betrag \"CHF\" | km\n"
            "2024-01-05 |  Service  | 450 | 10000\n"
            "2024-02-05 | Reifen | 800\n");
  EXPECT_EQ(sampleTable({}, 5), "");
  // The no-break space is escaped in the index list but stays raw in the rows. The literal is
  // split before "break" because b is a hex digit and would otherwise be read as part of the \xA0
  // escape.
  EXPECT_EQ(sampleTable({{"Grösse", "a\tb", "no\xC2\xA0" "break"}}, 5),
            "Column indices: [0]=\"Grösse\", [1]=\"a\\tb\", [2]=\"no\\u00a0break\"\n\nRows:\n"
            "Grösse | a\tb | no\xC2\xA0" "break\n");
  Records many(10, {"a"});
  const std::string t = sampleTable(many, 5);
  // Three line feeds come from the text around "Rows:" and one from each of the six records sent.
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 3 + 6);  // the header and five more
}

TEST(MappingJSON, FieldOrderAndShortestNumbers) {
  TankbuchColumnMapping m = TankbuchColumnMapping::Unassigned();
  m.DateCol = 0;
  m.QuantityCol = 2;
  m.Unit = "kWh";
  m.Category = "electricity";
  m.HasHeader = true;
  m.Confidence = 0.5;
  const std::string text = TankbuchMappingJSON(m);
  EXPECT_EQ(text,
            R"({"date_col":0,"odometer_col":-1,"quantity_col":2,"price_per_unit_col":-1,"amount_col":-1,)"
            R"("description_col":-1,"distance_col":-1,"unit":"kWh","category":"electricity","has_header":true,)"
            R"("confidence":0.5})");
  // Starts with all columns at 0, so the -1 values in the comparison can only have come from the
  // text; this proves that the writer leaves no key out.
  TankbuchColumnMapping back;
  ASSERT_TRUE(json::DecodeText(text, back));
  EXPECT_EQ(back, m);
  // A mapping sent back without a key leaves that column at 0.
  TankbuchColumnMapping sparse;
  ASSERT_TRUE(json::DecodeText(R"({"date_col":3})", sparse));
  EXPECT_EQ(sparse.DateCol, 3);
  EXPECT_EQ(sparse.DistanceCol, 0);
  // The braces follow the member order of ColumnMapping: date, description, type, amount, km.
  EXPECT_EQ(ColumnMappingJSON({0, 1, -1, 2, 3}),
            R"({"date_col":0,"description_col":1,"type_col":-1,"amount_col":2,"km_col":3})");
}

// Puts the fake service in place for one test and supplies a small journal and a small fuel table,
// both with a header.
class Detect : public ::testing::Test {
 protected:
  fakes::FakeAI ai_;
  // Must stay below ai_, which it is built from: members are initialised in the order of
  // declaration and destroyed in reverse, so the override goes before the fake does.
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_ = ai_.UseAsAIService();
  const Records journal_ = {{"Datum", "Beschreibung", "Betrag"}, {"2024-01-05", "Service", "450"}};
  const Records fuel_ = {{"Datum", "Liter", "Preis"}, {"01.03.2024", "42.5", "1.79"}};

  // Needs at least one recorded request, because back() on an empty list is undefined.
  nlohmann::json LastRequest() const { return nlohmann::json::parse(ai_.Requests().back().body); }
};

TEST_F(Detect, JournalAnswerWithColumnsLeftOut) {
  // Leaves out three columns and has_header, and gives a confidence above the range, so the
  // defaults of -1 and false and the clamp to 1 are all exercised.
  ai_.Script("/v1/chat/completions", {fakes::Reply::Content(R"({"date_col":0,"amount_col":2,"confidence":1.7})")});
  auto got = AutoDetectColumnsLLM("test-key", journal_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->Mapping, (ColumnMapping{0, -1, -1, 2, -1}));
  EXPECT_EQ(got->Confidence, 1);
  EXPECT_FALSE(got->HasHeader);

  const auto body = LastRequest();
  EXPECT_EQ(body["max_tokens"], 512);
  EXPECT_EQ(body["model"], "mistral-small-latest");
  const std::string prompt = body["messages"][0]["content"];
  // Pins the length in bytes, so an accidental edit of the instruction fails here.
  EXPECT_EQ(kJournalMappingInstruction.size(), 771u);
  EXPECT_THAT(prompt, StartsWith(std::string(kJournalMappingInstruction) +
                                 "Column indices: [0]=\"Datum\", [1]=\"Beschreibung\", [2]=\"Betrag\"\n\nRows:\n"));
  EXPECT_THAT(prompt, EndsWith("2024-01-05 | Service | 450\n"));
}

TEST_F(Detect, JournalFailures) {
  EXPECT_EQ(AutoDetectColumnsLLM("", journal_).error().message, "no api key");
  EXPECT_EQ(ai_.RequestCount(), 0u);
  // One reply for each of the two calls that follow: a string where an integer belongs, which
  // fails in decoding, then a service error, which must come through without the parse prefix.
  ai_.Script("/v1/chat/completions", {fakes::Reply::Content(R"({"date_col":"0"})"),
                                      fakes::Reply::ErrorObject(401, "bad key")});
  EXPECT_EQ(AutoDetectColumnsLLM("test-key", journal_).error().message,
            R"(parse generic mapping JSON: cannot decode string into date_col of type integer (raw: {"date_col":"0"}))");
  EXPECT_EQ(AutoDetectColumnsLLM("test-key", journal_).error().message, "mistral text API error: bad key");
}

TEST_F(Detect, FuelAnswerIsNormalisedAndDemoted) {
  // The unit has odd case and spaces, the category contradicts it and the confidence is negative.
  // The unit wins over the category, and -0.2 is raised to 0.
  ai_.Script("/v1/chat/completions",
             {fakes::Reply::Content(R"({"date_col":0,"quantity_col":1,"amount_col":2,"unit":" KWH ",)"
                                    R"("category":"fuel","has_header":true,"confidence":-0.2})")});
  auto got = AutoDetectTankbuch("test-key", fuel_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->UsedLLM);
  const auto& m = got->Mapping;
  EXPECT_EQ(m.Unit, "kWh");
  EXPECT_EQ(m.Category, "electricity");
  EXPECT_EQ(m.Confidence, 0);
  EXPECT_EQ(m.PricePerUnitCol, 2);  // the bare Preis taken for the total is the unit price
  EXPECT_EQ(m.AmountCol, -1);
  EXPECT_EQ(m.OdometerCol, -1);  // left out: no column
  EXPECT_EQ(m.DistanceCol, -1);

  const std::string prompt = LastRequest()["messages"][0]["content"];
  EXPECT_EQ(kTankbuchMappingInstruction.size(), 1756u);
  EXPECT_THAT(prompt, StartsWith(std::string(kTankbuchMappingInstruction) + "Column indices: [0]=\"Datum\""));
}

TEST_F(Detect, FuelFallsBackToTheHeaderWords) {
  // The two passes of the loop fail differently, first on text that is no JSON and then on a
  // server error, yet both must end with the heuristic's mapping.
  ai_.Script("/v1/chat/completions", {fakes::Reply::Content("not json"), fakes::Reply::ErrorObject(500, "down")});
  for (int i = 0; i < 2; ++i) {
    auto got = AutoDetectTankbuch("test-key", fuel_);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->UsedLLM);
    EXPECT_EQ(got->Mapping, autoDetectTankbuchHeuristic(fuel_));
  }
  auto keyless = AutoDetectTankbuch("", fuel_);
  ASSERT_TRUE(keyless);
  EXPECT_FALSE(keyless->UsedLLM);
  EXPECT_EQ(ai_.RequestCount(), 2u);  // an empty key never reaches the service
  // The empty table is refused before the service is tried, even with a key.
  EXPECT_EQ(AutoDetectTankbuch("test-key", {}).error().message, "no rows");

  // Calls the inner function directly, since AutoDetectTankbuch would hide the error behind its
  // fallback.
  ai_.Script("/v1/chat/completions", {fakes::Reply::Content("[1]")});
  EXPECT_THAT(autoDetectTankbuchLLM("test-key", fuel_).error().message,
              StartsWith("parse tankbuch mapping JSON: cannot decode array into the answer of type object (raw: [1])"));
  // Without a header no demotion takes place.
  ai_.Script("/v1/chat/completions", {fakes::Reply::Content(R"({"quantity_col":1,"amount_col":2,"has_header":false})")});
  auto plain = autoDetectTankbuchLLM("test-key", fuel_);
  ASSERT_TRUE(plain);
  // The same "Preis" column that is demoted in the test above stays the amount here, because
  // has_header is false.
  EXPECT_EQ(plain->AmountCol, 2);
  // The reply names no unit, and normalising turns anything other than kWh into litres.
  EXPECT_EQ(plain->Unit, "L");
}

}  // namespace
}  // namespace kamvoral::tco::import
