// Deterministic CBOR from anywhere: the reader either refuses with a protocol
// error or returns a value that writes back to exactly the bytes it read (the
// profile has one encoding per value, so anything else is a reader fault).
#include <cstdint>
#include <cstdlib>

#include "cbor.h"

using namespace lab;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks whether the tags the documents use are allowed.
  const std::vector<std::uint64_t> tags = data[0] & 1 ? std::vector<std::uint64_t>{18, 24} : std::vector<std::uint64_t>{};
  const Bytes in(data + 1, data + size);
  cbor::Value value;
  try {
    value = cbor::decode(in, tags);
  } catch (const cbor::ProtocolError&) {
    return 0;
  }
  if (cbor::encode(value) != in) std::abort();
  return 0;
}
