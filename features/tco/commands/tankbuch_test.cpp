// The fuel-log import routes through the whole router: who may open, preview, upload and import;
// the refusals; the rows an import stores in one transaction with one event; the upload's limit
// and its parse failure shown in the dialog; and which AI key a request may use.
#include "features/tco/commands/tankbuch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/commands/commands.h"
#include "features/tco/commands/testing.h"
#include "features/tco/components/dialog.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::importBody;

// The two rows cover the odd cases: thousands grouped by an apostrophe and by a space, a price per
// litre in place of a total, and a last row with no station and no final line break.
constexpr std::string_view kLog =
    "Datum;Kilometerstand;Liter;Preis/l;Tankstelle\n01.03.2024;128'450;42.5;1.79;Shell\n02.04.2024;128 950;39.8;1.82;";


// Three kinds of caller against vehicle c1: a request without a cookie, which may edit it, the
// profile viewer with a viewer's share, and stranger with no role at all.
class TankbuchImport : public testing::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    Car("c1");
    Profile("viewer");
    Profile("stranger");
    Share("s1", "c1", "viewer", "viewer");
  }
  // Writes the stored entries as one line each with "|" between columns. quote() makes a NULL
  // distance visible as the word NULL. A failed query comes back as "<message>", so it cannot pass
  // for an empty table.
  std::string Rows() {
    auto r = DB().Query(
        "SELECT category, unit, quote(distance), CAST(quantity AS TEXT), CAST(amount AS TEXT), CAST(km AS TEXT), "
        "description, created_at FROM entries "
        "WHERE car_id = 'c1' ORDER BY date");
    if (!r) return "<" + r.error().message + ">";
    std::string out;
    for (const auto& row : *r) {
      for (size_t i = 0; i < row.size(); i++) out += (i ? "|" : "") + row.Text(i);
      out += "\n";
    }
    return out;
  }
  // Builds the multipart body by hand. The boundary XyZ has to be the same in the body and in the
  // content type, and the content must not contain it.
  testing::Reply Upload(std::string_view content, std::string cookies = "") {
    return PostStream("/api/cars/c1/entries/import/tankbuch/file",
                  "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"log.csv\"\r\n"
                  "Content-Type: text/csv\r\n\r\n" + std::string(content) + "\r\n--XyZ--\r\n",
                  std::move(cookies), "multipart/form-data; boundary=XyZ");
  }
};

TEST_F(TankbuchImport, ConfirmStoresValidRowsInOneImport) {
  auto ch = bus->Subscribe(std::stop_token(), "T");
  // Empties the channel first, so that the events counted at the end come from this import alone.
  while (ch->TryReceive()) {
  }
  auto r = Do("POST", "/api/cars/c1/entries/import/tankbuch/confirm", importBody(kLog));
  ASSERT_EQ(r.status, 204) << r.body;
  const std::string rows = Rows();
  // The amount is worked out from the price: 42.5 × 1.79 = 76.075, stored as 76.08, and 39.8 ×
  // 1.82 = 72.436, stored as 72.44. The row without a station gets the default description.
  EXPECT_THAT(rows, HasSubstr("fuel|L|NULL|42.5|76.08|128450|Shell|"));
  EXPECT_THAT(rows, HasSubstr("fuel|L|NULL|39.8|72.44|128950|Tankfüllung|"));
  auto line1 = rows.substr(0, rows.find('\n'));
  auto line2 = rows.substr(rows.find('\n') + 1);
  // line1 was cut before its line break while line2 still ends with one. It has to go before the
  // two last columns, created_at, can be compared.
  line2.pop_back();
  EXPECT_EQ(line1.substr(line1.rfind('|')), line2.substr(line2.rfind('|'))) << "one created_at";
  auto e = ch->TryReceive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "entries.imported");
  EXPECT_EQ(e->CarID, "c1");
  EXPECT_FALSE(ch->TryReceive()) << "exactly one event";
}

TEST_F(TankbuchImport, ConfirmWithSentMappingAndHeaderFlag) {
  // The browser's mapping says has_header, the request does not: the first row is data and fails.
  const std::string mapping =
      R"({"date_col":0,"odometer_col":1,"quantity_col":2,"price_per_unit_col":3,"amount_col":-1,)"
      R"("description_col":4,"distance_col":-1,"unit":"L","category":"fuel","has_header":true,"confidence":0.9})";
  auto r = Do("POST", "/api/cars/c1/entries/import/tankbuch/confirm", importBody(kLog, false, mapping));
  // Of three rows read as data the header fails and two are stored, so an invalid row does not
  // stop the valid ones.
  EXPECT_EQ(r.status, 204) << r.body;
  { const std::string all = Rows(); EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2) << all; }
}

TEST_F(TankbuchImport, Refusals) {
  // Each case names the route's ending, the body, the cookie and the expected answer. The /file
  // cases all send an empty body, which shows that access is judged first: stranger gets 404,
  // viewer 403, and only a caller who may edit gets as far as the form error. The text a;"b has a
  // quote that is never closed, which makes the table unreadable.
  struct {
    const char* route;
    std::string body;
    const char* cookie;
    int status;
    const char* reply;
  } cases[] = {
      {"/confirm", importBody("Datum;Liter\nkein;datum\nnoch;nicht\n"), "", 400, "No valid entries to import"},
      {"/confirm", importBody(""), "", 400, "No data provided"},
      {"/confirm", "{nope", "", 400, "Invalid request body"},
      {"/confirm", importBody("a;\"b\n"), "", 400, "Failed to parse: "},
      {"/confirm", importBody(kLog), "profile_id=viewer", 403, "Forbidden"},
      {"", importBody(""), "", 400, "No data provided"},
      {"", "[", "", 400, "Invalid request body"},
      {"", importBody("a;\"b\n"), "", 400, "Failed to parse: "},
      {"/modal", "", "profile_id=stranger", 404, "Not found"},
      {"", importBody(kLog), "profile_id=stranger", 404, "Not found"},
      {"/file", "", "profile_id=stranger", 404, "Not found"},
      {"/confirm", importBody(kLog), "profile_id=stranger", 404, "Not found"},
      {"/file", "", "profile_id=viewer", 403, "Forbidden"},
      {"/file", "", "", 400, "Invalid form data"},
  };
  for (const auto& c : cases) {
    auto r = Do("POST", std::string("/api/cars/c1/entries/import/tankbuch") + c.route, c.body, c.cookie);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body << " " << c.cookie;
    EXPECT_THAT(r.body, HasSubstr(c.reply)) << c.route << " " << c.body;
  }
  // Checked once after all cases, so a row stored by any one of them would show here.
  EXPECT_EQ(Rows(), "") << "no refusal stores anything";
}

TEST_F(TankbuchImport, ModalAndPreviewStreams) {
  // The owner's side and a viewer must get the same dialog and preview, although a viewer may not
  // import.
  for (const char* cookie : {"", "profile_id=viewer"}) {
    auto m = PostStream("/api/cars/c1/entries/import/tankbuch/modal", "", cookie);
    ASSERT_EQ(m.status, 200) << cookie;
    EXPECT_THAT(m.body, HasSubstr("data: selector body\ndata: mode prepend\n"));
    EXPECT_THAT(m.body, HasSubstr("id=\"tankbuch-modal\""));
    // The signals stand in an HTML attribute, so their quotes arrive as &#34;.
    EXPECT_THAT(m.body, HasSubstr("{&#34;csv&#34;: &#34;&#34;, &#34;skip_header&#34;: true, &#34;tbmap&#34;: null}"));
    auto p = PostStream("/api/cars/c1/entries/import/tankbuch", importBody(kLog), cookie);
    ASSERT_EQ(p.status, 200) << cookie;
    EXPECT_THAT(p.body, HasSubstr("id=\"tankbuch-preview\""));
    // The dialog is prepended to the body, whereas the preview is sent with default patch options
    // and so names no selector.
    EXPECT_THAT(p.body, Not(HasSubstr("data: selector")));
    // The mapping that the browser is to send back: -1 marks a column that was not found, here the
    // total amount and the distance.
    EXPECT_THAT(p.body, HasSubstr("{&#34;date_col&#34;:0,&#34;odometer_col&#34;:1,&#34;quantity_col&#34;:2,"
                                  "&#34;price_per_unit_col&#34;:3,&#34;amount_col&#34;:-1,"
                                  "&#34;description_col&#34;:4,&#34;distance_col&#34;:-1,&#34;unit&#34;:"
                                  "&#34;L&#34;,&#34;category&#34;:&#34;fuel&#34;,&#34;has_header&#34;:true,"));
    EXPECT_THAT(p.body, HasSubstr("Spalten per Stichwort erkannt (ohne KI)"));
    EXPECT_THAT(p.body, HasSubstr("ocr-confidence--medium"));
    EXPECT_THAT(p.body, HasSubstr("2 von 2 Zeilen erkannt"));
  }
  // Unticked, the header row is validated as data and fails.
  auto p = PostStream("/api/cars/c1/entries/import/tankbuch", importBody(kLog, false));
  // With the header counted as data the total rises from 2 to 3, while the valid rows stay at 2.
  EXPECT_THAT(p.body, HasSubstr("2 von 3 Zeilen erkannt"));
  EXPECT_THAT(p.body, HasSubstr("&#34;has_header&#34;:false"));
  auto ev = PostStream("/api/cars/c1/entries/import/tankbuch",
               importBody("Datum;km;kWh;Betrag\n01.03.2024;1000;40;12.00\n"));
  // This table has a total amount and is rated high, where the log above, with only a price per
  // litre, was rated medium.
  EXPECT_THAT(ev.body, HasSubstr("ocr-confidence--high"));
}

TEST_F(TankbuchImport, UploadOpensTheFileDialog) {
  auto ok = Upload(kLog);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_THAT(ok.body, HasSubstr("data: mode prepend"));
  EXPECT_THAT(ok.body, HasSubstr("&#34;csv&#34;: &#34;Datum;Kilometerstand;"));
  EXPECT_THAT(ok.body, HasSubstr("2 Einträge importieren"));
  EXPECT_EQ(Rows(), "") << "an upload stores nothing";

  auto bad = Upload("a;\"b\n");
  EXPECT_THAT(bad.body, HasSubstr("<li>Datei konnte nicht gelesen werden: "));
  // With no valid row the dialog must not offer the import, so the confirm route is absent from
  // it.
  EXPECT_THAT(bad.body, Not(HasSubstr("/confirm")));
  EXPECT_THAT(bad.body, HasSubstr("&#34;tbmap&#34;: null}"));
  EXPECT_THAT(bad.body, HasSubstr("0 von 0 Zeilen erkannt"));

  // One byte over the file limit but, with the form around it, still within the 64 KiB of room in
  // the body limit. The refusal therefore comes from the handler's own size check.
  std::string big(kTankbuchMaxFileBytes + 1, 'x');
  auto huge = Upload(big);
  EXPECT_THAT(huge.body, HasSubstr("<li>Datei konnte nicht gelesen werden: Datei überschreitet 5 MB</li>"));
  EXPECT_THAT(huge.body, Not(HasSubstr("/confirm")));
  // Text that is no fuel log still opens the dialog: problems with the content do not change the
  // status.
  EXPECT_EQ(Upload("x").status, 200);

  // Each of the two invalid bytes becomes one U+FFFD, because the signal is JSON and must be valid
  // UTF-8.
  auto invalid = Upload("Datum;Liter\n\xff\xfe;1\n");
  EXPECT_THAT(invalid.body, HasSubstr("Datum;Liter\\n\xEF\xBF\xBD\xEF\xBF\xBD;1")) << "invalid bytes replaced in the csv signal";
}

// A fuel log holds 10000 rows below its header on every route: the preview, the import and the
// upload take them and refuse one more; the upload says so in its dialog, in the page's language.
TEST_F(TankbuchImport, TableOfAtMostTenThousandRows) {
  // The header line comes on top of the rows asked for, so log(10'000) has 10001 lines and must
  // still be taken.
  const auto log = [](size_t rows) {
    std::string t = "Datum;Kilometerstand;Liter;Preis/l;Tankstelle\n";
    for (size_t i = 0; i < rows; i++) t += "01.03.2024;128450;42.5;1.79;Tankstelle am Bahnhof\n";
    return t;
  };
  const std::string taken = log(10'000), refused = log(10'001);
  struct {
    const char* route;
    int status;
  } cases[] = {{"", 200}, {"/confirm", 204}};
  // The order counts: the preview stores nothing, and each route is refused before it is given a
  // table it accepts, so Rows() is still empty at both checks.
  for (const auto& c : cases) {
    const std::string url = std::string("/api/cars/c1/entries/import/tankbuch") + c.route;
    auto no = Do("POST", url, importBody(refused));
    EXPECT_EQ(no.status, 400) << c.route;
    EXPECT_EQ(no.body, "Table has more than 10000 rows\n") << c.route;
    // The body is passed with its final line break, and the message must be recognised all the
    // same.
    EXPECT_EQ(components::RefusalMessageID(no.status, no.body), "common.refusal.too_many_rows");
    EXPECT_EQ(Rows(), "") << c.route;
    auto yes = Do("POST", url, importBody(taken));
    EXPECT_EQ(yes.status, c.status) << c.route << " " << yes.body.substr(0, 200);
  }
  // Only the confirm route has stored anything, so the count is exactly one table.
  EXPECT_EQ(DB().QueryRow("SELECT count(*) FROM entries")->Int(0), 10'000);

  EXPECT_THAT(Upload(taken).body, HasSubstr("10000 Einträge importieren"));
  auto no = Upload(refused);
  // The upload reports the refusal inside its dialog, so the status is 200 where the other two
  // routes answer 400.
  EXPECT_EQ(no.status, 200);
  EXPECT_THAT(no.body, HasSubstr("<li>Die Tabelle hat mehr als 10&#39;000 Zeilen. Bitte in Teilen von höchstens "
                                 "10&#39;000 Zeilen importieren.</li>"));
  EXPECT_THAT(no.body, Not(HasSubstr("/confirm")));
  // The same upload is repeated after the profile's language changes, which shows that the text is
  // looked up for each request.
  Setting("default", "locale", "en");
  auto en = Upload(refused);
  EXPECT_THAT(en.body, HasSubstr("<li>The table has more than 10,000 rows."));
}

TEST_F(TankbuchImport, APIKeyFollowsTheSwitches) {
  // A bare request without a profile is served from the settings of the profile default.
  http::Request req;
  EXPECT_EQ(apiKeyForRequest(Handle(), req), "") << "no key stored";
  ASSERT_TRUE(settings::New(Handle(), "default").Set("ocr_api_key", "sk-test"));
  // Neither switch has been stored yet, so an unset switch counts as on.
  EXPECT_EQ(apiKeyForRequest(Handle(), req), "sk-test");
  // Each switch is turned off alone and then back on, so every round shows that one switch is
  // enough to withhold the key.
  for (const char* key : {"ai_enabled", "ai_tankbuch"}) {
    Setting("default", key, "false");
    EXPECT_EQ(apiKeyForRequest(Handle(), req), "") << key;
    Setting("default", key, "true");
  }
  // A journal table without header flag or key is mapped by position.
  Setting("default", "ai_tankbuch", "false");
  const import::Records rows = {{"Datum", "Beschreibung", "Betrag"}};
  // The first row looks like a header, but without the flag its words are ignored and only the
  // number of cells counts. With the flag the same rows are mapped by those words.
  EXPECT_EQ(detectGenericMapping(Handle(), req, rows, false, 3), import::positionalMapping(3));
  EXPECT_EQ(detectGenericMapping(Handle(), req, rows, true, 3), import::AutoDetectColumns(rows[0]));
}

}  // namespace
}  // namespace kamvoral::tco
