// Answering the client script from the embedded table (lookup + Brotli
// decompression) against copying the same bytes from a plain buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string_view>

#include "core/app_context.h"
#include "core/embedded.h"

namespace {

const vorna::AssetEntry& script_entry() {
  for (std::size_t i = 0; i < vorna::generated::kAssetCount; ++i) {
    if (vorna::generated::kAssets[i].path.ends_with(".js")) return vorna::generated::kAssets[i];
  }
  std::abort();
}

const vorna::AssetServer& server() {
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
  state.SetBytesProcessed(state.iterations() * script_entry().served_size);
}

void BM_CopyPlainScript(benchmark::State& state) {
  const auto plain = *vorna::decompress(script_entry());
  for (auto _ : state) {
    std::vector<unsigned char> copy(plain.size());
    std::memcpy(copy.data(), plain.data(), plain.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * plain.size());
}

BENCHMARK(BM_AnswerScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPlainScript)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
