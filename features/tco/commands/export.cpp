/*
 * Answers the CSV download of one vehicle. The handler settles the viewer's role first, then loads
 * the analysis, and formats text only when both succeeded, so an error answer never carries part
 * of a file. The builders for the text, the file name and the header value get the date as an
 * argument and keep no state, so the same input gives the same output. The header value is built
 * on the file name, so both follow one set of replacement rules.
 */
#include "features/tco/commands/export.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "features/tco/commands/csv.h"
#include "features/tco/roles.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/i18n/format.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace {

// Figures as the Formatter writes them: a sum that overflowed is "–", never "inf".
std::string F2(double v) { return i18n::Formatter::Float(2, v); }
std::string F4(double v) { return i18n::Formatter::Float(4, v); }
std::string I(std::int64_t v) { return std::to_string(v); }

// The local time of the server as "YYYY-MM-DD HH:MM:SS".
std::string LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own tm; std::localtime would share one static buffer between
  // concurrent requests.
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03. The zero padding
  // fixes the widths: ExportCarCSV takes the first ten characters as the date.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string carCSV(const CarAnalysis& a, std::string_view now_local) {
  csv::Writer w;
  w.Record({"Kamvoral Export"});
  const std::string name = csv::SafeText(a.Car.Name);
  w.Record({"Fahrzeug:", name});
  w.Record({"Export Datum:", now_local});
  w.Record({});
  w.Record({"=== ZUSAMMENFASSUNG ==="});
  w.Record({"Kaufpreis", F2(a.BuyPrice)});
  // An unsold vehicle has no such row, so every row below moves up by one; readers must go by
  // label, not by row number.
  if (a.IsSold) w.Record({"Verkaufspreis", F2(a.SellPrice)});
  w.Record({"Werkstatt Total", F2(a.WorkshopTotal)});
  w.Record({"davon Reparaturen", F2(a.WorkshopRepairTotal)});
  w.Record({"Umbau Total", F2(a.UpgradeTotal)});
  w.Record({"Steuer+Versicherung Total", F2(a.FixedCostsTotal)});
  w.Record({"Treibstoffkosten (berechnet)", F2(a.FuelCost)});
  w.Record({"Gesamtkosten", F2(a.TotalCost)});
  w.Record({});
  w.Record({"Kilometer Start", I(a.KmStart)});
  w.Record({"Kilometer Ende", I(a.KmEnd)});
  w.Record({"Gefahrene Kilometer", I(a.KmDriven)});
  w.Record({"Besitzdauer (Tage)", I(a.DaysHeld)});
  w.Record({});
  // Costs per kilometre are small, so they get four decimals: 0.0825 would lose its last digits
  // with two.
  w.Record({"Kosten pro km", F4(a.CostPerKm)});
  w.Record({"Kosten pro Tag", F2(a.CostPerDay)});
  w.Record({"Fahrzeugkosten pro km", F4(a.VehicleCostPerKm)});
  w.Record({"Fixkosten pro km", F4(a.FixedCostPerKm)});
  w.Record({"Treibstoff pro km", F4(a.FuelCostPerKm)});
  w.Record({});
  w.Record({});
  w.Record({"=== JOURNAL EINTRÄGE ==="});
  w.Record({"Datum", "Beschreibung", "Art", "Betrag (CHF)", "km", "Erstellt am"});
  for (const auto& e : a.Entries) {
    // The creation time as stored, seconds precision.
    const std::string created = model::FormatTime(e.CreatedAt).substr(0, 19);
    // These six cells must stay in the order of the column titles written above the loop.
    w.Record({model::FormatDate(e.Date), csv::SafeText(e.Description), model::KindLabel(e.Category), F2(e.Amount),
              I(e.Km), created});
  }
  return w.Str();
}

// Replaces byte by byte, so the length of the name is kept: "Mein Auto/2" on 2024-03-01 gives
// "Mein_Auto-2_journal_2024-03-01.csv". Bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string csvFileName(std::string_view car_name, std::string_view local_date) {
  std::string name;
  for (char ch : car_name) {
    // Where char is signed, the bytes of "ä" are negative and would count as control characters
    // below; the cast prevents that.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      name += '_';
    } else if (c < 0x20 || c == 0x7f || std::string_view("/\\:*?\"<>|;").find(ch) != std::string_view::npos) {
      name += '-';
    } else {
      name += ch;
    }
  }
  return fmt::format("{}_journal_{}.csv", name, local_date);
}

std::string csvContentDisposition(std::string_view car_name, std::string_view local_date) {
  const std::string file = csvFileName(car_name, local_date);
  std::string out = "attachment; filename=" + file;
  // One byte of 0x80 or above is enough to add the encoded form, which clients that know filename*
  // prefer to the plain one.
  const bool ascii = std::all_of(file.begin(), file.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) out += "; filename*=UTF-8''" + str::PercentEncode(file);
  return out;
}

void ExportHandlers::ExportCarCSV(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  std::string viewer = auth::ProfileIDFromCtx(req.ctx);
  if (viewer.empty()) viewer = "default";
  auto role = lookupCarRole(*db_, viewer, car_id);
  if (!role) {
    log::Error("failed to check car access", {{"error", role.error().message}, {"carID", car_id}, {"profileID", viewer}});
    return res.Text(500, "Failed to export");
  }
  // An empty role means no access, and it is answered before any figures are loaded.
  if (role->empty()) return res.Text(404, "Not found");
  auto a = queries_->GetCarWithAnalysis(car_id);
  if (!a) {
    if (db::IsNoRows(a.error())) return res.Text(404, "Car not found");
    log::Error("failed to get car analysis", {{"error", a.error().message}});
    return res.Text(500, "Failed to export");
  }
  // The clock is read once: two readings around midnight could put different dates in the text and
  // in the file name.
  const std::string now = LocalNow();
  // The whole file is built before anything is sent.
  std::string body = "\xEF\xBB\xBF" + carCSV(*a, now);
  const std::string today = now.substr(0, 10);
  res.headers.Set("Content-Disposition", csvContentDisposition(a->Car.Name, today));
  // The body starts with the UTF-8 byte-order mark, by which spreadsheet programs recognise the
  // encoding of the umlauts.
  res.Send(200, "text/csv; charset=utf-8", std::move(body));
  log::Info("car CSV exported", {{"carID", car_id}, {"filename", csvFileName(a->Car.Name, today)}});
}

}  // namespace kamvoral::tco
