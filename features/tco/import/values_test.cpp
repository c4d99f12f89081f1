/*
 * Pins down the cell readers with tables of input and expected result, where nullopt stands for a
 * refusal. Each test loops over its table and prints the input on failure, so a new notation needs
 * just a new line. The refused inputs matter as much as the accepted ones, because they mark where
 * a reader must not guess.
 */
#include "features/tco/import/values.h"

#include <optional>

#include <gtest/gtest.h>

namespace kamvoral::tco::import {
namespace {

TEST(ParseAmount, DecimalNotationOnly) {
  // The same digits appear in Swiss, German and English notation. "1,234" is 1.234 here, while
  // ParseKm reads "12,345" as thousands. "12 CHFx" loses its mark but keeps the x, and so fails.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"CHF 1'234.50", 1234.5}, {"1.234,50", 1234.5}, {"1,234.50", 1234.5}, {"12,5", 12.5},
      {"1,234", 1.234},         {"-45", -45},         {" Fr. 12.30 ", 12.3}, {"€ 5", 5},
      {"$3.5", 3.5},            {"EUR 1 234,5", 1234.5}, {"+7", 7},        {"1e2", 100},
      {".5", 0.5},              {"5.", 5},
      {"1,234,567", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt},
      {"Infinity", std::nullopt},  {"", std::nullopt},    {"CHF", std::nullopt}, {"12 CHFx", std::nullopt},
      {"1e999", std::nullopt},     {"-", std::nullopt},   {"1_000", std::nullopt}, {"1e", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseAmount(text);
    if (want) {
      // The text after << is evaluated only when the check fails, so error() is read here, and
      // *got in the branch below, only while it exists.
      ASSERT_TRUE(got) << text << ": " << got.error().message;
      EXPECT_DOUBLE_EQ(*got, *want) << text;
    } else {
      EXPECT_FALSE(got) << text << " gave " << *got;
    }
  }
}

TEST(ParseKm, GroupsAndDecimalsRoundedToWholeKm) {
  // "1,234,567" is a valid reading here, though parseAmount refuses it. "12'345 km" fails because
  // units are not removed, and "1e30" is a proper number but too large for 64 bits. "-2.5" gives
  // -3, showing that halves move away from zero.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"123.456", 123456}, {"12,345", 12345}, {"12.5", 13},       {"1.234,6", 1235}, {"128'450", 128450},
      {"128 450", 128450}, {"1,234,567", 1234567}, {"12,5", 13}, {"-2.5", -3},       {"0", 0},
      {"12'345 km", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"1e30", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseKm(text);
    if (want) {
      ASSERT_TRUE(got) << text << ": " << got.error().message;
      EXPECT_EQ(*got, *want) << text;
    } else {
      EXPECT_FALSE(got) << text << " gave " << *got;
    }
  }
  // The first part is free, so it may be empty or, when no separator occurs, the whole text.
  EXPECT_TRUE(isThousandsGrouping(",123", ','));
  EXPECT_TRUE(isThousandsGrouping("12345", ','));
  EXPECT_FALSE(isThousandsGrouping("1,23", ','));
}

TEST(ParseDate, FiveFormsOfExistingDates) {
  // "03/04/2024" is 4 March, since slashes put the month first, and "13/04/2024" is refused
  // instead of being read as 13 April. Both ends of the year range are tested with the day just
  // inside and the day just outside.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2024-03-04", "2024-03-04"}, {"04.03.2024", "2024-03-04"}, {"03/04/2024", "2024-03-04"},
      {"2024/03/04", "2024-03-04"}, {"04-03-2024", "2024-03-04"}, {"29.02.2024", "2024-02-29"},
      {"13/04/2024", std::nullopt}, {"3.4.2024", std::nullopt},   {"2023-02-29", std::nullopt},
      {"31.04.2024", std::nullopt}, {"2024-3-04", std::nullopt},  {"2024-03-04 ", std::nullopt},
      {"24-03-04", std::nullopt},   {"2024.03.04", std::nullopt}, {"", std::nullopt},
      // Only the years a user may enter.
      {"01.01.1900", "1900-01-01"}, {"2200/12/31", "2200-12-31"}, {"31.12.1899", std::nullopt},
      {"2201-01-01", std::nullopt}, {"0000-01-01", std::nullopt}, {"12/31/9999", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseDate(text);
    if (want) {
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(*got, *want) << text;
    } else {
      ASSERT_FALSE(got) << text << " gave " << *got;
      // Callers get the same text whether the form, the calendar or the year range was the reason.
      EXPECT_EQ(got.error().message, "unrecognized date format");
    }
  }
}

TEST(NormalizeEntryType, TheThirtyFourWords) {
  // "ÜBRIGE" shows that folding covers umlauts too. A category key is not automatically a valid
  // word: "fuel" and "parking_adhoc" are refused, as the table has only "treibstoff" and "parken"
  // for them.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Service", "werkstatt"}, {" WARTUNG ", "werkstatt"}, {"Übrige", "other"}, {"ÜBRIGE", "other"},
      {"Gebühr", "fee"},        {"kauf reifen", "tires"},  {"Umbau/Invest", "upgrade"}, {"Treibstoff", "fuel"},
      {"strom", "electricity"}, {"Parken", "parking_adhoc"}, {"Sale", "sell"},
      {"fuel", std::nullopt},   {"electricity", std::nullopt}, {"parking_adhoc", std::nullopt},
      {"Tanken", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = normalizeEntryType(text);
    if (want) {
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(*got, *want) << text;
    } else {
      ASSERT_FALSE(got) << text;
      EXPECT_EQ(got.error().message, "unknown entry type");
    }
  }
}

}  // namespace
}  // namespace kamvoral::tco::import
