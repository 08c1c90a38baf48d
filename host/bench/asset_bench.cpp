// Answering the client script from the embedded table (lookup + Brotli
// decompression) against copying the same bytes from a plain buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "core/app_context.h"
#include "core/embedded.h"

namespace {

// Picks the first table entry ending in ".js", so both benchmarks measure the same asset; a table
// without one aborts the run.
const vorna::AssetEntry& script_entry() {
  for (std::size_t i = 0; i < vorna::generated::kAssetCount; ++i) {
    if (vorna::generated::kAssets[i].path.ends_with(".js")) return vorna::generated::kAssets[i];
  }
  std::abort();
}

const vorna::AssetServer& server() {
  // Built on the first call and kept until exit, so the returned reference stays valid and later
  // calls pay no setup. The lookup finds no variable and the sink drops its lines, which keeps log
  // output out of the timings.
  static const auto context =
      vorna::build_app_context([](std::string_view) { return std::optional<std::string>(); },
                               [](std::string_view) {});
  return *context.assets;
}

void BM_AnswerScript(benchmark::State& state) {
  const std::string path(script_entry().path);
  for (auto _ : state) {
    auto response = server().answer(path);
    benchmark::DoNotOptimize(response.body.data());
  }
  // Counts decompressed bytes, as the plain copy does, so the two throughput figures compare.
  state.SetBytesProcessed(state.iterations() * script_entry().served_size);
}

void BM_CopyPlainScript(benchmark::State& state) {
  const auto plain = *vorna::decompress(script_entry());
  for (auto _ : state) {
    // A fresh vector per iteration, because answer() also allocates a new body each time.
    std::vector<unsigned char> copy(plain.size());
    std::memcpy(copy.data(), plain.data(), plain.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * plain.size());
}

BENCHMARK(BM_AnswerScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPlainScript)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then the ratio of the two.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The time comes in the unit set at registration, microseconds, which print_ratio() relies on
    // for its "us" labels.
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    const auto answer = times_.find("BM_AnswerScript");
    const auto copy = times_.find("BM_CopyPlainScript");
    // A name filter on the command line can leave one of them out, and then there is no ratio to
    // print.
    if (answer == times_.end() || copy == times_.end()) return;
    std::printf("answering the script: %.1f us (goal < 2000 us); plain copy: %.2f us; ratio %.0f\n",
                answer->second, copy->second, answer->second / copy->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
}
