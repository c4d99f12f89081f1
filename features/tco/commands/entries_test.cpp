// The journal entry and recurring charge commands through the whole router.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/commands/testing.h"
#include "internal/base/log_capture.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The tests send requests with Do, read the database back with Rows (columns joined by |, rows by
// a line feed, NULL as a word) and check the events with Published.
class EntryCommandsTest : public testing::CommandFixture {};

// Mixes in signals that must not be stored: an unticked item, an unknown item, and a quantity and
// unit on a kind that is not energy.
constexpr const char* kService =
    R"({"date":"2024-03-01","description":"Service","art":"werkstatt","amount":120,"is_proceeds":true,"km":50000,)"
    R"("done":{"oil":true,"brake_fluid":false,"bogus":true},"si_reason":"wear","quantity":40,"unit":"L","tabId":"T1"})";

TEST_F(EntryCommandsTest, CreateStoresKindSignTagsAndNoEnergyFields) {
  auto r = Do("POST", "/api/cars/c1/entries", kService);
  ASSERT_EQ(r.status, 204) << r.body;
  // The 120 received on a workshop entry is stored as -120.0, and of the three done keys only oil
  // becomes a tag. The five 1s are the "is null" columns, so the 40 L left no trace.
  EXPECT_EQ(Rows("select amount,category,service_items_json,positions_json is null,quantity is null,unit is null,"
                 "distance is null,source_id is null,date,km from entries where description='Service'"),
            R"(-120.0|werkstatt|[{"item":"oil","reason":"wear"}]|1|1|1|1|1|2024-03-01|50000)");
  // The table holds one entry, so the query gives just its id, in the 26 characters of a ULID. The
  // event must carry the same id.
  const std::string id = Rows("select id from entries");
  EXPECT_EQ(id.size(), 26u);
  EXPECT_THAT(Published(), ElementsAre("entry.added c1 " + id));
}

// Covers the three refusal stages of create: a body that can't be decoded, missing required
// signals, and a date or kind that is not valid. The type "tires" is refused although the art
// "tires" is accepted in the next test.
TEST_F(EntryCommandsTest, CreateRefusals) {
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"date":"","description":"x","art":"werkstatt"})", "Date, description, and art are required\n"},
      {R"({"date":"2024-03-01","description":"","art":"werkstatt"})", "Date, description, and art are required\n"},
      {R"({"date":"2024-03-01","description":"x"})", "Date, description, and art are required\n"},
      {R"({"date":"01.03.2024","description":"x","art":"werkstatt"})", "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"date":"2024-02-30","description":"x","art":"werkstatt"})", "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"date":"2024-03-01","description":"x","art":"repair"})", "Invalid entry kind\n"},
      {R"({"date":"2024-03-01","description":"x","type":"tires"})", "Invalid entry kind\n"},
      {R"({"date":"2024-03-01","description":"x","art":"werkstatt","amount":"5 CHF"})", "Invalid request\n"},
      {R"({"date":"2024-03-01","description":"x","art":"werkstatt","km":1.5})", "Invalid request\n"},
      {R"({"date":"2024-03-01","description":"x","art":"werkstatt","done":{"oil":"yes"}})", "Invalid request\n"},
      {R"({"date":"2024-03-01","description":"x","art":"werkstatt","positions":"[]"})", "Invalid request\n"},
  };
  for (const Case& c : cases) {
    auto r = Do("POST", "/api/cars/c1/entries", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  // The body is not JSON, yet the answer is about access, which pins the access check ahead of the
  // decoding.
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries", "oops", "profile_id=bert").body, "Forbidden\n");
  // The two viewers are refused differently: bert is told Forbidden, while nobody is told that the
  // car was not found.
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries", kService, "profile_id=nobody").body, "Not found\n");
  // Checked once after all the refusals, so a single stored row or event from any of them would
  // fail here.
  EXPECT_EQ(Rows("select count(*) from entries"), "0");
  EXPECT_TRUE(Published().empty());
}

TEST_F(EntryCommandsTest, KindsSignsLinesAndTyreTags) {
  // The energy cases show the unit choosing the kind and an empty source_id becoming NULL. Case g
  // ticks oil only through its line and takes the reason from there too. Case h sends both forms
  // of the lines and keeps the list. Case i sends broken JSON text and is still stored, without
  // lines.
  struct Case {
    const char* body;
    const char* row;  // category|amount|quantity|unit|source_id|positions_json|service_items_json
  } cases[] = {
      {R"({"date":"2024-01-01","description":"a","art":"","type":"energy","unit":"kWh","quantity":42,"source_id":"s1","amount":14.7})",
       "electricity|14.7|42.0|kWh|s1|NULL|NULL"},
      {R"({"date":"2024-01-01","description":"b","type":"energy","unit":"L","source_id":"","distance":null})",
       "fuel|0.0|NULL|L|NULL|NULL|NULL"},
      {R"({"date":"2024-01-01","description":"c","art":"sell","amount":5000,"is_proceeds":true})",
       "sell|5000.0|NULL|NULL|NULL|NULL|NULL"},
      {R"({"date":"2024-01-01","description":"d","art":"werkstatt","amount":-50,"is_proceeds":true})",
       "werkstatt|-50.0|NULL|NULL|NULL|NULL|NULL"},
      {R"({"date":"2024-01-01","description":"e","art":"tires","tyre_set":"Winter","tyre_dot":"2418","tyre_tread":6.5})",
       R"(tires|0.0|NULL|NULL|NULL|NULL|[{"item":"tires","set":"Winter","dot":"2418","tread_mm":6.5}])"},
      {R"({"date":"2024-01-01","description":"f","art":"werkstatt","done":{"seasonal_swap":true},"swap_mounted":"Winter"})",
       R"(werkstatt|0.0|NULL|NULL|NULL|NULL|[{"item":"seasonal_swap","mounted":"Winter"}])"},
      {R"({"date":"2024-01-01","description":"g","art":"werkstatt","positions_json":"[{\"description\":\"Öl\",\"amount\":80,\"catalog_items\":[\"oil\"],\"reason\":\"wear\"}]"})",
       R"(werkstatt|0.0|NULL|NULL|NULL|[{"description":"Öl","amount":80,"catalog_items":["oil"],"reason":"wear"}]|[{"item":"oil","reason":"wear"}])"},
      {R"({"date":"2024-01-01","description":"h","art":"werkstatt","positions":[{"description":"Bremse","amount":200,"kind":"werkstatt"}],"positions_json":"[{\"description\":\"x\",\"amount\":1}]"})",
       R"(werkstatt|0.0|NULL|NULL|NULL|[{"description":"Bremse","amount":200,"kind":"werkstatt"}]|NULL)"},
      {R"({"date":"2024-01-01","description":"i","art":"other","positions_json":"{oops"})",
       "other|0.0|NULL|NULL|NULL|NULL|NULL"},
  };
  for (const Case& c : cases) {
    // Stops the test at the first refusal, as the query below would otherwise find no row to
    // compare.
    ASSERT_EQ(Do("POST", "/api/cars/c1/entries", c.body).status, 204) << c.body;
    // Cuts out the one-letter description that identifies the row: 15 is the length of the
    // searched text "description":" with its quotes. The entry's own description comes before
    // those of its lines, so the first match is the right one. A new case needs a letter of its
    // own.
    std::string desc = std::string(c.body).substr(std::string(c.body).find("\"description\":\"") + 15, 1);
    EXPECT_EQ(Rows("select category,amount,quantity,unit,source_id,positions_json,service_items_json from entries "
                   "where description='" + desc + "'"),
              c.row)
        << c.body;
  }
}

TEST_F(EntryCommandsTest, UpdateRulesBeforeTheLookupThenRole) {
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10, .km = 5});
  // Gives the entry lines, tags and an invoice, so that the change below can show which of them
  // are cleared and which are kept.
  Exec("UPDATE entries SET positions_json='[{\"description\":\"x\",\"amount\":1}]', "
       "service_items_json='[{\"item\":\"oil\"}]', invoice_asset_key='invoice/c1/e1.jpg' WHERE id='e1'");
  // An empty description is valid on change. The fee is an operating kind, so the 50 received
  // should end up as -50.
  const char* valid = R"({"date":"2024-02-02","description":"","art":"fee","amount":50,"is_proceeds":true,"km":7})";
  auto missing = Do("PUT", "/api/entries/NOPE", valid);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Entry not found\n");
  // An unknown id with a bad date gets the date answer, not 404, so the body rules run before the
  // lookup. The valid body above is what reaches the lookup.
  EXPECT_EQ(Do("PUT", "/api/entries/NOPE", R"({"date":"bad"})").body, "Invalid date format (use YYYY-MM-DD)\n");
  // There is no separate rule for a missing date on change: an empty one fails as an unreadable
  // date.
  EXPECT_EQ(Do("PUT", "/api/entries/e1", R"({"date":"","art":"werkstatt"})").body,
            "Invalid date format (use YYYY-MM-DD)\n");
  EXPECT_EQ(Do("PUT", "/api/entries/e1", R"({"date":"2024-02-02","art":"repair"})").body, "Invalid entry kind\n");
  // With a valid body and an existing entry, the access check is the only thing left to refuse the
  // request.
  EXPECT_EQ(Do("PUT", "/api/entries/e1", valid, "profile_id=bert").body, "Forbidden\n");
  EXPECT_EQ(Do("PUT", "/api/entries/e1", valid, "profile_id=nobody").body, "Not found\n");
  // Has to stand before the successful change, which publishes an event of its own.
  EXPECT_TRUE(Published().empty());

  EXPECT_EQ(Do("PUT", "/api/entries/e1", valid, "profile_id=anna").status, 204);
  // No lines and no ticked items clear both; the kept invoice stays.
  EXPECT_EQ(Rows("select date,description,category,amount,km,positions_json,service_items_json,invoice_asset_key,"
                 "car_id from entries"),
            "2024-02-02||fee|-50.0|7|NULL|NULL|invoice/c1/e1.jpg|c1");
  // Exactly one event: the refused requests added none.
  EXPECT_THAT(Published(), ElementsAre("entry.updated c1 e1"));
}

// Uses one entry with a kept invoice and one without, so both ways through the delete are taken.
TEST_F(EntryCommandsTest, DeleteRemovesTheKeptInvoice) {
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "werkstatt"});
  Entry({.id = "e2", .car = "c1", .date = "2024-01-02", .category = "werkstatt"});
  Exec("UPDATE entries SET invoice_asset_key='invoice/c1/e1.jpg' WHERE id='e1'");
  Exec("INSERT INTO car_assets (key, data) VALUES ('invoice/c1/e1.jpg', x'ffd8')");
  // An asset that belongs to no entry, to show that a delete removes the one key and nothing else
  // in the table.
  Exec("INSERT INTO car_assets (key, data) VALUES ('car-photo/default/c1.jpg', x'ffd8')");
  // Created before the first request, since the log line of the unknown id is looked for right
  // after it.
  log::LogCapture logs;
  EXPECT_EQ(Do("DELETE", "/api/entries/NOPE").body, "Entry not found\n");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"failed to find entry\""));
  EXPECT_EQ(Do("DELETE", "/api/entries/e1", "", "profile_id=bert").body, "Forbidden\n");
  // The query value is an encoded empty JSON object, {}, which must not get in the way of a
  // delete.
  EXPECT_EQ(Do("DELETE", "/api/entries/e1?datastar=%7B%7D", "", "profile_id=anna").status, 204);
  // This entry has no invoice key, so there is no asset to remove and the answer is still 204.
  EXPECT_EQ(Do("DELETE", "/api/entries/e2").status, 204);
  EXPECT_EQ(Rows("select count(*) from entries"), "0");
  // The invoice of e1 is gone and the car photo is left.
  EXPECT_EQ(Rows("select key from car_assets"), "car-photo/default/c1.jpg");
  // The unknown id and the forbidden try published nothing; the two real deletes appear in the
  // order they were sent.
  EXPECT_THAT(Published(), ElementsAre("entry.deleted c1 e1", "entry.deleted c1 e2"));
}

class ChargeCommandsTest : public testing::CommandFixture {};

// Several bodies break two rules at once, and the reply shows which rule comes first. A bad
// category with a bad period answers for the category, and an amount of -5 with a bad start date
// answers for the amount.
TEST_F(ChargeCommandsTest, CreateRulesInOrder) {
  // The last two cases differ on purpose: "5 CHF" can't be read as a number and makes the request
  // invalid, while an empty text is let through and then fails the rule that the amount be above
  // zero.
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"category":"parking_adhoc","amount":10,"period":"x"})", "Invalid charge category\n"},
      {R"({"category":"","amount":10})", "Invalid charge category\n"},
      {R"({"category":"tax","amount":10,"period":"yearly"})", "Invalid period\n"},
      {R"({"category":"tax","amount":0})", "Amount must be greater than zero\n"},
      {R"({"category":"tax","amount":-5,"start_date":"bad"})", "Amount must be greater than zero\n"},
      {R"({"category":"tax","amount":5,"start_date":"01.03.2024"})", "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"category":"tax","amount":5,"end_date":"2024-02-30"})", "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"category":"tax","amount":"5 CHF"})", "Invalid request\n"},
      {R"({"category":"tax","amount":""})", "Amount must be greater than zero\n"},
  };
  for (const Case& c : cases) {
    auto r = Do("POST", "/api/cars/c1/charges", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  // The body is valid here, so only the missing edit right can refuse it.
  EXPECT_EQ(Do("POST", "/api/cars/c1/charges", R"({"category":"tax","amount":5})", "profile_id=bert").body,
            "Forbidden\n");
  EXPECT_EQ(Rows("select count(*) from recurring_charges"), "0");
  EXPECT_TRUE(Published().empty());

  // Leaves out the period and both dates, which are stored as the default "year" and as NULL.
  ASSERT_EQ(Do("POST", "/api/cars/c1/charges", R"({"category":"vignette","amount":40,"tabId":"T"})").status, 204);
  EXPECT_EQ(Rows("select category,amount,period,start_date,end_date from recurring_charges"), "vignette|40.0|year|NULL|NULL");
  // Works only while the table holds a single charge, so it has to come before the next create.
  const std::string id = Rows("select id from recurring_charges");
  EXPECT_THAT(Published(), ElementsAre("charge.added c1 " + id));
  // An end date sent as empty text means no end and is stored as NULL, not refused as unreadable.
  ASSERT_EQ(Do("POST", "/api/cars/c1/charges",
               R"({"category":"parking_fixed","amount":180,"period":"month","start_date":"2024-03-01","end_date":""})",
               "profile_id=anna")
                .status,
            204);
  EXPECT_EQ(Rows("select start_date,end_date from recurring_charges where category='parking_fixed'"), "2024-03-01|NULL");
}

TEST_F(ChargeCommandsTest, ChangeAndDelete) {
  // The row has an end date so that the change can clear it. Its id has 32 characters, not the 26
  // of a ULID, and the routes must take it all the same.
  Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, end_date) "
       "VALUES ('0123456789abcdef0123456789abcdef', 'c1', 'tax', 500, 'year', '2025-12-31')");
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const char* body = R"({"category":"insurance","amount":99.9,"period":"quarter","start_date":"2024-01-01","end_date":""})";
  log::LogCapture logs;
  // The id is unknown as well, but the amount is answered for first: as with entries, the body
  // rules run before the lookup.
  EXPECT_EQ(Do("PUT", "/api/charges/NOPE", R"({"category":"tax","amount":0})").body,
            "Amount must be greater than zero\n");
  EXPECT_EQ(Do("PUT", "/api/charges/NOPE", body).body, "Charge not found\n");
  EXPECT_EQ(Do("DELETE", "/api/charges/NOPE").body, "Charge not found\n");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"failed to find recurring charge\""));
  // Both refusals are tried on a charge that exists, with a valid body for the change, so the
  // replies come from the access check.
  EXPECT_EQ(Do("PUT", "/api/charges/" + hex, body, "profile_id=bert").body, "Forbidden\n");
  EXPECT_EQ(Do("DELETE", "/api/charges/" + hex, "", "profile_id=nobody").body, "Not found\n");

  EXPECT_EQ(Do("PUT", "/api/charges/" + hex, body, "profile_id=anna").status, 204);
  // The empty end_date of the body has replaced 2025-12-31 with NULL, and the charge still belongs
  // to c1.
  EXPECT_EQ(Rows("select category,amount,period,start_date,end_date,car_id from recurring_charges"),
            "insurance|99.9|quarter|2024-01-01|NULL|c1");
  EXPECT_EQ(Do("DELETE", "/api/charges/" + hex, "", "profile_id=anna").status, 204);
  EXPECT_EQ(Rows("select count(*) from recurring_charges"), "0");
  // Two events for seven requests: the five refused ones published nothing.
  EXPECT_THAT(Published(), ElementsAre("charge.updated c1 " + hex, "charge.deleted c1 " + hex));
}

// Every date that a command or an import reads lies within 1900-01-01 … 2200-12-31. A day outside
// gets exactly the answer of text that is no day, and nothing is stored; the first and the last
// day are taken.
TEST_F(EntryCommandsTest, DatesOutsideTheEnteredYearsAreRefusedLikeUnreadableOnes) {
  // These three rows are the targets of the PUT cases e1, ch1 and i1; without them those routes
  // would answer 404 whatever the date.
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES ('ch1', 'c1', 'tax', 5, 'year')");
  Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months) VALUES ('i1', 'c1', 'oil', 1000, 0)");
  // One case for each date a route reads. Apart from the date each body must be valid, because the
  // first and last allowed day have to end in 204. A new route or date signal needs its own line
  // here.
  struct {
    const char* method;
    const char* path;
    const char* body;  // %D stands for the date
  } cases[] = {
      {"POST", "/api/cars/c1/entries", R"({"date":"%D","description":"x","art":"werkstatt","amount":5})"},
      {"PUT", "/api/entries/e1", R"({"date":"%D","description":"x","art":"werkstatt","amount":5})"},
      {"POST", "/api/cars/c1/charges", R"({"category":"tax","amount":5,"start_date":"%D"})"},
      {"PUT", "/api/charges/ch1", R"({"category":"tax","amount":5,"end_date":"%D"})"},
      {"POST", "/api/cars/c1/intervals", R"({"item":"oil","every_km":1000,"last_date":"%D"})"},
      {"PUT", "/api/intervals/i1", R"({"item":"oil","every_km":1000,"last_date":"%D"})"},
      {"POST", "/api/cars/c1/battery", R"({"date":"%D","soh_pct":90,"source":"obd"})"},
      {"POST", "/api/cars/c1/swap", R"({"date":"%D","swap_mounted":"Winter"})"},
      {"POST", "/api/cars/c1/service/oil/done", R"({"date":"%D"})"},
      {"POST", "/api/cars", R"({"make":"A","model":"B","mfk_last_date":"%D"})"},
      {"POST", "/api/cars", R"({"make":"A","model":"B","purchase_price":100,"purchase_date":"%D"})"},
      {"PUT", "/api/cars/c1", R"({"make":"A","model":"B","first_registration":"%D"})"},
      {"POST", "/api/cars/c1/entries/batch",
       R"({"invoices":[{"date":"%D","description":"a","art":"werkstatt","amount":5,"km":1,"included":true}]})"},
      {"POST", "/api/cars/c1/booklet", R"({"records":[{"date":"%D","catalog_items":"oil","included":true}]})"},
      {"POST", "/api/cars/c1/entries/import",
       R"({"csv_data":"Datum;Beschreibung;Typ;Betrag;km\n%D;Service;Service;100;1000","skip_header":true})"},
      {"POST", "/api/cars/c1/entries/import/tankbuch/confirm",
       R"({"csv_data":"Datum;Kilometerstand;Liter;Preis/l;Tankstelle\n%D;128450;42.5;1.79;Shell","skip_header":true})"},
  };
  // Takes the text by value, so the body of the case stays a template for the next date. Searching
  // on from the replaced spot ends, as no date contains %D.
  auto with = [](std::string text, std::string_view date) {
    for (size_t p = text.find("%D"); p != std::string::npos; p = text.find("%D", p)) text.replace(p, 2, date);
    return text;
  };
  // Dumps six tables as one text, so that comparing two dumps shows any row added, removed or
  // changed. The rowid order keeps dumps of the same data equal.
  auto stored = [&] {
    std::string all;
    for (const char* t : {"cars", "entries", "recurring_charges", "service_intervals", "battery_readings",
                          "service_records"}) {
      all += Rows(std::string("SELECT * FROM ") + t + " ORDER BY rowid") + "\n--\n";
    }
    return all;
  };
  // 2023 is not a leap year, so this is well formed but no day. Its reply is the yardstick for the
  // days outside the range.
  constexpr std::string_view kNoDay = "2023-02-29";
  for (const auto& c : cases) {
    const std::string route = std::string(c.method) + " " + c.path;
    // Taken anew for each case, because the accepted days at the end of the previous case have
    // stored rows.
    const std::string before = stored();
    auto unreadable = Do(c.method, c.path, with(c.body, kNoDay));
    // Integer division lets any status from 400 to 499 pass, since the routes need not share one
    // code. If this fails there is nothing to compare with, so the test stops.
    ASSERT_EQ(unreadable.status / 100, 4) << route << ": " << unreadable.body;
    // The two middle values are the days right next to the range, so a limit that is off by one
    // day shows up. The outer two are far off but still have four-digit years.
    for (std::string_view day : {"0000-01-01", "1899-12-31", "2201-01-01", "9999-12-31"}) {
      auto r = Do(c.method, c.path, with(c.body, day));
      EXPECT_EQ(r.status, unreadable.status) << route << " " << day;
      std::string want = unreadable.body;
      // Some replies may quote the date they refuse. Putting the tested day in its place lets the
      // rest of the text be compared word for word.
      if (auto p = want.find(kNoDay); p != std::string::npos) want.replace(p, kNoDay.size(), day);
      EXPECT_EQ(r.body, want) << route << " " << day;
    }
    // Covers the unreadable day and the four days outside together, and must run before the
    // accepted days below change the tables.
    EXPECT_EQ(stored(), before) << route << ": nothing stored";
    // Both limits belong to the range. Each route takes the two days in turn, so a PUT row ends
    // with the later one, while a route that adds rows gets one for each day.
    for (std::string_view day : {"1900-01-01", "2200-12-31"}) {
      auto r = Do(c.method, c.path, with(c.body, day));
      EXPECT_EQ(r.status, 204) << route << " " << day << ": " << r.body;
    }
  }
  // One reading for each accepted day, so the dates were stored as sent and not moved into some
  // narrower range.
  EXPECT_EQ(Rows("SELECT date FROM battery_readings ORDER BY date"), "1900-01-01\n2200-12-31");
  // No case sends an entry of kind buy. These two come from creating a car with a purchase price
  // and date, which shows that the purchase date reaches the journal unchanged.
  EXPECT_EQ(Rows("SELECT date FROM entries WHERE category = 'buy' ORDER BY date"), "1900-01-01\n2200-12-31");
}

}  // namespace
}  // namespace kamvoral::tco
