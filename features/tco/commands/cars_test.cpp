// Creating, changing, deleting and sharing a vehicle through the whole router.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/commands/car_request.h"
#include "features/tco/live/testing.h"
#include "internal/base/log_capture.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs requests against the whole router with three known profiles besides the default one, then
// checks the answer, the stored rows and the published events. A request without a profile cookie
// acts for the "default" profile.
class VehicleCommands : public testing::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    Profile("anna");
    Profile("bert");
    Profile("nobody");
    // No test sends this tab id, so the channel shows what a tab other than the sender's receives.
    events = bus->Subscribe(std::stop_token{}, "T-other");
  }
  // The rows of a query as text, columns joined by "|"; numbers go through CAST … AS TEXT.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    auto rows = DB().Query(sql);
    // A failed query becomes a row of its own, so the comparison fails with the database's message
    // in the output.
    if (!rows) return {"<" + rows.error().message + ">"};
    for (const auto& r : *rows) {
      std::string line;
      for (size_t i = 0; i < r.size(); i++) {
        if (i) line += "|";
        line += r.IsNull(i) ? "NULL" : r.Text(i);
      }
      out.push_back(line);
    }
    return out;
  }
  // Only the first row counts, so a query that can match several needs an ORDER BY or a WHERE to
  // be meaningful.
  std::string One(const std::string& sql) {
    auto r = Rows(sql);
    return r.empty() ? "<none>" : r[0];
  }
  // Receiving empties the channel: each call returns only the events since the previous one. A
  // test that makes several requests before calling it therefore sees all their events together,
  // in order.
  std::vector<std::string> Published() {
    std::vector<std::string> out;
    while (auto e = events->TryReceive()) out.push_back(e->Type + " " + e->CarID);
    return out;
  }
  // The rowid settles the order between vehicles that carry the same creation time.
  std::string CarID() { return One("SELECT id FROM cars ORDER BY created_at DESC, rowid DESC"); }

  std::shared_ptr<eventbus::Channel> events;
};

// Sends only make, model and year, so every other stored value comes from a default of CreateCar,
// insertCarRow or carFormArgs. The tabId key is no field of the record and is ignored by the
// decoding.
TEST_F(VehicleCommands, CreateWithDefaults) {
  auto r = Do("POST", "/api/cars", R"({"make":"Škoda","model":"Octavia","model_year":2019,"tabId":"T1"})");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(One("SELECT name, category, currency, CAST(fuel_consumption_l100km AS TEXT), CAST(fuel_price_per_l AS TEXT), "
                "CAST(electric_share AS TEXT), CAST(driving_style AS TEXT), depreciation_method, owner_profile_id, "
                "CAST(vin IS NULL AS TEXT), CAST(current_km IS NULL AS TEXT) FROM cars"),
            "Škoda Octavia (2019)|sedan|CHF|8.0|1.95|0.5|0.5|manual|default|1|1");
  // There is no parking row: its amount defaults to 0, and CreateCar skips charges that are not
  // above 0.
  EXPECT_THAT(Rows("SELECT category, CAST(amount AS TEXT), period FROM recurring_charges ORDER BY category"),
              ElementsAre("insurance|1100.0|year", "tax|400.0|year"));
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM entries"), "0");
  const std::string id = CarID();
  // 26 characters is the length of a ULID in its text form.
  EXPECT_EQ(id.size(), 26u);
  EXPECT_THAT(Published(), ElementsAre("car.created " + id));
}

// The form's optional number fields send their text: "" is not given, a number's text that
// number exactly; a real 0 stays 0.
TEST_F(VehicleCommands, CreateReadsTheFormsNumberTexts) {
  // What "" turns into depends on the field's type: displacement_ccm is a plain number and is
  // stored as 0, while current_km and new_price are optional and become NULL. The blanks around "
  // 3 " are dropped.
  auto r = Do("POST", "/api/cars",
              R"({"make":"Ford","model":"Transit","model_year":"2019","power_kw":"73.5","displacement_ccm":"",)"
              R"("current_km":"","new_price":"","estimated_sell_price":"0","purchase_price":"","purchase_km":"",)"
              R"("seats":" 3 ","tabId":"T1"})");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(One("SELECT name, CAST(model_year AS TEXT), CAST(power_kw AS TEXT), CAST(displacement_ccm AS TEXT), "
                "CAST(seats AS TEXT), CAST(current_km IS NULL AS TEXT), CAST(new_price IS NULL AS TEXT), "
                "CAST(estimated_sell_price AS TEXT) FROM cars"),
            "Ford Transit (2019)|2019|73.5|0|3|1|1|0.0");
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM entries"), "0") << "no purchase without a price";
}

// A refused Datastar action also tells the tab that sent it, for its open dialog; the answer
// stays the command's own.
TEST_F(VehicleCommands, ARefusalIsToldToItsTab) {
  auto tab = bus->Subscribe(std::stop_token{}, "T1");
  // Builds the request by hand so that the Datastar-Request header can be set or left out;
  // everything else stays the same between the calls.
  const auto save = [&](std::string body, bool datastar) {
    http::Request req;
    req.method = "POST";
    req.target = req.path = "/api/cars";
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    req.headers.Set("Content-Type", "application/json");
    if (datastar) req.headers.Set("Datastar-Request", "true");
    req.body = std::move(body);
    http::Response res;
    router->Serve(req, res);
    return res;
  };
  auto res = save(R"({"model":"Transit","tabId":"T1"})", true);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Make and model are required\n");
  auto e = tab->TryReceive();
  // The event is dereferenced below, so the test has to stop here if none arrived.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "ui.save.refused");
  EXPECT_EQ(e->SourceTabID, "T1");
  EXPECT_EQ(e->Item, "common.refusal.make_model_required");

  // "neu" is no number, so decoding fails before the make and model are looked at. That refusal
  // has no text of its own for the dialog.
  EXPECT_EQ(save(R"({"make":"X","model":"Y","model_year":"neu","tabId":"T1"})", true).status, 400);
  e = tab->TryReceive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Item, "common.refusal.not_saved") << "any other refusal: the general text";

  // The next three saves each lack one condition for a refusal event: the header, the tab id, and
  // the refusal itself. The channel is read only after all three, so any stray event would show up
  // beside "car.created".
  EXPECT_EQ(save(R"({"model":"Transit","tabId":"T1"})", false).status, 400);
  EXPECT_EQ(save(R"({"model":"Transit"})", true).status, 400);
  EXPECT_EQ(save(R"({"make":"X","model":"Y","tabId":"T1"})", true).status, 204);
  std::vector<std::string> after;
  while (auto d = tab->TryReceive()) after.push_back(d->Type);
  EXPECT_THAT(after, ElementsAre("car.created")) << "no refusal told: a plain request, no tab id, an accepted save";
}

// Covers the paths that the defaults test leaves out: a drivetrain with ratings to zero, a VIN to
// normalise, a named owner, a purchase and a parking charge.
TEST_F(VehicleCommands, CreateElectricWithPurchaseAndCharges) {
  auto r = Do("POST", "/api/cars",
              R"({"make":"VW","model":"ID.3","drivetrain":"elektro","vin":"  wvwzzz1kz  ","purchase_price":35000,)"
              R"("purchase_km":10,"purchase_date":"2023-02-01","tax_per_year":-1,"parking_month_chf":150})",
              "profile_id=anna");
  ASSERT_EQ(r.status, 204) << r.body;
  // Zeros here prove the order inside insertCarRow: the fuel defaults of 8 and 1.95 are filled in
  // first and then cleared for "elektro".
  EXPECT_EQ(One("SELECT CAST(fuel_consumption_l100km AS TEXT), CAST(fuel_price_per_l AS TEXT), vin, name, "
                "owner_profile_id FROM cars"),
            "0.0|0.0|WVWZZZ1KZ|VW ID.3|anna");
  // The tax of -1 is given, so it does not fall back to 400, and being not above 0 it books
  // nothing. The insurance was not sent and takes 1100.
  EXPECT_THAT(Rows("SELECT category, CAST(amount AS TEXT), period FROM recurring_charges ORDER BY category"),
              ElementsAre("insurance|1100.0|year", "parking_fixed|150.0|month"));
  // date() cuts the value down to its day, as the column can also hold a full timestamp when a
  // purchase is dated now.
  EXPECT_THAT(Rows("SELECT date(date), description, category, CAST(amount AS TEXT), CAST(km AS TEXT) FROM entries"),
              ElementsAre("2023-02-01|Kauf VW ID.3|buy|35000.0|10"));
}

// CreateCar checks the body, then make and model, then the dates, and each refused body here
// breaks just one of these. "2019.5" fails because the year is an integer field, "2023-02-30" has
// the right form but is no calendar day, and 2300 lies outside the years a user may enter.
TEST_F(VehicleCommands, CreateRulesAndZeroAmounts) {
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"make":"X"})", "Make and model are required\n"},
      {R"({"make":"","model":"Y"})", "Make and model are required\n"},
      {"not json", "Invalid request body\n"},
      {R"({"make":"X","model":"Y","model_year":"neu"})", "Invalid request body\n"},
      {R"({"make":"X","model":"Y","model_year":"2019.5"})", "Invalid request body\n"},
      {R"({"make":"X","model":"Y","mfk_next_due":"31.12.2025"})", "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"make":"X","model":"Y","first_registration":"2023-02-30"})", "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"make":"X","model":"Y","purchase_price":5,"purchase_date":"31.02.2024"})",
       "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"make":"X","model":"Y","purchase_price":5,"purchase_date":"2300-01-01"})",
       "Invalid date format (use YYYY-MM-DD)\n"},
  };
  for (const Case& c : cases) {
    auto r = Do("POST", "/api/cars", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  // Checked once after the loop: none of the nine refusals may have left a row or an event behind.
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM cars"), "0");
  EXPECT_TRUE(Published().empty());

  // A sent 0 books no charge of that kind; a blank make counts as given; dates are stored.
  ASSERT_EQ(Do("POST", "/api/cars",
               R"({"make":" ","model":"Y","tax_per_year":0,"insurance_per_year":0,"current_km":null,)"
               R"("mfk_next_due":"2026-06-30","mfk_canton":"","name":"Alltag"})")
                .status,
            204);
  // Both zeros were sent, so value_or keeps them instead of 400 and 1100, and the loop over the
  // charges skips them.
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM recurring_charges"), "0");
  // A given name is stored as it is, without make, model or year.
  EXPECT_EQ(One("SELECT name, mfk_next_due, CAST(mfk_canton IS NULL AS TEXT) FROM cars"), "Alltag|2026-06-30|1");
}

// The trigger fails the first charge, at a point where the vehicle row has already been inserted.
// Only a rollback of the whole transaction can bring the count of cars back to 0.
TEST_F(VehicleCommands, CreateIsOneTransaction) {
  Exec("CREATE TRIGGER no_charges BEFORE INSERT ON recurring_charges BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  log::LogCapture logs;
  auto r = Do("POST", "/api/cars", R"({"make":"A","model":"B","purchase_price":100})");
  EXPECT_EQ(r.status, 500);
  // The client gets the general text only; what failed is found in the log.
  EXPECT_EQ(r.body, "Internal server error\n");
  EXPECT_THAT(logs.Text(), HasSubstr("level=ERROR msg=\"failed to create car\""));
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM cars"), "0");
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM entries"), "0");
  EXPECT_TRUE(Published().empty());
}

// Calls insertCarRow directly, so carDatesValid never runs and "gestern" reaches DateOrNull.
// Through the route the same value would answer 400.
TEST_F(VehicleCommands, InsertCarRowStoresANonDateAsNull) {
  createCarRequest req;
  req.make = "A";
  req.model = "B";
  req.mfk_last_date = "gestern";
  req.first_registration = "2020-03-01";
  auto lock = DB().Acquire();
  auto car = insertCarRow(*lock, "default", req);
  ASSERT_TRUE(car) << car.error().message;
  EXPECT_EQ(car->name, "A B");
  // The defaults go into the by-value copy, so the caller's category stays empty while the row
  // holds "sedan".
  EXPECT_EQ(req.category, "") << "the caller's record is not changed";
  EXPECT_EQ(One("SELECT CAST(mfk_last_date IS NULL AS TEXT), first_registration, category FROM cars"), "1|2020-03-01|sedan");
}

// An update writes every form column, whether the body names it or not. A client that leaves a
// field out therefore loses the stored value, which is why the row is first given values that
// differ from the defaults.
TEST_F(VehicleCommands, UpdateReplacesEveryColumn) {
  Car("c1");
  Share("s1", "c1", "anna", "editor");
  Share("s2", "c1", "bert", "viewer");
  Exec("UPDATE cars SET current_km = 5000, driving_style = 0.9, category = 'suv' WHERE id = 'c1'");
  // Access is decided before the body is read. A viewer gets 403 and a stranger 404 even for a
  // broken body; only the editor gets as far as the complaint about the body.
  EXPECT_EQ(Do("PUT", "/api/cars/c1", R"({"make":"VW"})", "profile_id=bert").status, 403);
  EXPECT_EQ(Do("PUT", "/api/cars/c1", "not json", "profile_id=nobody").status, 404);
  EXPECT_EQ(Do("PUT", "/api/cars/c1", "not json", "profile_id=anna").body, "Invalid request body\n");
  // The body has no make or model, yet the date is what is refused: unlike creation, an update
  // does not require them.
  EXPECT_EQ(Do("PUT", "/api/cars/c1", R"({"mfk_last_date":"1.1.2020"})").body, "Invalid date format (use YYYY-MM-DD)\n");

  auto r = Do("PUT", "/api/cars/c1", R"({"make":"VW","model":"Golf","model_year":2015,"vin":" ","drivetrain":"diesel",)"
                                     R"("consumption_kwh100km":17,"fuel_consumption_l100km":5.5})",
              "profile_id=anna");
  ASSERT_EQ(r.status, 204);
  // category goes from "suv" to empty, because "sedan" is a default of creation only. current_km
  // falls from 5000 to NULL and driving_style from 0.9 back to 0.5. The sent 17 kWh is zeroed for
  // "diesel" while 5.5 L stays. The owner is still "default" although anna saved.
  EXPECT_EQ(One("SELECT name, category, currency, CAST(current_km IS NULL AS TEXT), CAST(driving_style AS TEXT), "
                "CAST(vin IS NULL AS TEXT), CAST(consumption_kwh100km AS TEXT), CAST(fuel_consumption_l100km AS TEXT), "
                "depreciation_method, owner_profile_id FROM cars WHERE id = 'c1'"),
            "VW Golf (2015)|||1|0.5|1|0.0|5.5|manual|default");
  // Exactly one event, so the four refused updates above published nothing.
  EXPECT_THAT(Published(), ElementsAre("car.updated c1"));
  // A full VIN (longer than a short string keeps in place) is stored as sent, upper-cased.
  ASSERT_EQ(Do("PUT", "/api/cars/c1", R"({"make":"VW","model":"Golf","vin":" wvwzzz1kzaw000001 "})").status, 204);
  EXPECT_EQ(One("SELECT vin FROM cars WHERE id = 'c1'"), "WVWZZZ1KZAW000001");
  ASSERT_EQ(Do("PUT", "/api/cars/c1", R"({"make":"VW"})").status, 204);
  EXPECT_EQ(One("SELECT name FROM cars WHERE id = 'c1'"), "") << "no name is made without a model";
}

// c1, c2 and c3 belong to the default owner and "other" to anna, who may also edit c2. That
// separates the owner of the vehicle from the profile that makes the request.
TEST_F(VehicleCommands, PrimaryFlagOnePerOwner) {
  Car("c1");
  Car("c2");
  Car("c3");
  Car("other", std::string("anna"));
  Share("s1", "c2", "anna", "editor");
  Exec("UPDATE cars SET is_primary = 1 WHERE id IN ('c1', 'other')");
  ASSERT_EQ(Do("POST", "/api/cars/c2/primary", "", "profile_id=anna").status, 204);
  // anna's request cleared c1, which shares its owner with c2, and left her own vehicle flagged.
  // Clearing by the requesting profile would have done the opposite.
  EXPECT_THAT(Rows("SELECT id FROM cars WHERE is_primary = 1 ORDER BY id"), ElementsAre("c2", "other"));
  // Repeating the request is harmless: the flag is cleared and set again on the same vehicle, and
  // an event goes out all the same.
  ASSERT_EQ(Do("POST", "/api/cars/c2/primary").status, 204);
  EXPECT_THAT(Rows("SELECT id FROM cars WHERE is_primary = 1 ORDER BY id"), ElementsAre("c2", "other"));
  EXPECT_THAT(Published(), ElementsAre("car.updated c2", "car.updated c2"));
  // c3 never had the flag, and removing it still answers 204.
  ASSERT_EQ(Do("DELETE", "/api/cars/c3/primary").status, 204);
  ASSERT_EQ(Do("DELETE", "/api/cars/c2/primary").status, 204);
  // Taking the flag from c2 makes no other vehicle of that owner primary.
  EXPECT_THAT(Rows("SELECT id FROM cars WHERE is_primary = 1"), ElementsAre("other"));
  EXPECT_EQ(Do("POST", "/api/cars/c1/primary", "", "profile_id=nobody").status, 404);
}

// DeleteCar itself deletes only the row in cars, so this checks that the dependent rows go with it
// and that the blobs are removed as well.
TEST_F(VehicleCommands, DeleteTakesRowsAndBlobs) {
  Car("c1");
  Car("c2");
  Share("s1", "c1", "anna", "editor");
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 100});
  // The entry row holds this key, and that row disappears with the vehicle. The blob can only be
  // found if the keys are collected before the deletion.
  Exec("UPDATE entries SET invoice_asset_key = 'invoice/c1/e1.jpg' WHERE id = 'e1'");
  Exec("INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('r1', 'c1', 'tax', 400)");
  for (const char* key : {"invoice/c1/e1.jpg", "car-photo/default/c1-thumb.jpg", "car-photo/default/c1-full.jpg",
                          "car-photo/default/c2-full.jpg"}) {
    Exec("INSERT INTO car_assets (key, data) VALUES (?, 'x')", {key});
  }
  // Even an editor may not delete; that takes the owner. A profile without any share is told that
  // the vehicle does not exist.
  EXPECT_EQ(Do("DELETE", "/api/cars/c1", "", "profile_id=anna").body, "Forbidden\n");
  EXPECT_EQ(Do("DELETE", "/api/cars/c1", "", "profile_id=nobody").body, "Not found\n");
  ASSERT_EQ(Do("DELETE", "/api/cars/c1").status, 204);
  for (const char* table : {"entries", "recurring_charges", "car_shares"}) {
    EXPECT_EQ(One(std::string("SELECT CAST(count(*) AS TEXT) FROM ") + table + " WHERE car_id = 'c1'"), "0") << table;
  }
  // The photo of c2 differs from the deleted keys only in the vehicle id and must survive.
  EXPECT_THAT(Rows("SELECT key FROM car_assets"), ElementsAre("car-photo/default/c2-full.jpg"));
  EXPECT_THAT(Published(), ElementsAre("car.deleted c1"));
  // The access check no longer finds the vehicle, so a second deletion answers 404, not 204.
  EXPECT_EQ(Do("DELETE", "/api/cars/c1").status, 404);
}

// The trigger makes the DELETE fail after the keys were collected. Since the blobs go only after a
// successful deletion, the photo must still be there for the vehicle that remains.
TEST_F(VehicleCommands, AFailedDeletionKeepsTheBlobs) {
  Car("c1");
  Exec("INSERT INTO car_assets (key, data) VALUES ('car-photo/default/c1-full.jpg', 'x')");
  Exec("CREATE TRIGGER keep_cars BEFORE DELETE ON cars BEGIN SELECT RAISE(ABORT, 'locked'); END");
  log::LogCapture logs;
  EXPECT_EQ(Do("DELETE", "/api/cars/c1").status, 500);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"failed to delete car\""));
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM car_assets"), "1");
}

// One route does everything: a role of viewer or editor grants or changes a share, and "none" or
// an empty role takes it away.
TEST_F(VehicleCommands, SharingGrantsChangesAndRevokes) {
  Car("c1");
  Profile("ANNA-ID");
  // Blanks around the profile id are trimmed. The role gets no such treatment: " editor" and
  // "Viewer" are refused below.
  auto grant = Do("POST", "/api/cars/c1/shares", R"({"profile_id":" anna ","role":"viewer"})");
  ASSERT_EQ(grant.status, 204) << grant.body;
  const std::string first = One("SELECT id, created_at FROM car_shares");
  EXPECT_EQ(One("SELECT profile_id, role FROM car_shares"), "anna|viewer");
  ASSERT_EQ(Do("POST", "/api/cars/c1/shares", R"({"profile_id":"anna","role":"editor"})").status, 204);
  // The second grant changes the existing share in place, so its id and creation time stay as they
  // were and only the role differs.
  EXPECT_EQ(One("SELECT id, created_at FROM car_shares"), first);
  EXPECT_EQ(One("SELECT role FROM car_shares"), "editor");
  EXPECT_THAT(Published(), ElementsAre("car.shared c1", "car.shared c1"));

  // The requester is part of each case, as the last two bodies are valid and fail only on access:
  // an editor cannot share the vehicle on, and a stranger does not learn that it exists.
  struct Case {
    const char* who;
    const char* body;
    int status;
    const char* reply;
  } cases[] = {
      {"default", R"({"profile_id":"default","role":"none"})", 400, "cannot share a car with its owner\n"},
      {"default", R"({"profile_id":"  ","role":"viewer"})", 400, "profile_id is required\n"},
      {"default", R"({"profile_id":"bert","role":"Viewer"})", 400, "invalid role\n"},
      {"default", R"({"profile_id":"bert","role":" editor"})", 400, "invalid role\n"},
      {"default", R"({"profile_id":"ghost","role":"viewer"})", 400, "profile not found\n"},
      {"default", R"(["x"])", 400, "Invalid request body\n"},
      {"anna", R"({"profile_id":"bert","role":"viewer"})", 403, "Forbidden\n"},
      {"nobody", R"({"profile_id":"bert","role":"viewer"})", 404, "Not found\n"},
  };
  for (const Case& c : cases) {
    auto r = Do("POST", "/api/cars/c1/shares", c.body, std::string("profile_id=") + c.who);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  EXPECT_TRUE(Published().empty());

  // Revoking does not ask whether the profile exists: "ghost" with a viewer role was refused
  // above, but with "none" it answers 204 and even publishes an event.
  ASSERT_EQ(Do("POST", "/api/cars/c1/shares", R"({"profile_id":"ghost","role":"none"})").status, 204);
  ASSERT_EQ(Do("POST", "/api/cars/c1/shares", R"({"profile_id":"anna","role":""})").status, 204);
  EXPECT_EQ(One("SELECT CAST(count(*) AS TEXT) FROM car_shares"), "0");
  EXPECT_THAT(Published(), ElementsAre("car.unshared c1", "car.unshared c1"));
}

// With the table renamed the lookup fails instead of finding nothing. The two must stay apart: an
// unknown profile answers 400, a database error 500 with a log entry.
TEST_F(VehicleCommands, AFailedProfileLookupIsA500) {
  Car("c1");
  Exec("PRAGMA foreign_keys=OFF");
  Exec("ALTER TABLE profiles RENAME TO profiles_gone");
  // The handler is called without the router, so the path parameter that routing would fill in is
  // set by hand below.
  Commands c(Handle(), bus);
  http::Request req;
  req.params["id"] = "c1";
  req.body = R"({"profile_id":"anna","role":"viewer"})";
  http::Response res;
  log::LogCapture logs;
  c.ShareCar(req, res);
  EXPECT_EQ(res.status, 500);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"failed to find profile\""));
}

}  // namespace
}  // namespace kamvoral::tco
