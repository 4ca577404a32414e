// A console reporter that also keeps each benchmark's real time per iteration, so a benchmark
// can print ratios of one against another after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The time of benchmark `name`, 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it != times_.end() ? it->second : 0;
  }

 private:
  std::map<std::string, double> times_;
};
