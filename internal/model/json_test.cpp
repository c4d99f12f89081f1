/*
 * Fixes the exact text the JSON writers produce and how much damaged input the readers tolerate.
 * The written form is compared character by character, so a changed key order, spacing or omission
 * rule fails here. Round trips then feed that text back through the readers, and further cases
 * pass hand-written JSON with errors at the level of the text, the element or the single field.
 */
#include "internal/model/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::model {
namespace {

using ::testing::ElementsAre;

TEST(PositionsJSONTest, WritesKeysInOrderAndOmitsEmptyOnes) {
  std::vector<EntryPosition> in = {
      {.Description = "Pneus", .Amount = 300, .Kind = "tires", .CatalogItems = {"tires"}, .Reason = "wear"},
      {.Description = "Arbeit <1h>", .Amount = 120.5},
  };
  // 300 is written without a fraction and 120.5 with one; "<" and ">" stay as they are. The second
  // line has neither kind, items nor reason, so those keys are missing.
  EXPECT_EQ(PositionsToJSON(in),
            R"([{"description":"Pneus","amount":300,"kind":"tires","catalog_items":["tires"],"reason":"wear"},)"
            R"({"description":"Arbeit <1h>","amount":120.5}])");
  EXPECT_EQ(PositionsToJSON({}), "[]");

  auto back = PositionsFromJSON(PositionsToJSON(in));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Kind, "tires");
  EXPECT_THAT(back[0].CatalogItems, ElementsAre("tires"));
  EXPECT_EQ(back[0].Reason, "wear");
  EXPECT_EQ(back[1].Description, "Arbeit <1h>");
  EXPECT_DOUBLE_EQ(back[1].Amount, 120.5);
}

TEST(PositionsJSONTest, UnreadableTextIsAnEmptyList) {
  // Some of these are valid JSON: a lone object is not taken as a list of one, and [1,2] is an
  // array whose elements are all skipped.
  for (const char* text : {"", "   ", "null", "[", "{\"description\":\"x\"}", "42", "not json", "[1,2]"}) {
    EXPECT_TRUE(PositionsFromJSON(text).empty()) << text;
  }
}

TEST(PositionsJSONTest, OddFieldsDoNotCostTheLine) {
  // Keys in any case; a field of the wrong type keeps its default; non-objects are skipped.
  auto got = PositionsFromJSON(
      R"([{"Description":"Service","AMOUNT":250,"kind":7}, "stray", {"description":"Filter","amount":"12"}])");
  // ASSERT stops the test here, because indexing a shorter list below would read out of bounds.
  // Two of the three elements are objects; "stray" is dropped.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Description, "Service");
  EXPECT_DOUBLE_EQ(got[0].Amount, 250);
  EXPECT_EQ(got[0].Kind, "");
  EXPECT_EQ(got[1].Description, "Filter");
  EXPECT_EQ(got[1].Amount, 0);
}

TEST(PositionsJSONTest, InvalidUTF8IsReplacedNotThrown) {
  // The byte 0xFF cannot occur in UTF-8. It comes back as U+FFFD, the three bytes EF BF BD, with
  // the text before it intact.
  std::string bad = "Pneu\xff";
  std::string text;
  ASSERT_NO_THROW(text = PositionsToJSON({{.Description = bad, .Amount = 1}}));
  auto back = PositionsFromJSON(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Description, "Pneu\xEF\xBF\xBD");
}

TEST(ServiceItemsJSONTest, RoundTripAndOmittedKeys) {
  std::vector<ServiceItemTag> in = {
      {.Item = "seasonal_swap", .Mounted = "Winter"},
      {.Item = "tires", .Reason = "wear", .Set = "Sommer", .DOT = "2318", .TreadMm = 7.5, .Notes = "neu"},
      {.Item = "oil"},
  };
  // The order follows the writer, not the initialisers' omissions: a tag with only an item shrinks
  // to one key, and a depth of 0 is left out.
  EXPECT_EQ(ServiceItemsToJSON(in),
            R"([{"item":"seasonal_swap","mounted":"Winter"},)"
            R"({"item":"tires","reason":"wear","set":"Sommer","dot":"2318","tread_mm":7.5,"notes":"neu"},)"
            R"({"item":"oil"}])");
  auto back = ServiceItemsFromJSON(ServiceItemsToJSON(in));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].Mounted, "Winter");
  EXPECT_EQ(back[1].Set, "Sommer");
  EXPECT_EQ(back[1].DOT, "2318");
  EXPECT_DOUBLE_EQ(back[1].TreadMm, 7.5);
  EXPECT_EQ(back[1].Notes, "neu");
  EXPECT_EQ(back[2].Item, "oil");
  EXPECT_TRUE(ServiceItemsFromJSON("{broken").empty());
}

TEST(StringListJSONTest, CatalogItems) {
  EXPECT_EQ(StringListToJSON({"oil", "brake_fluid"}), R"(["oil","brake_fluid"])");
  EXPECT_EQ(StringListToJSON({}), "[]");
  EXPECT_THAT(StringListFromJSON(R"(["oil", 3, null, "tires"])"), ElementsAre("oil", "tires"));
  EXPECT_TRUE(StringListFromJSON("").empty());
  // A bare word is not JSON, so it gives no items rather than one item "oil".
  EXPECT_TRUE(StringListFromJSON("oil").empty());
}

}  // namespace
}  // namespace kamvoral::model
