// The rules every writer of journal entries shares: kind, lines and tags.
#include "features/tco/commands/journal.h"

#include <gtest/gtest.h>

namespace kamvoral::tco {
namespace {

// A non-empty art decides alone: "sell" stays "sell" although the type says energy. With an empty
// art the type decides, and for energy the unit picks between the two kinds: "kWh" gives
// electricity, while "L", an empty unit and "kwh" give fuel, so the unit's case matters.
TEST(ResolveEntryKind, ArtAsSentTypeMapped) {
  struct Case {
    const char* art;
    const char* type;
    const char* unit;
    const char* kind;
    bool ok;
  } cases[] = {
      {"werkstatt", "", "", "werkstatt", true}, {"sell", "energy", "kWh", "sell", true},
      {"repair", "", "", "repair", false},      {"energy", "", "", "energy", false},
      {"", "energy", "kWh", "electricity", true}, {"", "energy", "L", "fuel", true},
      {"", "energy", "", "fuel", true},         {"", "energy", "kwh", "fuel", true},
      {"", "asset", "", "other", true},         {"", "service", "", "werkstatt", true},
      {"", "repair", "", "werkstatt", true},    {"", "upgrade", "", "upgrade", true},
      {"", "tires", "", "", false},             {"", "", "", "", false},
      {"parking_fixed", "", "", "parking_fixed", false},
  };
  for (const Case& c : cases) {
    // A fresh set for each row, so that a tick made by one row cannot show up in the check of the
    // next.
    TickedSet ticked;
    auto [kind, ok] = resolveEntryKind(c.art, c.type, c.unit, ticked);
    EXPECT_EQ(ok, c.ok) << c.art << "/" << c.type;
    // A refused row promises no particular kind, so the kind column of those rows is not compared.
    if (c.ok) {
      EXPECT_EQ(kind, c.kind) << c.art << "/" << c.type;
    }
    EXPECT_TRUE(ticked.keys.empty());
  }
  // The set is an output as well: the art "tires" is accepted and ticks the item of that name,
  // while the same word sent as type is refused above.
  TickedSet ticked;
  EXPECT_TRUE(resolveEntryKind("tires", "", "", ticked).second);
  EXPECT_TRUE(ticked.Ticked("tires"));
}

TEST(BuildServiceTags, CatalogueOrderOneReasonTyreAndSwapFields) {
  TickedSet none;
  EXPECT_FALSE(buildServiceTags(none, "wear", "", "", "", 0));
  TickedSet ticked;
  // The result has oil before brake_fluid, the reverse of their order here. The unknown key and
  // the key set to false drop out, and the tyre arguments leave no trace because no tyre item is
  // ticked.
  ticked.keys = {{"brake_fluid", true}, {"oil", true}, {"bogus", true}, {"air_filter", false}};
  EXPECT_EQ(*buildServiceTags(ticked, "wear", "Winter", "2418", "Sommer", 6.5),
            R"([{"item":"oil","reason":"wear"},{"item":"brake_fluid","reason":"wear"}])");
  TickedSet only_unknown;
  only_unknown.keys = {{"bogus", true}, {"oil", false}};
  EXPECT_FALSE(buildServiceTags(only_unknown, "", "", "", "", 0));
  // Each tyre item takes its own fields: tires gets set, dot and tread, seasonal_swap gets
  // mounted. The trailing space of "Winter " survives, so trimming is up to the caller, and an
  // empty reason is left out.
  TickedSet tyres;
  tyres.keys = {{"tires", true}, {"seasonal_swap", true}};
  EXPECT_EQ(*buildServiceTags(tyres, "", "Winter", "2418", "Winter ", 6.5),
            R"([{"item":"tires","set":"Winter","dot":"2418","tread_mm":6.5},)"
            R"({"item":"seasonal_swap","mounted":"Winter "}])");
}

// A filled list wins over the text. Text that is empty, null or broken yields no positions instead
// of an error, and a negative amount such as a discount passes unchanged.
TEST(ResolvePositions, ListFirstThenText) {
  std::vector<model::EntryPosition> list{{"Öl", 80, "werkstatt", {"oil"}, "wear"}};
  EXPECT_EQ(resolvePositions(list, R"([{"description":"x","amount":1}])").size(), 1u);
  EXPECT_EQ(resolvePositions(list, "")[0].Description, "Öl");
  for (const char* none : {"", "[]", "null", "{oops"}) EXPECT_TRUE(resolvePositions({}, none).empty()) << none;
  auto decoded = resolvePositions({}, R"([{"description":"Rabatt","amount":-5,"kind":"parking_adhoc"}])");
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].Amount, -5);
  EXPECT_EQ(decoded[0].Kind, "parking_adhoc");
  EXPECT_EQ(*positionsColumn(list), R"([{"description":"Öl","amount":80,"kind":"werkstatt","catalog_items":["oil"],"reason":"wear"}])");
  EXPECT_FALSE(positionsColumn({}));
}

// Keys match whatever their case, and commas, tabs and line breaks all separate. "OIL" and the
// later "oil" count once, at the first place.
TEST(ParseCatalogItemsCSV, KnownKeysOnceInTextOrder) {
  EXPECT_EQ(parseCatalogItemsCSV("OIL,  air_filter, foo,,BRAKE_FLUID, oil"),
            (std::vector<std::string>{"oil", "air_filter", "brake_fluid"}));
  EXPECT_EQ(parseCatalogItemsCSV("cabin_filter\ttires\nspark_plugs"),
            (std::vector<std::string>{"cabin_filter", "tires", "spark_plugs"}));
  EXPECT_TRUE(parseCatalogItemsCSV("").empty());
}

}  // namespace
}  // namespace kamvoral::tco
