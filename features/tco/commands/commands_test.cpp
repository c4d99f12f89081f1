/*
 * Sends requests through the router and checks the status, the exact reply text, the stored rows
 * and the event on the bus. The fixture provides one car and three extra profiles with different
 * rights on it. The first tests cover the input rules and access for odometer and battery
 * readings. The next tells failed lookups from missing rows over many routes, and the last shows
 * that the login gate stops the write routes before they change anything.
 */
#include "features/tco/commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/live/testing.h"
#include "internal/base/log_capture.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;

// The profiles editor and viewer hold a share on c1 with the role of their name, while stranger
// has a profile but no share. Requests without a cookie act as "default", which may edit c1, as
// the 204 replies below show.
class RecordCommands : public testing::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    Car("c1");
    Profile("editor");
    Profile("viewer");
    Profile("stranger");
    Share("s1", "c1", "editor", "editor");
    Share("s2", "c1", "viewer", "viewer");
  }
  // Returns one row as text, with "|" between columns and NULL spelled out, so that a whole row
  // fits one comparison. A failed query, or one without a row, gives its message in angle
  // brackets; the expectation then fails and shows the reason.
  std::string Cell(std::string_view sql) {
    auto r = DB().QueryRow(sql);
    if (!r) return "<" + r.error().message + ">";
    std::string out;
    for (size_t i = 0; i < r->size(); i++) {
      if (i) out += "|";
      out += r->IsNull(i) ? "NULL" : r->Text(i);
    }
    return out;
  }
};

TEST_F(RecordCommands, OdometerRulesAndTypes) {
  // Signals nested a hundred thousand deep are refused before they are copied level by level.
  const std::string deep = "{\"km\":5,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The two reply texts tell the rules apart: a missing, null, blank or negative value is an
  // invalid reading, while a wrong type or an unusable body is an invalid request. The last case
  // points into deep, which therefore has to outlive the table.
  struct {
    const char* body;
    int status;
    const char* reply;
  } cases[] = {
      {R"({"km":-1})", 400, "Gültiger Kilometerstand erforderlich\n"},
      {"{}", 400, "Gültiger Kilometerstand erforderlich\n"},
      {R"({"km":null})", 400, "Gültiger Kilometerstand erforderlich\n"},
      {R"({"km":1234.5})", 400, "Invalid request\n"},
      // The dialog's field sends its text: "" is no reading, other text than a number is refused.
      {R"({"km":""})", 400, "Gültiger Kilometerstand erforderlich\n"},
      {R"({"km":"5 km"})", 400, "Invalid request\n"},
      {R"({"km":"1234.5"})", 400, "Invalid request\n"},
      {"", 400, "Invalid request\n"},
      {"[1]", 400, "Invalid request\n"},
      {"{nope", 400, "Invalid request\n"},
      {deep.c_str(), 400, "Invalid request\n"},
  };
  // All cases run against the same car, so the check after the loop covers them together.
  for (const auto& c : cases) {
    auto r = Do("POST", "/api/cars/c1/odometer", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  EXPECT_EQ(Cell("SELECT CAST(current_km AS TEXT) FROM cars WHERE id='c1'"), "NULL") << "no refusal writes";
  // Events from the setup may already be waiting for this subscriber. They are drained here, so
  // that the next one received belongs to the request below.
  auto ch = bus->Subscribe(std::stop_token(), "T");
  while (ch->TryReceive()) {
  }
  // Zero is the lowest reading allowed. The two extra keys must do no harm: KM_OTHER is not taken
  // for km, and the tabId must not turn up in the event.
  auto ok = Do("POST", "/api/cars/c1/odometer", R"({"km":0,"tabId":"x","KM_OTHER":1})");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(Cell("SELECT CAST(current_km AS TEXT) FROM cars WHERE id='c1'"), "0");
  auto e = ch->TryReceive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "car.updated");
  EXPECT_EQ(e->CarID, "c1");
  EXPECT_EQ(e->SourceTabID, "");
  // A second receive has to come back empty, which shows that the one write published once.
  EXPECT_FALSE(ch->TryReceive()) << "exactly one event";
  EXPECT_EQ(Do("POST", "/api/cars/c1/odometer", R"({"KM":84200})").status, 204) << "keys regardless of case";
  EXPECT_EQ(Cell("SELECT CAST(current_km AS TEXT) FROM cars WHERE id='c1'"), "84200");
}

// A stranger on an existing car and the default profile on an unknown car get the same 404, so the
// reply does not tell whether the car exists. A viewer has a role, but a lesser one, and gets 403.
TEST_F(RecordCommands, OdometerAccess) {
  struct {
    const char* cookie;
    const char* car;
    int status;
    const char* reply;
  } cases[] = {
      {"profile_id=stranger", "c1", 404, "Not found\n"},
      {"", "nope", 404, "Not found\n"},
      {"profile_id=viewer", "c1", 403, "Forbidden\n"},
      {"profile_id=editor", "c1", 204, ""},
  };
  for (const auto& c : cases) {
    auto r = Do("POST", std::string("/api/cars/") + c.car + "/odometer", R"({"km":10})", c.cookie);
    EXPECT_EQ(r.status, c.status) << c.cookie << " " << c.car;
    EXPECT_EQ(r.body, c.reply) << c.cookie;
  }
  // The role is checked before the body is read.
  EXPECT_EQ(Do("POST", "/api/cars/c1/odometer", "{nope", "profile_id=viewer").status, 403);
}

TEST_F(RecordCommands, BatteryReadings) {
  // The null km and the empty note are both to end up as NULL, which the row check below reads as
  // "1|1". The 95 comes back as "95.0" because soh_pct is bound as a double.
  auto ok = Do("POST", "/api/cars/c1/battery",
               R"({"date":"2024-05-01","soh_pct":95,"source":"obd","km":null,"note":""})");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(Cell("SELECT date(date), CAST(km IS NULL AS TEXT), CAST(note IS NULL AS TEXT), CAST(soh_pct AS TEXT), source FROM battery_readings"),
            "2024-05-01|1|1|95.0|obd");
  const char* soh = "Gültiger SoH-Wert (0–100) und Quelle sind erforderlich\n";
  // The cases sit at the edges of the range: 0 and 100.1 are refused, 0.1 and 100 accepted.
  // "Dashboard" fails on its capital letter alone, as "dashboard" passes further down. An empty
  // soh_pct counts as missing and gets the SoH text, whereas "viel" stays text and is a wrong
  // type.
  struct {
    const char* body;
    int status;
    const char* reply;
  } cases[] = {
      {R"({"date":"2024-05-01","soh_pct":95,"source":"Dashboard"})", 400, soh},
      {R"({"date":"2024-05-01","soh_pct":0,"source":"obd"})", 400, soh},
      {R"({"date":"2024-05-01","source":"obd"})", 400, soh},
      {R"({"date":"2024-05-01","soh_pct":100.1,"source":"obd"})", 400, soh},
      {R"({"date":"2024-05-01","soh_pct":95,"source":""})", 400, soh},
      {R"({"date":"","soh_pct":95,"source":"obd"})", 400, "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"date":"1.5.2024","soh_pct":95,"source":"obd"})", 400, "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"date":"2024-05-01","soh_pct":"","source":"obd"})", 400, soh},
      {R"({"date":"2024-05-01","soh_pct":"viel","source":"obd"})", 400, "Invalid request\n"},
      {R"({"date":"2024-05-01","soh_pct":95,"source":"obd","km":1.5})", 400, "Invalid request\n"},
      {R"({"date":"2024-05-02","soh_pct":0.1,"source":"certificate","km":1000,"note":"  "})", 204, ""},
      {R"({"date":"2024-05-03","soh_pct":100,"source":"dashboard"})", 204, ""},
  };
  for (const auto& c : cases) {
    auto r = Do("POST", "/api/cars/c1/battery", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  EXPECT_EQ(Cell("SELECT note FROM battery_readings WHERE km = 1000"), "  ") << "a note of spaces is kept";
  // One reading from the first request and two from the accepted cases; the refused ones left no
  // row.
  EXPECT_EQ(Cell("SELECT CAST(count(*) AS TEXT) FROM battery_readings"), "3");

  // Just one of the three readings has km 1000, so this picks a definite row for the deletes
  // below.
  std::string id = Cell("SELECT id FROM battery_readings WHERE km = 1000");
  EXPECT_EQ(Do("DELETE", "/api/battery/nope").body, "Reading not found\n");
  // The refused deletes use the real id and come before the successful one, so the reading must
  // still exist when the editor removes it.
  EXPECT_EQ(Do("DELETE", "/api/battery/" + id, "", "profile_id=viewer").status, 403);
  EXPECT_EQ(Do("DELETE", "/api/battery/" + id, "", "profile_id=stranger").status, 404);
  EXPECT_EQ(Do("POST", "/api/cars/c1/battery", R"({"date":"2024-05-01","soh_pct":95,"source":"obd"})",
               "profile_id=viewer").status,
            403);
  auto ch = bus->Subscribe(std::stop_token(), "T");
  while (ch->TryReceive()) {
  }  // the events the bus held for the first subscriber
  // This DELETE carries its signals in the query string and not in a body. An editor's share is
  // enough for it; ownership is not needed.
  EXPECT_EQ(Do("DELETE", "/api/battery/" + id + "?datastar=%7B%22tabId%22%3A%22x%22%7D", "", "profile_id=editor").status,
            204);
  auto e = ch->TryReceive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "battery.deleted");
  EXPECT_EQ(e->ReadingID, id);
  // Three readings less the one deleted.
  EXPECT_EQ(Cell("SELECT CAST(count(*) AS TEXT) FROM battery_readings"), "2");
}

// A lookup answers 404 only when no row matched; a query that fails is logged and answered 500,
// and nothing is written. Each route is tried with its table renamed away for the one request,
// then with the table back and an id (or a profile) that matches nothing.
TEST_F(RecordCommands, AFailingLookupIsAnErrorNotAMissingRow) {
  // Gives the comparison of entries before and after the loop a row to look at; without one,
  // group_concat would yield NULL.
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  const char* entry = R"({"date":"2024-02-01","description":"x","art":"werkstatt","amount":5})";
  // The body has to be valid, because UpdateCharge checks it before the lookup: a bad one would
  // answer 400 and never touch the renamed table.
  const char* charge = R"({"category":"tax","amount":5})";
  const char* interval = R"({"item":"oil","every_km":1000})";
  // Each case names the table to take away, the request, and the replies expected without and with
  // that table. The car_shares cases use the stranger's cookie: with the table back, that profile
  // has no role on c1 and so gets the 404.
  struct {
    const char* table;
    const char* method;
    const char* path;
    const char* body;
    const char* cookie;
    const char* failure;  // the 500's text
    const char* logged;   // the ERROR line's message and id
    const char* missing;  // the 404's text with the table in place
  } cases[] = {
      {"entries", "PUT", "/api/entries/nope", entry, "", "Internal server error\n",
       "msg=\"failed to find entry\"", "Entry not found\n"},
      {"entries", "DELETE", "/api/entries/nope", "", "", "Internal server error\n", "msg=\"failed to find entry\"",
       "Entry not found\n"},
      {"recurring_charges", "PUT", "/api/charges/nope", charge, "", "Internal server error\n",
       "msg=\"failed to find recurring charge\"", "Charge not found\n"},
      {"recurring_charges", "DELETE", "/api/charges/nope", "", "", "Internal server error\n",
       "msg=\"failed to find recurring charge\"", "Charge not found\n"},
      {"service_intervals", "PUT", "/api/intervals/nope", interval, "", "Internal server error\n",
       "msg=\"failed to find service interval\"", "Interval not found\n"},
      {"service_intervals", "DELETE", "/api/intervals/nope", "", "", "Internal server error\n",
       "msg=\"failed to find service interval\"", "Interval not found\n"},
      {"battery_readings", "DELETE", "/api/battery/nope", "", "", "Internal server error\n",
       "msg=\"failed to find battery reading\"", "Reading not found\n"},
      {"entries", "GET", "/api/entries/nope/invoice", "", "", "Internal server error\n",
       "msg=\"failed to find document\"", "404 page not found\n"},
      {"service_records", "GET", "/api/service-records/nope/scan", "", "", "Internal server error\n",
       "msg=\"failed to find document\"", "404 page not found\n"},
      {"cars", "POST", "/api/cars/nope/odometer", R"({"km":5})", "", "Internal server error\n",
       "msg=\"failed to check car access\"", "Not found\n"},
      {"car_shares", "POST", "/api/cars/c1/charges", charge, "profile_id=stranger", "Internal server error\n",
       "msg=\"failed to check car access\"", "Not found\n"},
      {"car_shares", "GET", "/api/cars/c1/export/csv", "", "profile_id=stranger", "Failed to export\n",
       "msg=\"failed to check car access\"", "Not found\n"},
      {"car_shares", "POST", "/api/cars/c1/entries/import/tankbuch/modal", "{}", "profile_id=stranger",
       "Internal server error\n", "msg=\"failed to check car access\"", "Not found\n"},
  };
  // A snapshot of the entries' dates and descriptions and of the number of charges, compared again
  // after the loop to show that no request changed them.
  const std::string before = Cell("SELECT group_concat(date || description, ';') FROM entries") +
                             Cell("SELECT CAST(count(*) AS TEXT) FROM recurring_charges");
  for (const auto& c : cases) {
    const std::string route = std::string(c.method) + " " + c.path;
    {
      // The block limits the capture to the request made without the table. The second request may
      // log the same message by itself, as a missing charge does.
      log::LogCapture logs;
      Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO gone");
      auto r = Do(c.method, c.path, c.body, c.cookie);
      // The table gets its name back before anything is checked, since the second request and the
      // later cases need it.
      Exec(std::string("ALTER TABLE gone RENAME TO ") + c.table);
      EXPECT_EQ(r.status, 500) << route;
      EXPECT_EQ(r.body, c.failure) << route;
      // The failure must be logged exactly once, with the error directly after the message. The
      // captured log is printed when the count is off.
      EXPECT_EQ(logs.Count(std::string("level=ERROR ") + c.logged + " error="), 1) << route << "\n" << logs.Text();
    }
    // The same request again, now with the table in place: the query works and matches nothing, so
    // the answer changes from 500 to 404.
    auto r = Do(c.method, c.path, c.body, c.cookie);
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_EQ(r.body, c.missing) << route;
  }
  EXPECT_EQ(Cell("SELECT group_concat(date || description, ';') FROM entries") +
                Cell("SELECT CAST(count(*) AS TEXT) FROM recurring_charges"),
            before);
}

// Every write of the feature sits behind the login gate: with every profile protected and no
// session, nothing reaches a command (which would otherwise act for "default").
TEST_F(RecordCommands, WritesNeedASessionWhenEveryProfileIsProtected) {
  // Leaves default as the sole profile, so that the one password set next protects every profile
  // there is.
  Exec("DELETE FROM profiles WHERE id <> 'default'");
  // An assertion and not an expectation, because without the password the checks below would say
  // nothing about the gate.
  ASSERT_TRUE(auth->SetPassword("default", "correct horse battery"));
  // Every write route of the feature's table.
  struct {
    // The id c1 also stands in paths that name a charge, an interval or an entry. It need not
    // match a row there, as the 401 must come before any lookup.
    const char* method;
    const char* path;
  } writes[] = {
      {"POST", "/api/restore"},
      {"POST", "/api/cars"},
      {"POST", "/api/cars/scan"},
      {"PUT", "/api/cars/c1"},
      {"DELETE", "/api/cars/c1"},
      {"POST", "/api/cars/c1/photo"},
      {"DELETE", "/api/cars/c1/photo"},
      {"POST", "/api/cars/c1/primary"},
      {"DELETE", "/api/cars/c1/primary"},
      {"POST", "/api/cars/c1/shares"},
      {"POST", "/api/cars/c1/charges"},
      {"PUT", "/api/charges/c1"},
      {"DELETE", "/api/charges/c1"},
      {"POST", "/api/cars/c1/intervals"},
      {"POST", "/api/cars/c1/intervals/seed"},
      {"PUT", "/api/intervals/c1"},
      {"DELETE", "/api/intervals/c1"},
      {"POST", "/api/cars/c1/battery"},
      {"DELETE", "/api/battery/c1"},
      {"POST", "/api/cars/c1/swap"},
      {"POST", "/api/cars/c1/odometer"},
      {"POST", "/api/cars/c1/service/oil/done"},
      {"POST", "/api/cars/new"},
      {"POST", "/api/cars/c1/edit"},
      {"POST", "/api/cars/c1/share"},
      {"POST", "/api/cars/c1/import"},
      {"POST", "/api/cars/c1/charges/new"},
      {"POST", "/api/charges/c1/edit"},
      {"POST", "/api/cars/c1/intervals/new"},
      {"POST", "/api/intervals/c1/edit"},
      {"POST", "/api/cars/c1/battery/new"},
      {"POST", "/api/cars/c1/swap/new"},
      {"POST", "/api/cars/c1/odometer/new"},
      {"POST", "/api/cars/c1/service/oil/done/new"},
      {"POST", "/api/tco-wizard"},
      {"POST", "/api/tco-wizard/estimate"},
      {"POST", "/api/cars/c1/entries"},
      {"POST", "/api/cars/c1/entries/batch"},
      {"POST", "/api/cars/c1/entries/preview"},
      {"POST", "/api/cars/c1/entries/import"},
      {"POST", "/api/cars/c1/entries/import/tankbuch/modal"},
      {"POST", "/api/cars/c1/entries/import/tankbuch"},
      {"POST", "/api/cars/c1/entries/import/tankbuch/file"},
      {"POST", "/api/cars/c1/entries/import/tankbuch/confirm"},
      {"POST", "/api/cars/c1/entries/scan"},
      {"POST", "/api/cars/c1/intake"},
      {"POST", "/api/cars/c1/uploads"},
      {"POST", "/api/cars/c1/uploads/transform"},
      {"DELETE", "/api/cars/c1/uploads"},
      {"POST", "/api/cars/c1/entries/scan/batch"},
      {"POST", "/api/cars/c1/booklet/scan"},
      {"POST", "/api/cars/c1/booklet/scan/batch"},
      {"POST", "/api/cars/c1/booklet"},
      {"PUT", "/api/entries/c1"},
      {"DELETE", "/api/entries/c1"},
      {"POST", "/api/entries/c1"},
      {"POST", "/api/entries/c1/edit"},
      {"POST", "/api/entries/c1/detail"},
      {"POST", "/api/cars/c1/entries/new"},
      {"POST", "/api/cars/c1/energy/new"}
  };
  for (const auto& w : writes) {
    // The body is a valid odometer reading, so if that route were let through it would store 5.
    // The last check looks for this by expecting the column to be still NULL.
    EXPECT_EQ(Do(w.method, w.path, R"({"km":5})").status, 401) << w.method << " " << w.path;
  }
  EXPECT_EQ(Cell("SELECT CAST(current_km AS TEXT) FROM cars WHERE id='c1'"), "NULL");
}

}  // namespace
}  // namespace kamvoral::tco
