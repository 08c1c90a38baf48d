// The lab's readers of the operator's signaling proofs, against the client's
// shared vectors and against payloads edited one field at a time.
#include "proofs.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "cose.h"
#include "test_support.h"

namespace lab {
namespace {

using json = nlohmann::json;
using cbor::Value;

Bytes hex(const json& text) { return hex_decode(text.get<std::string>()); }

// The domains `edited` signs under. They have to equal the ones the readers verify with, or even
// the "as sent" cases would stop at the signature and never reach the payload checks.
constexpr const char* kTokenDomain = "vorna-desk/f5-signaling-token/v1";
constexpr const char* kAuthDomain = "vorna-desk/f5-operator-auth/v1";

// Loads the two proof vectors and the operator key. The key comes from the token vector's seed and
// also verifies the auth vector, so both vectors must be signed by the same operator.
class Proofs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    std::ifstream in(std::string(VORNA_VECTORS) + "/signing.json");
    const json v = json::parse(in);
    token = v.at("signaling_token_proof");
    auth = v.at("operator_auth_proof");
    key = cose::KeyPair::from_seed(hex(token.at("seed")));
    audience = v.at("audience");
  }

  // The vector's payload with one label set (or removed), signed again by the operator.
  Bytes edited(const json& vector, const char* domain, std::int64_t label, std::optional<Value> value) const {
    // The result carries a valid signature over the changed payload, so a refusal can come from
    // the payload rules alone. `std::nullopt` removes the label, and a label the vector lacks is
    // simply added.
    Value doc = cbor::decode(hex(vector.at("payload")));
    auto& map = std::get<cbor::Map>(doc.v);
    std::erase_if(map, [&](const cbor::Entry& e) {
      std::int64_t k;
      // `k` is read only after `small_int` has succeeded and set it; a key that does not convert
      // is kept.
      return e.key.small_int(k) && k == label;
    });
    // The new entry goes to the end whatever its label. Replacing label 1 leaves it last in the
    // map, so this relies on `cbor::encode` writing keys in order, since decoding refuses keys out
    // of order.
    if (value) map.push_back(cbor::Entry{Value(label), *value});
    return cose::sign1(cbor::encode(doc), key, {domain, "operator", audience});
  }

  json token, auth;
  cose::KeyPair key;
  std::string audience;
};

TEST_F(Proofs, ReadsTheClientsSignalingTokenProof) {
  const auto p = proofs::read_signaling_token_proof(hex(token.at("envelope")), key.public_key, audience);
  const auto& f = token.at("fields");
  EXPECT_EQ(p.session_id, hex(f.at("session_id")));
  EXPECT_EQ(p.sub, hex(f.at("sub")));
  EXPECT_EQ(p.audience, f.at("audience"));
  EXPECT_EQ(p.iat, f.at("iat"));
  EXPECT_EQ(p.tenant_id, hex(f.at("tenant_id")));
  EXPECT_EQ(p.request_nonce, hex(f.at("request_nonce")));
}

TEST_F(Proofs, ReadsTheClientsOperatorAuthProof) {
  const auto p = proofs::read_operator_auth_proof(hex(auth.at("envelope")), key.public_key, audience);
  const auto& f = auth.at("fields");
  EXPECT_EQ(p.session_id, hex(f.at("session_id")));
  EXPECT_EQ(p.server_nonce, hex(f.at("server_nonce")));
  // The vector holds the raw token, so the expected hash is computed here rather than read from
  // its fields.
  EXPECT_EQ(p.token_hash, cose::sha256(hex(auth.at("signaling_token"))));
  EXPECT_EQ(p.audience, f.at("audience"));
  EXPECT_EQ(p.iat, f.at("iat"));
  EXPECT_EQ(p.operator_id, hex(f.at("operator_id")));
  EXPECT_EQ(p.protocol_version, f.at("protocol_version"));
}

// Refusals that come before any payload field is read. A wrong domain or audience changes the
// external data and shows up as a bad signature, a wrong key is caught earlier by its kid, and an
// audience with an upper-case host is refused while the external data is being built.
TEST_F(Proofs, EnvelopeBindings) {
  const Bytes token_env = hex(token.at("envelope"));
  const Bytes auth_env = hex(auth.at("envelope"));
  const auto other = cose::KeyPair::from_seed(Bytes(32, 9));
  const struct {
    const char* name;
    std::function<void()> read;
    std::string error;
  } cases[] = {
      // Each proof under the other's domain: the external data differ.
      {"token proof read as an auth proof", [&] { proofs::read_operator_auth_proof(token_env, key.public_key, audience); },
       "cose_signature: assinatura inválida"},
      {"auth proof read as a token proof", [&] { proofs::read_signaling_token_proof(auth_env, key.public_key, audience); },
       "cose_signature: assinatura inválida"},
      {"another audience", [&] { proofs::read_operator_auth_proof(auth_env, key.public_key, "https://api.lab.localhost:9443"); },
       "cose_signature: assinatura inválida"},
      {"another operator key", [&] { proofs::read_signaling_token_proof(token_env, other.public_key, audience); },
       "cose_kid: kid não corresponde à chave"},
      {"a non-canonical audience", [&] { proofs::read_signaling_token_proof(token_env, key.public_key, "https://API.lab.localhost:8443"); },
       "aad: audiência ausente ou não canônica"},
  };
  // `failure` gives "code: message" for a thrown error and an empty string when nothing is thrown.
  for (const auto& c : cases) EXPECT_EQ(failure(c.read), c.error) << c.name;
}

// The token proof has labels 1 to 8. Each case replaces, adds or removes one of them, and "as
// sent" writes back the value already there to show that editing and signing again do no harm by
// themselves.
TEST_F(Proofs, SignalingTokenProofPayload) {
  const auto schema = [](const std::string& m) { return "payload_schema: " + m; };
  const struct {
    const char* name;
    std::int64_t label;
    std::optional<Value> value;
    // The expected text names the rule that must refuse the payload. For iat, 2^53 is the first
    // value refused, as the largest accepted integer is 2^53 - 1. Dropping label 8 leaves seven
    // labels and adding label 9 makes nine, and both fail the same exact-set check.
    std::string error;
  } cases[] = {
      {"as sent", 1, Value(1), ""},
      {"fmt_ver 2", 1, Value(2), schema("fmt_ver fora do intervalo aceito")},
      {"the auth proof's doc_type", 2, Value("f5-operator-auth"), schema("rótulo 2: constante divergente")},
      {"doc_type as bytes", 2, Value(Bytes(3, 1)), schema("rótulo 2: esperado tstr")},
      {"a 15-byte session id", 3, Value(Bytes(15, 1)), schema("rótulo 3: esperado bstr .size 16")},
      {"a 17-byte operator", 4, Value(Bytes(17, 1)), schema("rótulo 4: esperado bstr .size 16")},
      {"another audience inside", 5, Value("https://other.example"), schema("audiência do payload difere da assinada")},
      {"a negative iat", 6, Value(-1), schema("rótulo 6: esperado uint")},
      {"iat of 2^53", 6, Value(cbor::Int{false, std::uint64_t{1} << 53}), schema("rótulo 6: esperado uint")},
      {"a short tenant", 7, Value(Bytes(8, 1)), schema("rótulo 7: esperado bstr .size 16")},
      {"no request nonce", 8, std::nullopt, schema("rótulos ausentes ou extras")},
      {"a ninth label", 9, Value(0), schema("rótulos ausentes ou extras")},
  };
  for (const auto& c : cases) {
    const Bytes envelope = edited(token, kTokenDomain, c.label, c.value);
    EXPECT_EQ(failure([&] { proofs::read_signaling_token_proof(envelope, key.public_key, audience); }), c.error) << c.name;
  }
  // A correctly signed array, so the envelope passes and the refusal comes from the payload not
  // being a map.
  const Bytes not_a_map = cose::sign1(cbor::encode(Value(cbor::Array{1})), key, {kTokenDomain, "operator", audience});
  EXPECT_EQ(failure([&] { proofs::read_signaling_token_proof(not_a_map, key.public_key, audience); }), schema("payload não é mapa"));
}

// The same scheme for the auth proof, whose labels run from 1 to 10. Its nonce and token hash are
// 32 bytes while its ids are 16, so the cases swap those sizes to prove each label checks its own.
// Removing label 3 leaves nine entries and adding label 0 makes eleven.
TEST_F(Proofs, OperatorAuthProofPayload) {
  const auto schema = [](const std::string& m) { return "payload_schema: " + m; };
  const struct {
    const char* name;
    std::int64_t label;
    std::optional<Value> value;
    std::string error;
  } cases[] = {
      {"as sent", 10, Value(1), ""},
      {"fmt_ver 0", 1, Value(0), schema("fmt_ver fora do intervalo aceito")},
      {"the token proof's doc_type", 2, Value("f5-signaling-token"), schema("rótulo 2: constante divergente")},
      {"a 16-byte server nonce", 4, Value(Bytes(16, 1)), schema("rótulo 4: esperado bstr .size 32")},
      {"a token hash as text", 5, Value("hash"), schema("rótulo 5: esperado bstr .size 32")},
      {"another audience inside", 6, Value("https://api.lab.localhost"), schema("audiência do payload difere da assinada")},
      {"iat as text", 7, Value("now"), schema("rótulo 7: esperado uint")},
      {"role agent", 8, Value("agent"), schema("rótulo 8: constante divergente")},
      {"a 32-byte operator", 9, Value(Bytes(32, 1)), schema("rótulo 9: esperado bstr .size 16")},
      {"a negative protocol version", 10, Value(-2), schema("rótulo 10: esperado uint")},
      {"no session id", 3, std::nullopt, schema("rótulos ausentes ou extras")},
      {"label 0 as well", 0, Value(1), schema("rótulos ausentes ou extras")},
  };
  for (const auto& c : cases) {
    // Signed under the auth domain, so the case with the token proof's doc_type gets past the
    // signature and is stopped by the constant at label 2.
    const Bytes envelope = edited(auth, kAuthDomain, c.label, c.value);
    EXPECT_EQ(failure([&] { proofs::read_operator_auth_proof(envelope, key.public_key, audience); }), c.error) << c.name;
  }
}

}  // namespace
}  // namespace lab
