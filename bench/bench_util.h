// What the benchmarks share: the fastest of repeated runs, a reporter that keeps it per
// benchmark and size, and a run with the sizes' repetitions interleaved.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace kamvoral::bench {

// The "min" statistic: the least time of a benchmark's repetitions.
inline double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Prints as usual and keeps the fastest time per iteration of every benchmark and size
// ("BM_Name/args"): CPU time when cpu_time is set (for single-threaded work on a shared machine,
// without the waits other load adds), else wall-clock time.
class BestReporter : public benchmark::ConsoleReporter {
 public:
  explicit BestReporter(bool cpu_time) : cpu_time_(cpu_time) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        best_[run.run_name.function_name + "/" + run.run_name.args] =
            cpu_time_ ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when the benchmark did not run (filtered out).
  double Best(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }

 private:
  bool cpu_time_;
  std::map<std::string, double> best_;
};

// Runs the registered benchmarks with the sizes' repetitions taking turns in random order, so
// that a burst of other load on the machine does not fall on one size only (a flag on the
// command line overrides this). Returns 2 on unknown arguments, else 0.
inline int RunInterleaved(int argc, char** argv, BestReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(argc, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kamvoral::bench
