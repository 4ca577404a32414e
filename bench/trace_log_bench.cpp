// Trace log throughput: lines per second written with and without `flush`, from one thread and
// from four, into a log in FOLDER (default: the current folder; a tmpfs makes the flush free).
// usage: orvel_trace_log_bench [benchmark flags] [FOLDER]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "core/trace_log.h"

namespace {

constexpr long kTmpfsMagic = 0x01021994;

std::string g_log_path;

// A line the size of the engine's common life-cycle lines.
void BM_TraceLine(benchmark::State& state, bool flush) {
  int sequence = 0;
  for (auto _ : state) {
    TraceWrite(TRACE_LEVEL_INFO, flush, "Decoder-%p bench line %d flush-%d pts=%lld",
               static_cast<void*>(&sequence), sequence, flush ? 1 : 0, 40000LL + sequence);
    ++sequence;
  }
  state.SetItemsProcessed(state.iterations());
  // The log is never limited while open: keep it from growing over the whole run.
  if (state.thread_index() == 0) truncate(g_log_path.c_str(), 0);
}

// Keeps each run's lines per second, printed side by side after the run.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && it != run.counters.end()) {
        rates_[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it != rates_.end() ? it->second : 0;
  }

 private:
  std::map<std::string, double> rates_;
};

std::string Name(bool flush, int threads) {
  return std::string("TraceWrite/") + (flush ? "flush" : "no-flush") +
         "/real_time/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string parent = argc > 1 ? argv[1] : ".";
  std::string pattern = parent + "/orvel-trace-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(pattern.c_str());
    return 1;
  }
  const std::string folder = pattern;
  g_log_path = folder + "/OrvelVideoPlayer64.so.log";
  TraceOpen(MultiByteToWide(CP_UTF8, g_log_path), 0, std::to_string(getpid()));

  struct statfs fs {};
  const bool tmpfs = statfs(folder.c_str(), &fs) == 0 && fs.f_type == kTmpfsMagic;
  std::printf("log: %s%s\n", g_log_path.c_str(), tmpfs ? " (tmpfs: the flush costs nothing)" : "");

  for (int threads : {1, 4}) {
    for (bool flush : {false, true}) {
      benchmark::RegisterBenchmark(flush ? "TraceWrite/flush" : "TraceWrite/no-flush", BM_TraceLine,
                                   flush)
          ->Threads(threads)
          ->UseRealTime();
    }
  }
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nlines per second    no flush        flush   ratio\n");
  for (int threads : {1, 4}) {
    const double plain = reporter.Rate(Name(false, threads));
    const double flushed = reporter.Rate(Name(true, threads));
    if (plain <= 0 || flushed <= 0) continue;
    std::printf("  %d thread%s      %12.0f %12.0f %7.1f\n", threads, threads > 1 ? "s" : " ", plain,
                flushed, plain / flushed);
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
