// Times ListCarsWithAnalysis on fleets of 10, 100 and 1000 vehicles with 500 journal entries
// each, and in the same run a bare SELECT of the same rows, and checks two goals:
//   - the read with its analysis costs at most 3x the bare read of the rows;
//   - 1000 vehicles cost at most 12x what 100 vehicles cost.
// Exits with 1 when a goal is missed.
//
//   read_model_bench [--benchmark_filter=… …]
//
// Each fleet lives in its own database file in a temporary folder, built once before its first
// run: vehicles of two owners (every tenth belongs to another profile and is shared with the
// viewer), a quarter of them electric with charging sources, each with 500 entries over ten
// years (fills, workshop invoices with positions and service tags, other costs, a purchase)
// interleaved with those of nine other vehicles,
// recurring charges, service intervals, booklet records and battery readings. Every size runs
// several times, interleaved with the others, and the run with the least CPU time counts.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include <fmt/format.h>

#include "features/tco/queries.h"
#include "features/tco/rows.h"
#include "internal/base/log.h"
#include "internal/db/db.h"
#include "internal/db/testing.h"

namespace {

using namespace kamvoral;

constexpr int kEntriesPerCar = 500;
constexpr double kMaxAnalysisOverRead = 3.0;
constexpr double kMaxGrowth = 12.0;  // for ten times the vehicles
constexpr int kRepetitions = 12;
constexpr const char* kViewer = "default";

void Must(const Result<db::ExecResult>& r, std::string_view what) {
  if (!r) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), r.error().message.c_str());
    std::exit(2);
  }
}

// The fleet's rows, written in one transaction with set-based inserts.
void Populate(db::DB& db, int cars) {
  auto st = db.Tx([&](db::Conn& c) -> Status {
    Must(c.Exec("INSERT INTO profiles (id, name) VALUES ('anna', 'Anna')"), "profile");
    Must(c.Exec("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES "
                "('home', 'default', 'Zuhause', 0.22), ('work', 'anna', 'Arbeit', 0.0)"),
         "charge sources");
    Must(c.Exec("INSERT INTO settings (profile_id, key, value) VALUES ('anna', 'imputed_interest_rate', '0.04')"),
         "settings");
    Must(c.Exec(
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
             "INSERT INTO cars (id, name, make, model, model_year, drivetrain, fuel_consumption_l100km, "
             "fuel_price_per_l, consumption_kwh100km, price_per_kwh, current_km, new_price, depreciation_method, "
             "owner_profile_id, created_at, updated_at) "
             "SELECT printf('car-%04d', i), 'Fahrzeug ' || i, 'Make', 'Model', 2014 + i % 8, "
             "CASE WHEN i % 4 = 0 THEN 'elektro' ELSE 'benzin' END, 6.5, 1.85, 17, 0.3, "
             "10000 + 500 * 150, 45000, 'degressive', CASE WHEN i % 10 = 5 THEN 'anna' ELSE 'default' END, "
             "datetime('2015-01-01', '+' || i || ' hours'), datetime('2015-01-01', '+' || i || ' hours') FROM n",
             {cars}),
         "cars");
    Must(c.Exec("INSERT INTO car_shares (id, car_id, profile_id, role) "
                "SELECT 'share-' || id, id, 'default', 'viewer' FROM cars WHERE owner_profile_id = 'anna'"),
         "shares");
    // One entry a week: a purchase first, then seven fills in ten, a workshop invoice, some
    // cleaning or a fee, and tyres. Rows are written as a household writes them: the journals
    // of ten vehicles at a time interleaved in date order, so that a vehicle's entries share
    // their pages with those of nine others.
    Must(c.Exec(
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
             "INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit, "
             "distance, source_id, positions_json, service_items_json, created_at) "
             "SELECT c.id || '-' || n.i, c.id, date('2015-01-01', '+' || (n.i * 7) || ' days'), "
             "CASE WHEN n.i % 10 = 7 THEN 'Service bei Garage Muster' ELSE '' END, "
             "CASE WHEN n.i = 0 THEN 32000 WHEN n.i % 10 < 7 THEN 70 + n.i % 13 WHEN n.i % 10 = 7 THEN 640 "
             "     WHEN n.i % 10 = 8 THEN 35 ELSE 820 END, "
             "10000 + n.i * 150, "
             "CASE WHEN n.i = 0 THEN 'buy' WHEN n.i % 10 < 7 THEN (CASE WHEN c.drivetrain = 'elektro' "
             "     THEN 'electricity' ELSE 'fuel' END) WHEN n.i % 10 = 7 THEN 'werkstatt' "
             "     WHEN n.i % 10 = 8 THEN (CASE WHEN n.i % 20 = 8 THEN 'cleaning' ELSE 'fee' END) ELSE 'tires' END, "
             "CASE WHEN n.i > 0 AND n.i % 10 < 7 THEN (CASE WHEN c.drivetrain = 'elektro' THEN 38.5 ELSE 41.2 END) END, "
             "CASE WHEN n.i > 0 AND n.i % 10 < 7 THEN (CASE WHEN c.drivetrain = 'elektro' THEN 'kWh' ELSE 'L' END) END, "
             "NULL, "
             "CASE WHEN n.i > 0 AND n.i % 10 < 7 AND c.drivetrain = 'elektro' THEN "
             "     (CASE WHEN n.i % 3 = 0 THEN 'work' ELSE 'home' END) END, "
             "CASE WHEN n.i % 10 = 7 THEN '[{\"description\":\"Ölwechsel 5W-30\",\"amount\":180,\"kind\":\"werkstatt\","
             "\"catalog_items\":[\"oil_change\"]},{\"description\":\"Bremsbeläge vorne\",\"amount\":460,"
             "\"kind\":\"werkstatt\",\"catalog_items\":[\"brake_pads_front\"],\"reason\":\"wear\"}]' END, "
             "CASE WHEN n.i % 10 = 7 THEN '[{\"item\":\"oil_change\",\"reason\":\"preventive\"},"
             "{\"item\":\"brake_pads_front\",\"reason\":\"wear\"}]' "
             "     WHEN n.i % 10 = 9 THEN '[{\"item\":\"tires\",\"reason\":\"seasonal\",\"set\":\"Winter\","
             "\"dot\":\"2319\",\"tread_mm\":7.5}]' END, "
             "datetime('2015-01-01', '+' || (n.i * 7) || ' days', '+9 hours') "
             "FROM cars c, n ORDER BY CAST(substr(c.id, 5) AS INTEGER) / 10, n.i, c.id",
             {kEntriesPerCar}),
         "entries");
    Must(c.Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) "
                "SELECT 'ins-' || id, id, 'insurance', 1150, 'year', '2015-01-01' FROM cars UNION ALL "
                "SELECT 'tax-' || id, id, 'tax', 420, 'year', NULL FROM cars UNION ALL "
                "SELECT 'park-' || id, id, 'parking_fixed', 120, 'month', '2018-06-01' FROM cars"),
         "charges");
    Must(c.Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km) "
                "SELECT 'oil-' || id, id, 'oil_change', 15000, 12, 80000 FROM cars UNION ALL "
                "SELECT 'brk-' || id, id, 'brake_fluid', 0, 24, NULL FROM cars UNION ALL "
                "SELECT 'mfk-' || id, id, 'mfk', 0, 36, NULL FROM cars"),
         "intervals");
    Must(c.Exec("INSERT INTO service_records (id, car_id, date, performed_km, scheduled_km, service_type, "
                "catalog_items) "
                "SELECT 'sr1-' || id, id, '2016-01-10', 25000, 25000, 'Service', '[\"oil_change\"]' FROM cars UNION ALL "
                "SELECT 'sr2-' || id, id, '2018-01-10', 47000, 50000, 'Service', '[\"oil_change\",\"air_filter\"]' "
                "FROM cars UNION ALL "
                "SELECT 'sr3-' || id, id, '2021-02-10', 80000, 75000, 'Grosser Service', '[]' FROM cars"),
         "records");
    Must(c.Exec("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source) "
                "SELECT 'br1-' || id, id, '2019-05-01', 40000, 96.5, 'obd' FROM cars WHERE drivetrain = 'elektro' "
                "UNION ALL SELECT 'br2-' || id, id, '2023-05-01', 70000, 92, 'certificate' FROM cars "
                "WHERE drivetrain = 'elektro'"),
         "readings");
    return Ok();
  });
  if (!st) {
    std::fprintf(stderr, "populate: %s\n", st.error().message.c_str());
    std::exit(2);
  }
  // Reads come from the database file, as they do once the write-ahead log has been folded in.
  if (auto r = db.Query("PRAGMA wal_checkpoint(TRUNCATE)"); !r) {
    std::fprintf(stderr, "checkpoint: %s\n", r.error().message.c_str());
    std::exit(2);
  }
}

struct Fleet {
  db::testing::TempDir dir;
  std::shared_ptr<db::DB> db;
};

// The fleet of the given size, built on first use.
Fleet& FleetOf(int cars) {
  static std::map<int, std::unique_ptr<Fleet>> fleets;
  auto& f = fleets[cars];
  if (!f) {
    f = std::make_unique<Fleet>();
    auto db = db::Open(f->dir.File("fleet.db"));
    if (!db) {
      std::fprintf(stderr, "open: %s\n", db.error().message.c_str());
      std::exit(2);
    }
    f->db = *db;
    Populate(*f->db, cars);
  }
  return *f;
}

// The same rows the read model loads, selected plainly: the viewer's vehicles and every record
// of theirs, without mapping or analysis.
const std::vector<std::string>& BareSelects() {
  static const std::vector<std::string> selects = [] {
    const std::string visible =
        "(COALESCE(NULLIF(owner_profile_id, ''), 'default') = ? OR EXISTS (SELECT 1 FROM car_shares "
        "WHERE car_shares.car_id = cars.id AND car_shares.profile_id = ?))";
    auto of = [&](std::string_view columns, std::string_view table) {
      return fmt::format("SELECT {} FROM {} WHERE car_id IN (SELECT id FROM cars WHERE {})", columns, table, visible);
    };
    return std::vector<std::string>{
        fmt::format("SELECT {} FROM cars WHERE {}", tco::kCarColumns, visible),
        of(tco::kEntryColumns, "entries"),
        of(tco::kRecurringChargeColumns, "recurring_charges"),
        of(tco::kServiceIntervalColumns, "service_intervals"),
        of(tco::kBatteryReadingColumns, "battery_readings"),
        of(tco::kServiceRecordColumns, "service_records"),
    };
  }();
  return selects;
}

void BM_BareSelect(benchmark::State& state) {
  Fleet& fleet = FleetOf(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const auto& sql : BareSelects()) {
      auto r = fleet.db->Query(sql, {kViewer, kViewer});
      if (!r) {
        state.SkipWithError(r.error().message.c_str());
        return;
      }
      rows += r->size();
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ListCarsWithAnalysis(benchmark::State& state) {
  const int cars = static_cast<int>(state.range(0));
  Fleet& fleet = FleetOf(cars);
  tco::Queries q(fleet.db);
  for (auto _ : state) {
    auto list = q.ListCarsWithAnalysis(kViewer);
    if (!list || static_cast<int>(list->size()) != cars) {
      state.SkipWithError(list ? "wrong number of vehicles" : list.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
  }
  state.counters["vehicles"] = cars;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)
      ->ComputeStatistics("min", kamvoral::bench::Fastest)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_BareSelect)->Apply(Sizes);
BENCHMARK(BM_ListCarsWithAnalysis)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  log::SetLevel(log::Level::Warn);  // no migration lines among the figures
  kamvoral::bench::BestReporter reporter(true);
  if (int rc = kamvoral::bench::RunInterleaved(argc, argv, reporter); rc != 0) return rc;

  bool ok = true;
  std::printf("\nRead model against the bare read of its rows (limit %.0fx):\n", kMaxAnalysisOverRead);
  for (const char* size : {"10", "100", "1000"}) {
    double bare = reporter.Best(std::string("BM_BareSelect/") + size);
    double full = reporter.Best(std::string("BM_ListCarsWithAnalysis/") + size);
    if (bare <= 0 || full <= 0) continue;  // filtered out
    bool pass = full / bare <= kMaxAnalysisOverRead;
    ok = ok && pass;
    std::printf("  %5s vehicles  %9.2f ms  bare %9.2f ms (CPU)  %5.2fx%s\n", size, full, bare, full / bare,
                pass ? "  ok" : "  TOO SLOW");
  }
  double hundred = reporter.Best("BM_ListCarsWithAnalysis/100");
  double thousand = reporter.Best("BM_ListCarsWithAnalysis/1000");
  if (hundred > 0 && thousand > 0) {
    bool pass = thousand / hundred <= kMaxGrowth;
    ok = ok && pass;
    std::printf("1000 vehicles against 100 (limit %.0fx): %.2fx%s\n", kMaxGrowth, thousand / hundred,
                pass ? "  ok" : "  TOO SLOW");
  }
  return ok ? 0 : 1;
}
