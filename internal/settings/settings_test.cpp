/*
 * Runs the settings stores against a temporary database that each store test makes for itself, so
 * the seeded rows are there but nothing another test wrote. Store reads a profile's own row first
 * and falls back to the row of default, writes only under its own profile, and checks a value
 * against the rules of its key before storing it. AccountStore has neither the fallback nor those
 * checks. Both offer counters that add in one step, which two tests load with eight threads on one
 * key, and the usage keys name the month a counter belongs to.
 */
#include "internal/settings/settings.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "internal/db/testing.h"

namespace kamvoral::settings {
namespace {

using db::testing::NewTempDB;

// Both stores share one database and differ only in profile id. Before anna has a locale row she
// reads default's "it"; after her Set her own "fr" wins, and default must still read "it", so a
// write through one profile never lands in the fallback row.
TEST(Store, ProfileFallsBackToDefault) {
  auto t = NewTempDB();
  Store def = New(t->db, "default");
  Store anna = New(t->db, "p-anna");
  ASSERT_TRUE(def.Set("locale", "it"));
  EXPECT_EQ(*anna.Get("locale"), "it");
  ASSERT_TRUE(anna.Set("locale", "fr"));
  EXPECT_EQ(*anna.Get("locale"), "fr");
  EXPECT_EQ(*def.Get("locale"), "it");
  EXPECT_EQ(New(t->db, "").ProfileID(), "default");

  // The lookup fails only after both the profile and default have come up empty, and the message
  // then names the key alone, not the profile. GetWithDefault turns that same miss into the
  // caller's fallback.
  auto missing = anna.Get("notify_email");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "settings: key \"notify_email\" not found");
  EXPECT_EQ(anna.GetWithDefault("notify_email", "x@example.ch"), "x@example.ch");
  // The caller's fallback comes last: the seeded row of default already answers with "10", so "99"
  // is not used.
  EXPECT_EQ(anna.GetWithDefault("ocr_monthly_cap", "99"), "10");  // seeded for default
}

// The rows run in order against one store, so they are not independent: the two reads at the end
// expect the last accepted value of a key to have survived the refused ones after it. Keep that in
// mind when adding or moving rows for ocr_monthly_cap or locale.
TEST(Store, SetValidatesEnumeratedAndRangedKeys) {
  auto t = NewTempDB();
  Store s = New(t->db, "default");
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // empty: accepted
  };
  // The rows also fix the order of the checks and the form of the message. Text that is no number
  // is quoted as given, while a number out of range is printed as parsed, so "1e6" comes back as
  // 1e+06. The range is checked before the whole-number rule: "1e2" is 100, within 1 to 500, and
  // fails only as not whole, whereas "1e6" fails on the range. Bounds are inclusive, as 500 for
  // the cap and both 1 and 2 for the factor show.
  const Case cases[] = {
      {"locale", "DE", "settings: key \"locale\" must be one of [de fr it en], got \"DE\""},
      {"locale", "en", ""},
      {"reminder_digest_cadence", "yearly",
       "settings: key \"reminder_digest_cadence\" must be one of [daily weekly monthly], "
       "got \"yearly\""},
      {"ai_insight", "True", "settings: key \"ai_insight\" must be one of [true false], got \"True\""},
      {"remind_mfk", "false", ""},
      {"ocr_monthly_cap", "0", "settings: key \"ocr_monthly_cap\" must be between 1.00 and 500.00, got 0"},
      {"ocr_monthly_cap", "abc", "settings: key \"ocr_monthly_cap\" requires a numeric value, got \"abc\""},
      {"ocr_monthly_cap", "", "settings: key \"ocr_monthly_cap\" requires a numeric value, got \"\""},
      {"ocr_monthly_cap", " 5", "settings: key \"ocr_monthly_cap\" requires a numeric value, got \" 5\""},
      {"ocr_monthly_cap", "500", ""},
      // The scan allowance reads the cap as an integer: a fraction would count as the default.
      {"ocr_monthly_cap", "12.5", "settings: key \"ocr_monthly_cap\" must be a whole number, got \"12.5\""},
      {"ocr_monthly_cap", "1e2", "settings: key \"ocr_monthly_cap\" must be a whole number, got \"1e2\""},
      {"ocr_monthly_cap", "1e6", "settings: key \"ocr_monthly_cap\" must be between 1.00 and 500.00, got 1e+06"},
      {"ocr_monthly_cap", "NaN", "settings: key \"ocr_monthly_cap\" must be between 1.00 and 500.00, got NaN"},
      {"depreciation_ev_factor", "1", ""},
      {"depreciation_ev_factor", "2", ""},
      {"depreciation_ev_factor", "2.01",
       "settings: key \"depreciation_ev_factor\" must be between 1.00 and 2.00, got 2.01"},
      {"imputed_interest_rate", "-0.5",
       "settings: key \"imputed_interest_rate\" must be between 0.00 and 1.00, got -0.5"},
      {"imputed_interest_rate", "0.035", ""},
      {"depreciation_rate", "inf",
       "settings: key \"depreciation_rate\" must be between 0.00 and 1.00, got +Inf"},
      {"notify_email", "", ""},
      {"smtp_host", "  mail.example.ch ", ""},
      // Ranged values are decimal numbers; the words inf and nan read as numbers outside the range.
      {"imputed_interest_rate", "0x1p-2",
       "settings: key \"imputed_interest_rate\" requires a numeric value, got \"0x1p-2\""},
      {"depreciation_ev_factor", "-0X1.8P0",
       "settings: key \"depreciation_ev_factor\" requires a numeric value, got \"-0X1.8P0\""},
      {"ocr_monthly_cap", "0x10",
       "settings: key \"ocr_monthly_cap\" requires a numeric value, got \"0x10\""},
      {"depreciation_rate", "1e-1", ""},
      {"depreciation_rate", ".25", ""},
      {"depreciation_rate", "-infinity",
       "settings: key \"depreciation_rate\" must be between 0.00 and 1.00, got -Inf"},
      {"depreciation_rate", "nan(1)", "settings: key \"depreciation_rate\" requires a numeric value, got \"nan(1)\""},
      // What goes into the mail headers, the SMTP dialogue or the backup's request headers holds no
      // control character.
      {"notify_email", "a@example.ch\r\nBcc: x@evil.example",
       "settings: key \"notify_email\" must not contain control characters, got "
       "\"a@example.ch\\r\\nBcc: x@evil.example\""},
      {"smtp_from", "Kamvoral <k@example.ch>\n", "settings: key \"smtp_from\" must not contain control characters, got "
                                                 "\"Kamvoral <k@example.ch>\\n\""},
      {"smtp_host", "mail.example.ch\r\nRCPT TO:<x>",
       "settings: key \"smtp_host\" must not contain control characters, got \"mail.example.ch\\r\\nRCPT TO:<x>\""},
      {"backup_access_key_id", "AKIA\tX",
       "settings: key \"backup_access_key_id\" must not contain control characters, got \"AKIA\\tX\""},
      {"notify_email", "Anna Muster <anna@example.ch>", ""},
      {"smtp_from", "Kamvoral <k@example.ch>", ""},
  };
  for (const Case& c : cases) {
    auto st = s.Set(c.key, c.value);
    if (c.error[0] == '\0') {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(st) << c.key << "=" << c.value << ": " << st.error().message;
      EXPECT_EQ(s.GetWithDefault(c.key, "<none>"), c.value) << c.key;
    } else {
      // An assertion, not an expectation, because the next line reads error(), which needs a
      // failed result. A wrongly accepted value therefore ends the whole test, and later rows do
      // not run.
      ASSERT_FALSE(st) << c.key << "=" << c.value;
      EXPECT_EQ(st.error().message, c.error);
    }
  }
  // A refused value leaves the stored one alone.
  EXPECT_EQ(*s.Get("ocr_monthly_cap"), "500");
  // The refused "DE" came before the accepted "en", so this holds the accepted spelling.
  EXPECT_EQ(*s.Get("locale"), "en");
}

// Set lets these values through although two of them do not fit the reader used below: "12.5" is
// no int and "yes" is no bool. The mismatch shows only when the typed reader parses the text, and
// its message carries the key, the stored value and the parse error.
TEST(Store, TypedReaders) {
  auto t = NewTempDB();
  Store s = New(t->db, "default");
  ASSERT_TRUE(s.Set("reminder_horizon_days", "12.5"));
  ASSERT_TRUE(s.Set("default_fuel_price", "1.89"));
  ASSERT_TRUE(s.Set("notify_reminders", "true"));
  ASSERT_TRUE(s.Set("ocr_store_source", "yes"));

  // Not set in this test: the 10 is the seeded row.
  EXPECT_EQ(*s.GetInt("ocr_monthly_cap"), 10);
  auto bad_int = s.GetInt("reminder_horizon_days");
  ASSERT_FALSE(bad_int);
  EXPECT_EQ(bad_int.error().message,
            "settings: key \"reminder_horizon_days\" value \"12.5\" is not an int: "
            "parsing \"12.5\": invalid syntax");
  EXPECT_DOUBLE_EQ(*s.GetFloat("default_fuel_price"), 1.89);
  // The currency is a seeded text value, which makes it a handy non-number for the float reader.
  auto bad_float = s.GetFloat("default_currency");
  ASSERT_FALSE(bad_float);
  EXPECT_EQ(bad_float.error().message,
            "settings: key \"default_currency\" value \"CHF\" is not a float: "
            "parsing \"CHF\": invalid syntax");
  EXPECT_EQ(*s.GetBool("notify_reminders"), true);
  auto bad_bool = s.GetBool("ocr_store_source");
  ASSERT_FALSE(bad_bool);
  EXPECT_EQ(bad_bool.error().message,
            "settings: key \"ocr_store_source\" value \"yes\" is not a bool: "
            "parsing \"yes\": invalid syntax");
  // These two loops list the accepted spellings, six for each truth value. The same key is
  // overwritten on each pass, so every read sees the value just written; a key without rules of
  // its own, like x_flag, is stored as given.
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    ASSERT_TRUE(s.Set("x_flag", v));
    EXPECT_EQ(*s.GetBool("x_flag"), true) << v;
  }
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    ASSERT_TRUE(s.Set("x_flag", v));
    EXPECT_EQ(*s.GetBool("x_flag"), false) << v;
  }
  // A missing key gives the same error as Get, before anything is parsed, so callers can tell an
  // absent value from a malformed one.
  auto missing = s.GetInt("nothing_here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "settings: key \"nothing_here\" not found");
}

// All starts from default's rows and lets the profile's rows replace or extend them. Here
// imputed_interest_rate replaces a seeded key and leaves the count alone, while locale is new and
// adds one.
TEST(Store, AllOverlaysTheProfileOnDefault) {
  auto t = NewTempDB();
  Store def = New(t->db, "default");
  Store anna = New(t->db, "p-anna");
  ASSERT_TRUE(anna.Set("imputed_interest_rate", "0.05"));
  ASSERT_TRUE(anna.Set("locale", "fr"));
  auto all = anna.All();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->at("imputed_interest_rate"), "0.05");
  EXPECT_EQ(all->at("locale"), "fr");
  EXPECT_EQ(all->at("depreciation_ev_factor"), "1.25");
  EXPECT_EQ(all->size(), 10u);  // nine seeded keys besides the secret one, plus locale
  // The overlay exists only in the returned map; default's own value is still the seeded 0.03.
  EXPECT_EQ(def.All()->at("imputed_interest_rate"), "0.03");
}

// The invalid pair stands last on purpose: storing pair by pair would already have written the two
// valid ones before reaching it.
TEST(Store, SetAllStoresEveryPairOrNone) {
  auto t = NewTempDB();
  Store s = New(t->db, "default");
  std::vector<std::pair<std::string, std::string>> bad = {
      {"notify_email", "a@example.ch"}, {"locale", "de"}, {"ocr_monthly_cap", "0"}};
  auto st = s.SetAll(bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "settings: key \"ocr_monthly_cap\" must be between 1.00 and 500.00, got 0");
  // Neither key is seeded, so finding one here would mean that part of the refused list was
  // stored.
  EXPECT_FALSE(s.Get("notify_email"));
  EXPECT_FALSE(s.Get("locale"));

  // Only the bad value changes, so the same list now passes as a whole.
  bad.back().second = "20";
  ASSERT_TRUE(s.SetAll(bad));
  EXPECT_EQ(*s.Get("notify_email"), "a@example.ch");
  EXPECT_EQ(*s.GetInt("ocr_monthly_cap"), 20);
}

TEST(Store, IncrementIsOneAtomicStep) {
  auto t = NewTempDB();
  Store def = New(t->db, "default");
  Store anna = New(t->db, "p-anna");
  // Taken once, so that all stores and threads below count on the same key.
  const std::string key = OCRUsageKey();
  ASSERT_TRUE(def.Set(key, "3"));
  // Anna saw the default's count so far; her own counter starts from it.
  EXPECT_EQ(*anna.Increment(key, 1), 4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    // An ASSERT inside the lambda leaves only the lambda, not the test; the total after the joins
    // is what catches a lost step.
    threads.emplace_back([&] {
      for (int j = 0; j < 20; j++) ASSERT_TRUE(anna.Increment(key, 1));
    });
  }
  for (auto& th : threads) th.join();
  // 4 from the first call plus 8 threads times 20 steps makes 164. If reading and writing were
  // separate steps, two threads could read the same count and the total would fall short.
  EXPECT_EQ(*anna.GetInt(key), 164);
  EXPECT_EQ(*def.GetInt(key), 3);
  // With no row for the profile or for default the count starts from 0.
  EXPECT_EQ(*New(t->db, "p-ben").Increment("insight_usage_2026_07", 1), 1);
}

// The result has two layers: the outer one tells whether the call worked, the inner optional holds
// the new count, or nullopt when there was no room. A full counter is thus a success without a
// value, not an error.
TEST(Store, IncrementUpToStopsAtTheCeilingInOneStep) {
  auto t = NewTempDB();
  Store def = New(t->db, "default");
  Store anna = New(t->db, "p-anna");
  const std::string key = OCRUsageKey();
  ASSERT_TRUE(def.Set(key, "3"));
  EXPECT_EQ(*anna.IncrementUpTo(key, 4, 10), 7);  // starts from the default's count
  EXPECT_EQ(*def.GetInt(key), 3);
  // 7 plus 12 would be 19, so the step is cut to what still fits and the count ends at 10.
  EXPECT_EQ(*anna.IncrementUpTo(key, 12, 10), 10);
  EXPECT_EQ(*anna.IncrementUpTo(key, 1, 10), std::nullopt);  // full: nothing written
  EXPECT_EQ(*anna.GetInt(key), 10);
  // A count above a lowered ceiling is not pulled down.
  EXPECT_EQ(*anna.IncrementUpTo(key, 1, 5), std::nullopt);
  EXPECT_EQ(*anna.GetInt(key), 10);
  // The default full, a profile without its own row writes nothing.
  ASSERT_TRUE(def.Set(key, "10"));
  // p-ben has no row and sees default's 10, which is already the ceiling; the query below makes
  // sure that default's count was not copied into a row for him.
  EXPECT_EQ(*New(t->db, "p-ben").IncrementUpTo(key, 1, 10), std::nullopt);
  EXPECT_FALSE(t->db->QueryRow("SELECT 1 FROM settings WHERE profile_id = 'p-ben'"));

  // Scans finishing together neither lose a count nor pass the ceiling.
  Store cleo = New(t->db, "p-cleo");
  ASSERT_TRUE(cleo.Set(key, "0"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      // The assertion looks at the outer result only, so calls that find the counter full pass as
      // well. Of the 80 calls 50 raise the count and 30 get nullopt.
      for (int j = 0; j < 10; j++) ASSERT_TRUE(cleo.IncrementUpTo(key, 1, 50));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(*cleo.GetInt(key), 50);
}

// The same "0" and "12.5" that Store refuses for this key are stored here, so a reader of account
// values has to cope with them: "0" reads as an int, "12.5" fails only in GetInt.
TEST(AccountStore, NoFallbackAndNoValidation) {
  auto t = NewTempDB();
  AccountStore acc = NewAccountStore(t->db, "acc-1");  // no row in accounts
  auto missing = acc.Get("ocr_monthly_cap");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "account_settings: key \"ocr_monthly_cap\" not found");
  ASSERT_TRUE(acc.Set("ocr_monthly_cap", "0"));
  EXPECT_EQ(*acc.GetInt("ocr_monthly_cap"), 0);
  ASSERT_TRUE(acc.Set("ocr_monthly_cap", "12.5"));
  auto bad = acc.GetInt("ocr_monthly_cap");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "account_settings: key \"ocr_monthly_cap\" value \"12.5\" is not an int: "
            "parsing \"12.5\": invalid syntax");
  EXPECT_EQ(*acc.Increment("ocr_usage_2026_07", 2), 2);
  EXPECT_EQ(*acc.Increment("ocr_usage_2026_07", 1), 3);
  EXPECT_FALSE(NewAccountStore(t->db, "acc-2").Get("ocr_usage_2026_07"));
  // 3 plus 9 would be 12 and is cut to 10; the next call finds no room. The other account starts
  // from 0 and reaches 4, as counts are not shared between accounts.
  EXPECT_EQ(*acc.IncrementUpTo("ocr_usage_2026_07", 9, 10), 10);
  EXPECT_EQ(*acc.IncrementUpTo("ocr_usage_2026_07", 1, 10), std::nullopt);
  EXPECT_EQ(*NewAccountStore(t->db, "acc-2").IncrementUpTo("ocr_usage_2026_07", 4, 10), 4);
  // Enforcement is back on for everyone else.
  EXPECT_EQ(t->db->QueryRow("PRAGMA foreign_keys")->Int(0), 1);
  EXPECT_FALSE(t->db->Exec("INSERT INTO cars (id, name, owner_profile_id) VALUES ('c', 'x', 'nobody')"));
}

// The time is built and read as local time, so the result does not depend on the machine's zone.
// tm_mon counts from 0, hence 6 for July and "07" in the key; tm_isdst of -1 leaves daylight
// saving to mktime.
TEST(UsageKeys, YearAndTwoDigitMonthOfLocalTime) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 6;
  tm.tm_mday = 15;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  auto july = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(OCRUsageKey(july), "ocr_usage_2026_07");
  EXPECT_EQ(InsightUsageKey(july), "insight_usage_2026_07");
}

}  // namespace
}  // namespace kamvoral::settings
