// The signed documents' readers past the signature: the fuzzer's bytes become
// the payload of an envelope signed with the right key, domain and audience,
// so every payload rule is reached. An envelope the fuzzer writes whole is
// read too. Refusals are protocol errors; any other exception or a crash is a
// fault.
#include <cstdint>
#include <string>

#include "cose.h"
#include "proofs.h"
#include "readers.h"

using namespace lab;

namespace {

const std::string kAudience = "https://api.lab.vorna.test";
constexpr std::int64_t kNow = 1'800'000'000;

cose::KeyPair key(unsigned char fill) { return cose::KeyPair::from_seed(Bytes(32, fill)); }

const cose::KeyPair& root() {
  static const cose::KeyPair k = key(1);
  return k;
}
const cose::KeyPair& signer() {
  static const cose::KeyPair k = key(2);
  return k;
}
const readers::KeyList& list() {
  static const readers::KeyList l = readers::read_key_list(
      cose::sign1(documents::key_list_payload({{signer().public_key, "active", kNow + 3600}}, kNow - 60, kNow + 3600),
                  root(), {"vorna-desk/authz-keys/v1", "root", std::nullopt}),
      root().public_key);
  return l;
}

template <class Read> void refused_or_read(Read read) {
  try {
    read();
  } catch (const cbor::ProtocolError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  const auto& op = signer();
  switch (data[0] % 7) {
    case 0:
      refused_or_read([&] {
        readers::read_key_list(cose::sign1(rest, root(), {"vorna-desk/authz-keys/v1", "root", std::nullopt}),
                               root().public_key);
      });
      break;
    case 1:
      refused_or_read([&] {
        readers::verify_session_authz(
            cose::sign1(rest, op, {"vorna-desk/session-authz/v1", "control-plane", kAudience}), list(), kAudience, kNow);
      });
      break;
    case 2:
      refused_or_read([&] {
        proofs::read_signaling_token_proof(
            cose::sign1(rest, op, {"vorna-desk/f5-signaling-token/v1", "operator", kAudience}), op.public_key, kAudience);
      });
      break;
    case 3:
      refused_or_read([&] {
        proofs::read_operator_auth_proof(cose::sign1(rest, op, {"vorna-desk/f5-operator-auth/v1", "operator", kAudience}),
                                         op.public_key, kAudience);
      });
      break;
    case 4:
      refused_or_read([&] {
        proofs::read_device_auth_proof(cose::sign1(rest, op, {"vorna-desk/device-auth/v1", "device", kAudience}),
                                       op.public_key, kAudience);
      });
      break;
    case 5:
      refused_or_read([&] {
        proofs::read_operator_request(cose::sign1(rest, op, {"vorna-desk/operator-key/v1", "operator", kAudience}),
                                      op.public_key, kAudience);
      });
      break;
    default:  // a whole envelope from outside
      refused_or_read([&] { cose::parse1(rest); });
      refused_or_read([&] { readers::verify_session_authz(rest, list(), kAudience, kNow); });
      refused_or_read([&] { readers::read_key_list(rest, root().public_key); });
      break;
  }
  return 0;
}
