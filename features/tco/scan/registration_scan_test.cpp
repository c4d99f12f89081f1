/*
 * Drives the scan route over the shared route fixture with a scripted AI service, then checks the
 * mapping onto the creation record on its own. A route test scripts the chat answer, posts a file
 * and reads the traces it left: the event-stream body, the vehicle and asset rows, the usage
 * counter and the requests the service received. Settings have to be put before the scan, because
 * the gate and the storing step read them while it runs.
 */
#include "features/tco/scan/registration_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/ai_client.h"
#include "features/tco/components/testing.h"
#include "features/tco/scan/route_testing.h"
#include "features/tco/scan/testing.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fx = scan::testing;

// One answer that touches many rules: a lower-case VIN, an inspection canton ZH against a BE
// plate, a date with single digits that is old enough for the veteran notice, and Gasolio, which
// means diesel.
constexpr std::string_view kGolf =
    R"({"registration":{"make":"VW","model":"Golf","vin":"wvwzzz1kzaw000001","canton":"ZH",)"
    R"("license_plate":"BE 123456","first_registration":"3.7.1994","fuel":"Gasolio",)"
    R"("vehicle_genre":"Personenwagen","body_type":"Limousine"}})";

// Adds this route's upload to the shared fixture, and small SQL probes that turn a missing row
// into a comparable value, so a test fails on an expectation instead of on an empty result.
class ScanRegistration : public fx::ScanRoutes {
 protected:
  // The default field is the one the handler looks up; another name plays an upload without the
  // expected file.
  fx::ScanAnswer Scan(const std::string& bytes, const std::string& type = "image/jpeg",
                      const std::string& field = "ausweis") {
    fx::ScanAnswer a = PostFiles("/api/cars/scan", {{field, bytes, type}});
    a.body = components::testing::Unescape(a.body);  // markup as the browser reads it
    return a;
  }
  // The OCR text stays the same, so the tests vary only the chat's content, which is where the
  // registration's fields come from.
  void Answer(std::string_view content) { ScanRoutes::Answer("Fahrzeugausweis 01 BE 123456", std::string(content)); }

  std::string One(const std::string& sql) {
    auto row = DB().QueryRow(sql);
    if (!row) return "<none>";
    return row->IsNull(0) ? "NULL" : row->Text(0);
  }
  // A failed query gives -1, which no count can equal.
  long long Count(const std::string& sql) {
    auto row = DB().QueryRow(sql);
    return row ? row->Int(0) : -1;
  }
  // The vehicle the scan made (the fixture's own is c1).
  std::string Scanned(const std::string& column) { return One("SELECT " + column + " FROM cars WHERE id <> 'c1'"); }
};

TEST_F(ScanRegistration, CreatesTheVehicleAndAnswersTheScannedForm) {
  // Storing the photograph is opt-in; without this the asset key would stay NULL.
  Put("default", "ocr_store_source", "true");
  Answer(kGolf);
  // Subscribed before the scan, so that the event published during it is received.
  auto sub = bus->Subscribe(std::stop_token(), "T9");
  const auto r = Scan(fx::JPEG(640, 480));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.type, "text/event-stream");

  const std::string id = Scanned("id");
  // In SQL a single null makes the whole concatenation null, so this also proves that each column
  // is set. The canton stays ZH although the plate says BE, and the name is composed by the
  // insert, not by the mapping.
  EXPECT_EQ(Scanned("owner_profile_id || '|' || vin || '|' || mfk_canton || '|' || model_year || '|' || "
                    "first_registration || '|' || drivetrain || '|' || vehicle_group || '|' || name"),
            "default|WVWZZZ1KZAW000001|ZH|1994|1994-07-03|diesel|car|VW Golf (1994)");
  EXPECT_EQ(Scanned("scan_asset_key"), "vehicle-doc/default/" + id + ".jpg");
  EXPECT_EQ(One("SELECT content_type FROM car_assets WHERE key = 'vehicle-doc/default/" + id + ".jpg'"), "image/jpeg");
  EXPECT_EQ(Usage(), "1");

  EXPECT_THAT(r.body, HasSubstr("data: selector body\ndata: mode prepend\n"));
  EXPECT_THAT(r.body, HasSubstr("<dialog id=\"car-form-modal\""));
  EXPECT_THAT(r.body, HasSubstr("Aus Fahrzeugausweis"));
  EXPECT_THAT(r.body, HasSubstr("@put('/api/cars/" + id + "')"));
  // Only the mismatch marks a field. The veteran notice concerns the whole form and has no field
  // name, so it is missing from the warn object.
  EXPECT_THAT(r.body, HasSubstr(R"(id="car-form-scan" value="{"filled":["make","model","vin","license_plate",)"
                                R"("model_year","first_registration","mfk_canton","drivetrain","vehicle_group"],)"
                                R"("warn":{"mfk_canton":true}}")"));
  const size_t mismatch = r.body.find("<li>Kanton laut Kennzeichen (BE) und Prüfung (ZH) stimmen nicht überein.</li>");
  // The closing list tag in the search text pins the veteran notice as the last item.
  const size_t veteran = r.body.find("<li>" + i18n::T(http::Context{}, "car_form.scan.notice.veteran") + "</li></ul>");
  ASSERT_NE(mismatch, std::string::npos);
  ASSERT_NE(veteran, std::string::npos);
  EXPECT_LT(mismatch, veteran);

  // The chat saw the OCR text, the separator and the prompt with 1,500 tokens.
  const auto chat = nlohmann::json::parse(ai.Requests().back().body);
  EXPECT_EQ(chat["max_tokens"], 1500);
  const std::string content = chat["messages"][0]["content"];
  EXPECT_THAT(content, ::testing::EndsWith("Fahrzeugausweis 01 BE 123456\n\n---\n\n" + std::string(kRegistrationPrompt)));
  // The first request is the OCR call with the picture, the last one the chat call.
  EXPECT_EQ(ai.Requests().front().body.find("data:image/jpeg;base64,") != std::string::npos, true);

  auto e = sub->TryReceive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "car.created");
  EXPECT_EQ(e->CarID, id);
}

TEST_F(ScanRegistration, APDFIsCountedByItsPagesAndNeverStored) {
  // Storing is switched on here, so the missing asset is due to the file being a PDF and not to
  // the setting.
  Put("default", "ocr_store_source", "true");
  Answer(R"({"registration":{"make":"Fiat","model":"Ducato","first_registration":"2020-05-01"}})");
  // The declared type is not a PDF's, yet the file is handled as one, so its kind does not depend
  // on that type. Its two pages count as two scans.
  const auto r = Scan(fx::PDF(2), "application/octet-stream");
  ASSERT_THAT(r.body, HasSubstr("car-form-modal"));
  EXPECT_EQ(Scanned("scan_asset_key"), "NULL");
  EXPECT_EQ(Count("SELECT count(*) FROM car_assets"), 0);
  EXPECT_EQ(Usage(), "2");
  EXPECT_THAT(ai.Requests().front().body, HasSubstr("data:application/pdf;base64,"));
  EXPECT_THAT(r.body, Not(HasSubstr("scan-notices")));  // no notice and no veteran
}

TEST_F(ScanRegistration, AnImageIsNotKeptWithoutTheSetting) {
  Answer(kGolf);
  ASSERT_THAT(Scan(fx::PNG(320, 240), "image/png").body, HasSubstr("car-form-modal"));
  EXPECT_EQ(Scanned("scan_asset_key"), "NULL");
  EXPECT_EQ(Count("SELECT count(*) FROM car_assets"), 0);
}

TEST_F(ScanRegistration, RefusalsAndFailuresAreErrorDialogs) {
  struct Case {
    const char* name;
    std::string bytes, type, field;
    std::string want;  // in the error dialog
  };
  // The first case ends in the handler, the others in the stream callback while the file is
  // prepared. 20000 by 10000 pixels are 200 megapixels, twice the limit the case names.
  const Case cases[] = {
      {"no file under ausweis", fx::JPEG(64, 48), "image/jpeg", "file", "Keine Datei empfangen."},
      {"no image", "not an image at all", "image/jpeg", "ausweis", "Ungültiges oder nicht unterstütztes Bildformat."},
      {"above 100 megapixels", fx::JPEGHeaderOnly(20000, 10000), "image/jpeg", "ausweis",
       "Ungültiges oder nicht unterstütztes Bildformat."},
      {"corrupt pdf", fx::CorruptPDF(), "application/pdf", "ausweis", "PDF konnte nicht gelesen werden"},
  };
  for (const Case& c : cases) {
    const auto r = Scan(c.bytes, c.type, c.field);
    // Failures travel as dialogs in the event stream, so the status stays 200.
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_THAT(r.body, HasSubstr("id=\"ocr-error-modal\"")) << c.name;
    EXPECT_THAT(r.body, HasSubstr(c.want)) << c.name;
  }
  // None of the four cases reached the AI service.
  EXPECT_EQ(ai.RequestCount(), 0u);

  // Nothing usable read: the parser's text after the prefix; no vehicle, nothing counted.
  Answer(R"({"color":"rot"})");
  const auto r = Scan(fx::JPEG(64, 48));
  EXPECT_THAT(r.body, HasSubstr("Scan fehlgeschlagen: registration extraction returned no usable fields "
                                "(raw: {\"color\":\"rot\"})"));
  EXPECT_THAT(logs.Text(), HasSubstr("level=ERROR msg=\"ocr: registration scan failed\""));
  // The one vehicle left is the fixture's c1.
  EXPECT_EQ(Count("SELECT count(*) FROM cars"), 1);
  // Empty rather than 0: the usage entry was never written.
  EXPECT_EQ(Usage(), "");
}

TEST_F(ScanRegistration, TheGateComesFirst) {
  Put("default", "ocr_monthly_cap", "3");
  Put("default", settings::OCRUsageKey(), "3");
  // The upload is empty, so a handler that looked at the file first would answer with another
  // message.
  auto r = Scan("");
  EXPECT_THAT(r.body, HasSubstr("Monatliches Scan-Limit erreicht (3/3)"));
  // The used-up cap is still in place, so this also shows that the switched-off setting is
  // reported ahead of the cap.
  Put("default", "ai_ocr", "false");
  r = Scan(fx::JPEG(64, 48));
  EXPECT_THAT(r.body, HasSubstr("KI-Funktionen sind in den Einstellungen deaktiviert."));
  EXPECT_EQ(ai.RequestCount(), 0u);
  EXPECT_EQ(Count("SELECT count(*) FROM cars"), 1);
}

TEST_F(ScanRegistration, TheRouteTakesBodiesUpTo200MiB) {
  http::Request req;
  req.method = "POST";
  req.target = req.path = "/api/cars/scan";
  // 200 × 1024 × 1024 = 209,715,200 bytes. Only the router's limit is asked for; no body is sent.
  EXPECT_EQ(router->BodyLimit(req), 209'715'200u);
}

TEST(RegistrationToCarRequest, SetsOnlyWhatTheDocumentSays) {
  auto reg = parseRegistrationResult(std::string(kGolf));
  ASSERT_TRUE(reg) << reg.error().message;
  // The sample has no seats, power or colour, so they are set by hand; the padded colour shows the
  // trimming.
  reg->Seats.Value = 5;
  reg->PowerKw = 55.5;
  reg->Color = " rot ";
  // Has to precede the mapping, which does not upper-case the VIN itself.
  validateRegistration(*reg, model::Now());
  const createCarRequest c = registrationToCarRequest(*reg);
  EXPECT_EQ(c.make, "VW");
  EXPECT_EQ(c.vin, "WVWZZZ1KZAW000001");
  EXPECT_EQ(c.mfk_canton, "ZH");
  EXPECT_EQ(c.model_year, 1994);
  EXPECT_EQ(c.first_registration, "1994-07-03");
  EXPECT_EQ(c.drivetrain, "diesel");
  EXPECT_EQ(c.vehicle_group, "car");
  EXPECT_EQ(c.seats, 5);
  EXPECT_EQ(c.power_kw, 55.5);
  EXPECT_EQ(c.color, "rot");
  EXPECT_EQ(c.license_plate, "BE 123456");
  // The vehicle insert applies its own defaults to the rest.
  EXPECT_EQ(c.category, "");
  EXPECT_EQ(c.currency, "");
  EXPECT_EQ(c.tax_per_year, std::nullopt);
  EXPECT_EQ(c.current_km, std::nullopt);

  // With nothing but a make, the VIN stays unset and the year is 0, but the group is still car,
  // the fallback for an empty kind and body.
  VehicleRegistration bare;
  bare.Make = "VW";
  EXPECT_EQ(registrationToCarRequest(bare).vin, std::nullopt);
  EXPECT_EQ(registrationToCarRequest(bare).vehicle_group, "car");
  EXPECT_EQ(registrationToCarRequest(bare).model_year, 0);
}

}  // namespace
}  // namespace kamvoral::tco::scan
