// The tab panels of a vehicle's page other than the overview: the journal, the energy fills,
// the recurring charges, the maintenance plan with the tyre sets, the service booklet and the
// traction battery; with the view models they draw from. Every panel is one <section> that the
// page frame writes under the tab bar; the buttons post to /api routes and the visible change
// comes back over the live channel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/date.h"
#include "internal/model/records.h"
#include "internal/model/tyres.h"

namespace kamvoral::tco::pages {

// Journal: every entry that is not an energy fill (stored category neither fuel nor
// electricity), in the analysis' order.
std::vector<model::Entry> JournalEntries(const CarAnalysis& a);
Status carJournalPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);

// Energy: the fills (stored category fuel or electricity), in the analysis' order.
std::vector<model::Entry> EnergyFills(const CarAnalysis& a);

enum class EnergyRowKind { Fill = 0, Gap = 1 };
struct EnergyRowItem {
  EnergyRowKind Kind = EnergyRowKind::Fill;
  model::Entry Fill;
  model::EnergyGap Gap;
};
// The fills, then the gaps of every stream, stably sorted by date (a gap by its end); a gap sorts
// before a fill of the same instant.
std::vector<EnergyRowItem> EnergyRows(const CarAnalysis& a);
Status carEnergiePanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);
// The fuel-log overlay of the energy tab, with its one CSV target.
void tankbuchDropOverlay(html::Writer& w, const http::Context& ctx, std::string_view car_id);
// Hide the overlay; when files were dropped, put the first into the hidden fuel-log input and post it.
std::string tankbuchFileDrop(std::string_view car_id);

// Fixed costs: the charges with their amounts per year and the sum of those in force today.
Status carFixkostenPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);

// Battery.
struct BatteryReadingRow {
  std::string ID;
  std::string DateText;
  std::string KmText;
  std::string SohText;
  std::string SourceLabel;
  std::string Note;
};
struct SparkDot {
  std::string CX;
  std::string CY;
};
// The state-of-health line in a 240 × 44 drawing: 100 % at y 4, the floor (70 %, or the lowest
// reading when lower) at y 40, the first reading at x 4 and the last at x 236.
struct SohSpark {
  bool Show = false;
  std::string ViewBox;
  std::string Points;
  std::vector<SparkDot> Dots;
  std::string FloorY;
  int Width = 0;
};
struct BatteryView {
  std::vector<BatteryReadingRow> Rows;  // newest first
  std::string Latest;
  bool HasTrend = false;
  std::string Trend;
  SohSpark Sparkline;
};
// The view of the readings; false (and an empty view) without any reading. Trend and chart use
// only the readings of the latest reading's source.
std::pair<BatteryView, bool> BuildBatteryView(const http::Context& ctx, const CarAnalysis& a);
// Readings in ascending date order; no chart below two.
SohSpark buildSpark(const std::vector<model::BatteryReading>& readings);
Status carBatteriePanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);

// Maintenance.
Status carWartungPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);

struct TyreSetRow {
  std::string Label;
  bool Active = false;
  std::string StatusLabel;
  std::string AgeText;
  std::string AgeStatus;  // overdue, soon, ok or unknown
  std::string KmText;
  std::string TreadText;
};
// The rows of the tyre sets and whether the card shows at all (two sets, or a recorded swap).
std::pair<std::vector<TyreSetRow>, bool> CarTyreSets(const http::Context& ctx, const CarAnalysis& a,
                                                     model::Time now);
// "< 1 J.", "3 J.", "3 J. (ab Kauf)", "vor 2000" or "—", with the status of the age.
std::pair<std::string, std::string> tyreAgeDisplay(const http::Context& ctx, model::Time now,
                                                   const model::TyreSet& set);
// "6.0 mm", "4.5 mm · noch ~12'000 km" or "—".
std::string tyreTreadDisplay(const http::Context& ctx, const model::TyreSet& set);
void tyreSetsCard(html::Writer& w, const http::Context& ctx, const CarAnalysis& a, model::Time now);

// Service booklet.
struct BookletRecordRow {
  std::string Date;
  std::string Km;
  std::string Type;
  std::string Items;
  std::string Vendor;
  std::string Late;
  std::string RecordID;
  bool HasScan = false;
};
struct BookletAuditView {
  std::string Summary;
  std::string Status;
  std::string StatusText;
  std::vector<std::string> Gaps;
  std::vector<std::string> Flags;
};
std::vector<BookletRecordRow> BookletHistoryRows(const http::Context& ctx, const CarAnalysis& a);
// Absent when the vehicle has no service record.
std::optional<BookletAuditView> BookletAuditSummary(const http::Context& ctx, const CarAnalysis& a);
void carBookletSection(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);
Status carServiceheftPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);

}  // namespace kamvoral::tco::pages
