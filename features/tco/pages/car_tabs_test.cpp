/*
 * Pins down the exact text, order and status that the vehicle tabs show, by passing hand-built
 * records to the view-model functions and comparing what they return. Small helpers make the
 * entries, gaps and battery readings; tables of cases then run one function across its boundaries
 * and print the case name or the input on failure. The test context chooses the language and with
 * it the digit grouping of the expected text. No whole panel is rendered, so a failure points at
 * the one function under test.
 */
#include "features/tco/pages/car_tabs.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/pages/drop_zone.h"
#include "internal/ai/provider.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

model::Date D(int y, int m, int d) { return model::Date::FromCivil(y, m, d); }

// The category is free despite the helper's name: the default makes a fuel fill, while "werkstatt"
// makes an entry that the energy rows have to leave out.
model::Entry Fill(std::string id, model::Date date, std::string category = "fuel") {
  model::Entry e;
  e.ID = std::move(id);
  e.Date = date;
  e.Category = std::move(category);
  return e;
}

// The start lies 30 days before the end, so sorting by the wrong date would show: the gap ending
// on 1 February starts on 2 January and would then come before f1 of 10 January.
model::EnergyGap Gap(model::Date to) {
  model::EnergyGap g;
  g.FromDate = to.AddDays(-30);
  g.ToDate = to;
  g.Km = 500;
  return g;
}

// The earliest gap sits in the second stream, so the gaps of both streams must be merged before
// sorting. The workshop entry w drops out, and f2 and f3 of the same day keep their entry order
// because the sort is stable.
TEST(EnergyRows, FillsAndGapsByDateAGapBeforeAFillOfTheSameDay) {
  CarAnalysis a;
  a.Entries = {Fill("f1", D(2024, 1, 10)), Fill("w", D(2024, 1, 12), "werkstatt"), Fill("f2", D(2024, 2, 1)),
               Fill("f3", D(2024, 2, 1), "electricity"), Fill("f4", D(2024, 3, 1))};
  a.EnergyStreams.resize(2);
  a.EnergyStreams[0].Gaps = {Gap(D(2024, 2, 1)), Gap(D(2024, 2, 15))};
  a.EnergyStreams[1].Gaps = {Gap(D(2024, 1, 5))};
  std::vector<std::string> order;
  for (const auto& r : EnergyRows(a)) {
    order.push_back(r.Kind == EnergyRowKind::Gap ? "gap " + model::FormatDate(r.Gap.ToDate.UTCDate()) : r.Fill.ID);
  }
  EXPECT_THAT(order, ElementsAre("gap 2024-01-05", "f1", "gap 2024-02-01", "f2", "f3", "gap 2024-02-15", "f4"));
}

// Without a km argument the reading has no odometer value, and the trend then has no part per
// distance. The shared default source keeps the readings of a case in one series.
model::BatteryReading Reading(model::Date d, double soh, std::optional<std::int64_t> km = std::nullopt,
                              std::string source = "dashboard", std::string id = "r") {
  model::BatteryReading r;
  r.ID = std::move(id);
  r.Date = d;
  r.SohPct = soh;
  r.Km = km;
  r.Source = std::move(source);
  return r;
}

// The height follows y = 4 + (100 - soh) / (100 - floor) * 36. With the floor at 70, 95 % gives 4
// + 5 / 30 * 36 = 10.0 and 91 % gives 14.8; a lowest reading of 65 becomes the floor itself and
// lands on 40.0. Two readings of one day have no time span to divide by, so both stay at x 4.0.
TEST(BuildSpark, GeometryOfTheReadings) {
  struct Case {
    const char* name;
    std::vector<model::BatteryReading> rs;
    bool show;
    std::string points;
    std::string floor;
  };
  const std::vector<Case> cases = {
      {"two years", {Reading(D(2022, 1, 1), 95), Reading(D(2024, 1, 1), 91)}, true, "4.0,10.0 236.0,14.8", "40.0"},
      {"one reading", {Reading(D(2022, 1, 1), 95)}, false, "", ""},
      {"same day", {Reading(D(2022, 1, 1), 95), Reading(D(2022, 1, 1), 94)}, true, "4.0,10.0 4.0,11.2", "40.0"},
      {"floor below 70", {Reading(D(2022, 1, 1), 100), Reading(D(2023, 1, 1), 65)}, true, "4.0,4.0 236.0,40.0",
       "40.0"},
  };
  for (const auto& c : cases) {
    const SohSpark s = buildSpark(c.rs);
    EXPECT_EQ(s.Show, c.show) << c.name;
    EXPECT_EQ(s.Points, c.points) << c.name;
    EXPECT_EQ(s.FloorY, c.floor) << c.name;
    if (c.show) {
      EXPECT_EQ(s.ViewBox, "0 0 240 44");
      EXPECT_EQ(s.Width, 240);
      // Readings that share an x still get a dot each, as the same-day case shows.
      EXPECT_EQ(s.Dots.size(), c.rs.size());
    } else {
      EXPECT_TRUE(s.Dots.empty());
      EXPECT_EQ(s.Width, 0);
    }
  }
}

TEST(BuildBatteryView, LatestTrendAndRows) {
  struct Case {
    const char* name;
    std::vector<model::BatteryReading> rs;
    std::string latest;
    std::string trend;  // empty: no trend
    bool chart;
  };
  const std::vector<Case> cases = {
      {"per year",
       {Reading(D(2022, 1, 1), 95), Reading(D(2024, 1, 1), 91)},
       "91.0 % · Bordcomputer · 01.01.2024",
       "-2.0 %/Jahr (Bordcomputer)",
       true},
      {"per year and km",
       {Reading(D(2022, 1, 1), 95, 10000), Reading(D(2024, 1, 1), 91, 40000)},
       "91.0 % · Bordcomputer · 01.01.2024",
       "-2.0 %/Jahr · -1.3 % / 10'000 km (Bordcomputer)",
       true},
      {"same day, km only",
       {Reading(D(2024, 1, 1), 95, 10000), Reading(D(2024, 1, 1), 94, 20000)},
       "94.0 % · Bordcomputer · 01.01.2024",
       "-1.0 % / 10'000 km (Bordcomputer)",
       true},
      {"rising, odometer back",
       {Reading(D(2022, 1, 1), 90, 20000), Reading(D(2024, 1, 1), 91, 10000)},
       "91.0 % · Bordcomputer · 01.01.2024",
       "+0.5 %/Jahr (Bordcomputer)",
       true},
      {"latest of another source",
       {Reading(D(2022, 1, 1), 95), Reading(D(2023, 1, 1), 93), Reading(D(2024, 1, 1), 90, 5000, "obd")},
       "90.0 % · OBD-Auslesung · 01.01.2024",
       "",
       false},
  };
  auto ctx = ui::testing::Ctx("de");
  for (const auto& c : cases) {
    CarAnalysis a;
    a.BatteryReadings = c.rs;
    const auto [v, any] = BuildBatteryView(ctx, a);
    ASSERT_TRUE(any) << c.name;
    EXPECT_EQ(v.Latest, c.latest) << c.name;
    EXPECT_EQ(v.HasTrend, !c.trend.empty()) << c.name;
    EXPECT_EQ(v.Trend, c.trend) << c.name;
    EXPECT_EQ(v.Sparkline.Show, c.chart) << c.name;
    // The rows hold the readings of all sources even where trend and chart use one: the last case
    // lists three rows, although its single OBD reading allows neither trend nor chart.
    EXPECT_EQ(v.Rows.size(), c.rs.size()) << c.name;
  }
  CarAnalysis none;
  EXPECT_FALSE(BuildBatteryView(ctx, none).second);
}

// The 2023 reading stands last in the input and must also be last in the result, so merely
// reversing the list would fail here. The sort has to go by date first and settle the shared date
// of a and b afterwards.
TEST(BuildBatteryView, RowsNewestFirstSameDateByCreationAndInTheLocale) {
  CarAnalysis a;
  a.BatteryReadings = {Reading(D(2024, 5, 3), 91.5, 123456, "dashboard", "a"),
                       Reading(D(2024, 5, 3), 90.0, std::nullopt, "certificate", "b"),
                       Reading(D(2023, 1, 1), 96, 1000, "obd", "c")};
  const auto [de, any] = BuildBatteryView(ui::testing::Ctx("de"), a);
  ASSERT_EQ(de.Rows.size(), 3u);
  EXPECT_EQ(de.Rows[0].ID, "b");  // created after a on the same day, so the latest
  EXPECT_EQ(de.Latest, "90.0 % · Zertifikat · 03.05.2024");
  EXPECT_EQ(de.Rows[0].KmText, "—");
  EXPECT_EQ(de.Rows[1].KmText, "123'456 km");
  EXPECT_EQ(de.Rows[1].SohText, "91.5 %");
  EXPECT_EQ(de.Rows[2].ID, "c");
  // The same readings in English change the digit grouping and the date order, so neither may be
  // fixed in the view.
  const auto [en, _] = BuildBatteryView(ui::testing::Ctx("en"), a);
  EXPECT_EQ(en.Rows[1].KmText, "123,456 km");
  EXPECT_EQ(en.Rows[1].DateText, "2024-05-03");
}

// The expressions run in the browser, so they are compared character by character. Leaving counts
// only when the pointer goes to something outside the element; without the contains check, moving
// onto a child would already hide the overlay.
TEST(DropZone, ExpressionsOfBothFamilies) {
  EXPECT_EQ(journalDragSignals("C1"), "{\"journalDrag_C1\":false}");
  EXPECT_EQ(journalDragSet("C1", "true"), "$journalDrag_C1 = true");
  EXPECT_EQ(journalDragLeave("C1"), "if (!el.contains(evt.relatedTarget)) $journalDrag_C1 = false");
  EXPECT_EQ(energyDragSignals("C1"), "{\"energyDrag_C1\":false}");
  EXPECT_EQ(energyDragSet("C1", "false"), "$energyDrag_C1 = false");
  EXPECT_EQ(energyDragLeave("C1"), "if (!el.contains(evt.relatedTarget)) $energyDrag_C1 = false");
  EXPECT_EQ(intakeDrop("C1", "booklet"), "$journalDrag_C1 = false; __intakeStart('C1', 'booklet', evt.dataTransfer, $tabId)");
  // The overlay is hidden before the file check, so a drop without files, such as dragged text,
  // closes it too. A file input accepts only a file list, which is why a DataTransfer is filled
  // with the first file and its list assigned; the post then sends the form that holds the input.
  EXPECT_EQ(tankbuchFileDrop("C1"),
            "$energyDrag_C1 = false; if (evt.dataTransfer.files.length) { const dt = new DataTransfer(); "
            "dt.items.add(evt.dataTransfer.files[0]); document.getElementById('tankbuch-file-input-C1').files = "
            "dt.files; @post('/api/cars/C1/entries/import/tankbuch/file', {contentType: 'form', selector: "
            "'#tankbuch-file-form-C1'}) }");
}

// Replacement works byte by byte, which is why "ü", two bytes in UTF-8, becomes two underscores.
// Letters, digits and underscores pass through unchanged.
TEST(DropZone, SignalNamesStayPlainForAnyCarId) {
  // A sample or restored vehicle may have an id such as "9-5"; in a signal name the dash would
  // turn the assignment into a subtraction the browser refuses to compile.
  for (const auto& [id, want] : std::vector<std::pair<std::string, std::string>>{
           {"C1", "C1"}, {"9-5", "9_5"}, {"a.b c", "a_b_c"}, {"ü", "__"}, {"x_y", "x_y"}}) {
    EXPECT_EQ(signalCarId(id), want) << id;
    EXPECT_EQ(journalDragSet(id, "true"), "$journalDrag_" + want + " = true") << id;
    EXPECT_EQ(energyDragSignals(id), "{\"energyDrag_" + want + "\":false}") << id;
  }
}

// The switched-off state wins even with a key and five scans left, and a missing key wins over the
// remaining count. A count of 0 still shows the drop targets and takes the plural form; just 1
// takes the singular.
TEST(DropZone, OverlayFollowsTheAIState) {
  struct Case {
    const char* name;
    ai::State st;
    std::string want;
    bool targets;
  };
  const std::vector<Case> cases = {
      {"on with key", {true, true, {}, 0}, "<span>0 Scans übrig</span>", true},
      {"one scan", {true, true, {}, 1}, "<span>1 Scan übrig</span>", true},
      {"no key", {true, false, {}, 5}, "<span>Kein API-Schlüssel — in den Einstellungen hinterlegen</span>", false},
      {"off", {false, true, {}, 5}, "KI deaktiviert.", false},
  };
  auto ctx = ui::testing::Ctx("de");
  for (const auto& c : cases) {
    html::Writer w;
    // The targets are written by a callback, so the overlay can leave them out when scanning is
    // unavailable.
    dropOverlay(w, ctx, "C1", c.st, [&](html::Writer& w) { dzTargetInvoice(w, ctx, "C1"); });
    const std::string out = w.Take();
    EXPECT_THAT(out, HasSubstr("<div class=\"journal-dropzone\" data-show=\"$journalDrag_C1\" aria-hidden=\"true\">"))
        << c.name;
    EXPECT_THAT(out, HasSubstr(c.want)) << c.name;
    EXPECT_EQ(out.find("dz-target") != std::string::npos, c.targets) << c.name;
    // The disabled notice and the targets exclude each other: exactly one of them appears in each
    // case.
    EXPECT_EQ(out.find("journal-dropzone__disabled") == std::string::npos, c.targets) << c.name;
  }
}

// The text rounds to whole years, halves upwards, while the status looks at the unrounded months.
// At 59.9 months the text already says 5 years but the status is still ok; at 60 the text is the
// same and the status becomes soon. A set from before 2000 is overdue whatever its months, here
// 20.
TEST(TyreAgeDisplay, TextAndStatusByExactMonths) {
  struct Case {
    double months;
    bool dot;
    bool pre2000;
    std::string text;
    std::string status;
  };
  const std::vector<Case> cases = {
      {11.9, true, false, "< 1 J.", "ok"},        {18, true, false, "2 J.", "ok"},
      {30, true, false, "3 J.", "ok"},            {59.9, true, false, "5 J.", "ok"},
      {60, true, false, "5 J.", "soon"},          {72, true, false, "6 J.", "overdue"},
      {36, false, false, "3 J. (ab Kauf)", "ok"}, {20, true, true, "vor 2000", "overdue"},
  };
  auto ctx = ui::testing::Ctx("de");
  const model::Date age = D(2010, 1, 1);
  for (const auto& c : cases) {
    model::TyreSet s;
    s.HasAge = true;
    s.AgeDate = age;
    s.AgeFromDOT = c.dot;
    s.AgePreTwoK = c.pre2000;
    // One second past the age, so that the months do not fall a rounding error short of it.
    const model::Time now =
        model::Time(age) + std::chrono::microseconds(std::llround(c.months * 30.44 * 86400e6) + 1'000'000);
    const auto [text, status] = tyreAgeDisplay(ctx, now, s);
    EXPECT_EQ(text, c.text) << c.months;
    EXPECT_EQ(status, c.status) << c.months;
  }
  // A set without an age returns before the clock is used, so the real time can be passed without
  // making the test depend on the day it runs.
  EXPECT_EQ(tyreAgeDisplay(ctx, model::Now(), model::TyreSet{}), (std::pair<std::string, std::string>{"—", "unknown"}));
}

// One set is filled step by step, so each expectation adds a single condition and relies on the
// fields set above it. The remaining distance needs both a projection and a known wear rate.
TEST(TyreTreadDisplay, DepthAndRemainingDistance) {
  model::TyreSet s;
  auto ctx = ui::testing::Ctx("de");
  EXPECT_EQ(tyreTreadDisplay(ctx, s), "—");
  s.LastTreadMm = 6;
  EXPECT_EQ(tyreTreadDisplay(ctx, s), "6.0 mm");
  s.ProjectedRemainingKm = 12000;
  EXPECT_EQ(tyreTreadDisplay(ctx, s), "6.0 mm");  // wear rate not known
  s.WearKnown = true;
  s.LastTreadMm = 4.5;
  EXPECT_EQ(tyreTreadDisplay(ctx, s), "4.5 mm · noch ~12'000 km");
}

// The verdicts are tried in the order flags, gaps, late stamps, complete. The first case sets the
// first three at once and must report the flags; a record with none of the four still has status
// ok, but with a text that withholds judgement.
TEST(BookletAuditSummary, FirstMatchingVerdictWins) {
  struct Case {
    const char* name;
    int flags, gaps, late;
    bool complete;
    std::string status, text;
  };
  const std::vector<Case> cases = {
      {"flags and gaps", 1, 1, 1, false, "overdue", "Unstimmigkeit im Kilometerstand"},
      {"gaps and late", 0, 1, 2, false, "soon", "Mögliche Wartungslücke"},
      {"late", 0, 0, 2, false, "soon", "2 Service verspätet gestempelt"},
      {"complete", 0, 0, 0, true, "ok", "Lückenlos wirkend"},
      {"too few", 0, 0, 0, false, "ok", "Zu wenige Einträge für eine Beurteilung"},
  };
  // The English context groups digits as 10,000, while the wording of the audit stays German.
  auto ctx = ui::testing::Ctx("en");
  for (const auto& c : cases) {
    CarAnalysis a;
    model::BookletAudit au;
    au.Count = 1;
    au.FirstDate = D(2012, 1, 1);
    au.LastDate = D(2016, 6, 1);
    au.FirstKm = 10000;
    au.LastKm = 30000;
    au.Flags.assign(c.flags, "Kilometerstand sinkt");
    // The gap carries its own years and distance, and the text prints these: 4.416 is shown as
    // 4.4, and 20000 matches the step from 10000 to 30000 km.
    for (int i = 0; i < c.gaps; ++i) au.Gaps.push_back({D(2012, 1, 1), D(2016, 6, 1), 10000, 30000, 4.416, 20000});
    au.LateCount = c.late;
    au.Complete = c.complete;
    a.BookletAudit = au;
    const auto v = BookletAuditSummary(ctx, a);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->Status, c.status) << c.name;
    EXPECT_EQ(v->StatusText, c.text) << c.name;
    EXPECT_EQ(v->Summary, "1 Einträge · 2012–2016 · 10,000–30,000 km") << c.name;
    if (c.gaps) {
      EXPECT_THAT(v->Gaps, ElementsAre("01.2012 → 06.2016: 20,000 km über 4.4 Jahre ohne Eintrag"));
    }
  }
  EXPECT_FALSE(BookletAuditSummary(ctx, CarAnalysis{}));
}

// Lateness is the performed reading minus the scheduled one, and it is reported above 10,000 km:
// 40001 - 30000 = 10001 gives the marker. The date keeps its German form in the English context,
// while the digit grouping follows the language.
TEST(BookletHistoryRows, DatesReadingsAndTheLateMarker) {
  CarAnalysis a;
  model::ServiceRecord r;
  r.ID = "s1";
  r.Date = D(2019, 3, 7);
  r.PerformedKm = 40001;
  r.ScheduledKm = 30000;
  r.CatalogItems = {"oil", "brake_fluid"};
  r.Vendor = "Garage Muster";
  a.ServiceRecords.push_back(r);
  // The record is reused, so s2 and s3 inherit the date, schedule, items and vendor of s1 and
  // differ in the performed reading alone.
  r.ID = "s2";
  r.PerformedKm = 40000;  // exactly 10'000 after the schedule: not late
  a.ServiceRecords.push_back(r);
  r.ID = "s3";
  r.PerformedKm.reset();
  a.ServiceRecords.push_back(r);
  const auto rows = BookletHistoryRows(ui::testing::Ctx("en"), a);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Date, "07.03.2019");
  EXPECT_EQ(rows[0].Km, "40,001 km");
  EXPECT_EQ(rows[0].Late, "+10,001 km spät");
  EXPECT_EQ(rows[1].Late, "");
  EXPECT_EQ(rows[2].Km, "—");
  EXPECT_THAT(rows[0].Items, HasSubstr(", "));
}

}  // namespace
}  // namespace kamvoral::tco::pages
