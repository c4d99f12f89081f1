// Times the tyre-set replay and the service-booklet audit on one vehicle with 1,000 and with
// 10,000 records and checks that both grow linearly: ten times the records may cost at most
// twelve times the time. Exits with 1 when a ratio is above that.
//
//   model_bench [--benchmark_filter=… …]
//
// Every size works on the same amount of memory, 100,000 records, more than the caches hold:
// the 1,000-record runs cycle through 100 different vehicles and the 10,000-record runs
// through 10, so that a small vehicle does not win merely by staying in the CPU's cache while
// a large one has to come from memory. Each size runs 15 times, interleaved with the other
// benchmarks, and the fastest run counts, which keeps other load on the machine out of the
// ratio.
//
// The "sorted" inputs come in date order, as the analysis hands over its entries; the
// "shuffled" ones show the cost when a caller passes them unordered (reported, not checked).
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"

#include "internal/model/booklet.h"
#include "internal/model/tyres.h"

namespace {

using namespace kamvoral::model;

constexpr double kMaxRatio = 12.0;
constexpr int kRecordsInMemory = 100000;  // per size: more than the caches hold
constexpr int kRepetitions = 15;
const char* const kLabels[] = {"Sommer", "Winter", "Ganzjahr Michelin", "Winter Alu"};

// A vehicle whose every entry carries a tyre tag: purchases with DOT code and tread depth,
// and seasonal swaps between four sets, a few entries a day apart, odometer rising.
std::vector<Entry> TyreJournal(int n, bool shuffled, unsigned seed) {
  std::vector<Entry> out;
  out.reserve(n);
  Date day = Date::FromCivil(1990, 1, 1);
  std::int64_t km = 1000;
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 0) day = day.AddDays(1);
    km += 37;
    Entry e;
    e.ID = "entry-" + std::to_string(i);
    e.CarID = "car-1";
    e.Date = day;
    e.Category = "werkstatt";
    e.Description = "Reifenservice Garage Muster AG";
    e.Amount = 120;
    e.Km = km;
    e.CreatedAt = Time(day) + std::chrono::seconds(i);
    std::string label = kLabels[(i / 2) % 4];
    if (i % 2 == 0) {
      e.ServiceItems.push_back({.Item = "tires", .Set = label, .DOT = "DOT 2318", .TreadMm = 8.0 - (i % 50) * 0.1});
    } else {
      e.ServiceItems.push_back({.Item = "seasonal_swap", .Mounted = label});
    }
    e.ServiceItems.push_back({.Item = "tire_balancing"});
    out.push_back(std::move(e));
  }
  if (shuffled) std::shuffle(out.begin(), out.end(), std::mt19937(seed));
  return out;
}

// A booklet with regular visits, some late, a few odometer slips and gaps.
std::vector<ServiceRecord> Booklet(int n, bool shuffled, unsigned seed) {
  std::vector<ServiceRecord> out;
  out.reserve(n);
  Date day = Date::FromCivil(1980, 1, 1);
  std::int64_t km = 0;
  for (int i = 0; i < n; ++i) {
    day = day.AddDays(i % 97 == 0 ? 1200 : 30);
    km += i % 89 == 0 ? 45000 : 1500;
    ServiceRecord r;
    r.ID = "rec-" + std::to_string(i);
    r.CarID = "car-1";
    r.Date = day;
    if (i % 13 != 0) r.PerformedKm = i % 71 == 0 ? km - 5000 : km;
    r.ScheduledKm = km - (i % 7 == 0 ? 12000 : 500);
    r.ServiceType = "Inspektion";
    r.CatalogItems = {"oil", "brake_fluid"};
    out.push_back(std::move(r));
  }
  if (shuffled) std::shuffle(out.begin(), out.end(), std::mt19937(seed));
  return out;
}

// As many vehicles of n records as fill kRecordsInMemory.
template <class Make>
auto Vehicles(int n, Make make) {
  std::vector<decltype(make(n, 0u))> out;
  for (int i = 0; i < std::max(1, kRecordsInMemory / n); ++i) out.push_back(make(n, static_cast<unsigned>(i)));
  return out;
}

void BM_DeriveTyreSets(benchmark::State& state, bool shuffled) {
  const int n = static_cast<int>(state.range(0));
  auto vehicles = Vehicles(n, [&](int count, unsigned seed) { return TyreJournal(count, shuffled, seed); });
  std::size_t k = 0;
  for (auto _ : state) {
    auto sets = DeriveTyreSets(vehicles[k], 10'000'000);
    benchmark::DoNotOptimize(sets);
    k = (k + 1) % vehicles.size();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AuditBooklet(benchmark::State& state, bool shuffled) {
  const int n = static_cast<int>(state.range(0));
  auto vehicles = Vehicles(n, [&](int count, unsigned seed) { return Booklet(count, shuffled, seed); });
  std::size_t k = 0;
  for (auto _ : state) {
    auto audit = AuditBooklet(vehicles[k]);
    benchmark::DoNotOptimize(audit);
    k = (k + 1) % vehicles.size();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Each size runs several times; the console shows mean, median, spread and the fastest run.
void Sizes(benchmark::internal::Benchmark* b, int repetitions) {
  b->Arg(1000)->Arg(10000)->Repetitions(repetitions)->ComputeStatistics("min", kamvoral::bench::Fastest)->DisplayAggregatesOnly(true);
}
void Checked(benchmark::internal::Benchmark* b) { Sizes(b, kRepetitions); }
void Informative(benchmark::internal::Benchmark* b) { Sizes(b, 3); }

BENCHMARK_CAPTURE(BM_DeriveTyreSets, sorted, false)->Apply(Checked);
BENCHMARK_CAPTURE(BM_AuditBooklet, sorted, false)->Apply(Checked);
BENCHMARK_CAPTURE(BM_DeriveTyreSets, shuffled, true)->Apply(Informative);
BENCHMARK_CAPTURE(BM_AuditBooklet, shuffled, true)->Apply(Informative);

}  // namespace

int main(int argc, char** argv) {
  kamvoral::bench::BestReporter reporter(false);
  if (int rc = kamvoral::bench::RunInterleaved(argc, argv, reporter); rc != 0) return rc;

  bool ok = true;
  std::printf("\n10x the records costs (limit %.0fx for date-ordered input):\n", kMaxRatio);
  for (const char* fn : {"BM_DeriveTyreSets", "BM_AuditBooklet"}) {
    for (const char* variant : {"sorted", "shuffled"}) {
      std::string base = std::string(fn) + "/" + variant + "/";
      double small = reporter.Best(base + "1000"), large = reporter.Best(base + "10000");
      if (small <= 0 || large <= 0) continue;  // filtered out
      double ratio = large / small;
      bool checked = std::string(variant) == "sorted";
      bool pass = !checked || ratio <= kMaxRatio;
      ok = ok && pass;
      std::printf("  %-34s %6.2fx%s\n", (std::string(fn) + "/" + variant).c_str(), ratio,
                  checked ? (pass ? "  ok" : "  TOO SLOW") : "");
    }
  }
  return ok ? 0 : 1;
}
