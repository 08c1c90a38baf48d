// libsodium's Ed25519 verify of the shared session authorization, and the lab
// codec's decode + re-encode, for comparison with the client's figures.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cose.h"

namespace {

lab::Bytes hex(const nlohmann::json& text) { return lab::hex_decode(text.get<std::string>()); }

// The file is read and parsed once, on the first call, and both benchmarks share the result. The
// path is joined as adjacent literals, so `VORNA_VECTORS` must be a string literal.
const nlohmann::json& vectors() {
  static const nlohmann::json v = [] {
    std::ifstream in(VORNA_VECTORS "/signing.json");
    return nlohmann::json::parse(in);
  }();
  return v;
}

// Decoding the hex and deriving the key happen before the loop, so only `verify1` is timed.
// `DoNotOptimize` keeps its result from being discarded as unused.
void BM_VerifySessionAuthz(benchmark::State& state) {
  const auto& sa = vectors().at("session_authz");
  const auto envelope = hex(sa.at("envelope"));
  const auto key = lab::cose::KeyPair::from_seed(hex(sa.at("signer_seed")));
  const lab::cose::Context ctx{"vorna-desk/session-authz/v1", "control-plane", vectors().at("audience").get<std::string>()};
  for (auto _ : state) benchmark::DoNotOptimize(lab::cose::verify1(envelope, key.public_key, ctx));
}

void BM_DecodeReencode(benchmark::State& state) {
  const auto payload = hex(vectors().at("session_authz").at("payload"));
  for (auto _ : state) benchmark::DoNotOptimize(lab::cbor::encode(lab::cbor::decode(payload)));
  // Counts the payload once per iteration, although it is both decoded and encoded.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

BENCHMARK(BM_VerifySessionAuthz)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeReencode)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // `sodium_init` returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
