// The lab's CBOR and COSE against the published vectors and the shared ones.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cbor.h"
#include "cose.h"
#include "test_support.h"
#include "documents.h"

namespace lab {
namespace {

using json = nlohmann::json;

Bytes hex(const json& text) { return hex_decode(text.get<std::string>()); }

// A missing file leaves the stream empty and the parser throws, so the test fails rather than
// passing with no rows.
json load(const std::string& name) {
  std::ifstream in(std::string(VORNA_VECTORS) + "/" + name);
  return json::parse(in);
}

// Accepted rows must encode back to the very same bytes, which shows that nothing is lost and that
// one form is accepted. Tagged rows are tried twice: refused by default, then accepted once their
// tag is passed as allowed. For other rows any error will do.
TEST(Cbor, Rfc8949AppendixA) {
  const json vectors = load("rfc8949_appendix_a.json");
  for (const auto& row : vectors.at("rows")) {
    const Bytes bytes = hex(row.at("hex"));
    const std::string verdict = row.at("verdict");
    const std::string what = row.at("diagnostic");
    if (verdict == "ACCEPT") {
      EXPECT_EQ(cbor::encode(cbor::decode(bytes)), bytes) << what;
    } else if (verdict == "ACCEPT_IF_TAG_ALLOWED") {
      const std::uint64_t tag = row.at("tag_numbers")[0];
      EXPECT_EQ(failure([&] { cbor::decode(bytes); }), "cbor_unsupported: tag " + std::to_string(tag) + " não permitida");
      EXPECT_EQ(cbor::encode(cbor::decode(bytes, {tag})), bytes) << what;
    } else {
      EXPECT_NE(failure([&] { cbor::decode(bytes); }), "") << what;
    }
  }
}

TEST(Cbor, ProfileEdges) {
  // Keys are ordered by their encoded bytes: 10 is 0a and -1 is 20, so 10 comes first and the
  // reverse is refused. 1805 spells 5 with an extra byte although it fits in one. The two rows of
  // ff bytes are the extremes, 2^64 - 1 and -2^64, and both are accepted.
  const struct {
    const char* hex;
    const char* error;
  } cases[] = {
      {"a202000100", "cbor_decode: CBOR inválido: chaves de mapa fora de ordem ou repetidas"},
      {"a20a002000", ""},
      {"a2200a0a00", "cbor_decode: CBOR inválido: chaves de mapa fora de ordem ou repetidas"},
      {"1805", "cbor_decode: CBOR inválido: argumento fora da forma mais curta"},
      {"f6", "cbor_unsupported: tipo fora do perfil (null/undefined/simples)"},
      {"f7", "cbor_decode: CBOR inválido: undefined"},
      {"f93c00", "cbor_decode: CBOR inválido: ponto flutuante"},
      {"d24100", "cbor_unsupported: tag 18 não permitida"},
      {"a1616101", "cbor_unsupported: chave de mapa não inteira"},
      {"1bffffffffffffffff", ""},
      {"3bffffffffffffffff", ""},
      {"", "cbor_decode: entrada vazia"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure([&] { cbor::decode(hex(c.hex)); }), c.error) << c.hex;

  // Sixteen arrays around an integer are the deepest nesting allowed. One more is refused while
  // encoding, so the encoder keeps the limit as well as the decoder.
  cbor::Value deep = 1;
  for (int i = 0; i < 16; ++i) deep = cbor::Value(cbor::Array{deep});
  EXPECT_EQ(failure([&] { cbor::decode(cbor::encode(deep)); }), "");
  EXPECT_EQ(failure([&] { cbor::encode(cbor::Value(cbor::Array{deep})); }), "cbor_unsupported: aninhamento excessivo");
  // One byte over 16384. The expected message is the one for size, which therefore has to be
  // checked before the contents.
  Bytes big(16385, 0);
  EXPECT_EQ(failure([&] { cbor::decode(big); }), "cbor_decode: entrada acima do limite");
}

TEST(Ed25519, PublishedVectors) {
  ASSERT_GE(sodium_init(), 0);
  const json rfc8032 = load("rfc8032_vectors.json");
  for (const auto& v : rfc8032.at("vectors")) {
    EXPECT_TRUE(cose::verify_ed25519(hex(v.at("signature")), hex(v.at("message")), hex(v.at("public_key"))));
  }
  // Counts the cases actually run, so that files with empty groups cannot pass unnoticed.
  int rows = 0;
  for (const char* file : {"wycheproof/ed25519_test.json", "wycheproof/eddsa_test.json"}) {
    const json wycheproof = load(file);
    for (const auto& group : wycheproof.at("testGroups")) {
      // The public key sits under "publicKey" in some files and under "key" in others.
      const auto pk = hex((group.contains("publicKey") ? group.at("publicKey") : group.at("key")).at("pk"));
      for (const auto& t : group.at("tests")) {
        ++rows;
        // Any result other than "valid" must be refused, whatever the reason the vector gives.
        EXPECT_EQ(cose::verify_ed25519(hex(t.at("sig")), hex(t.at("msg")), pk), t.at("result") == "valid") << t.at("tcId");
      }
    }
  }
  EXPECT_GT(rows, 100);
}

std::string text_of(const json& j, const char* key) { return j.at(key).get<std::string>(); }

class SharedVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    v = load("signing.json");
  }
  json v;
};

// Each entry carries either the expected bytes or the expected error. An entry without an audience
// leaves it as `nullopt`, which is different from passing an empty one.
TEST_F(SharedVectors, ExternalData) {
  for (const auto& c : v.at("external_aad")) {
    cose::Context ctx{c.at("domain"), c.at("role"), std::nullopt};
    if (c.contains("audience")) ctx.audience = c.at("audience").get<std::string>();
    if (c.contains("hex")) {
      EXPECT_EQ(cose::external_aad(ctx), hex(c.at("hex"))) << c.dump();
    } else {
      EXPECT_EQ(failure([&] { cose::external_aad(ctx); }),
                text_of(c.at("error"), "code") + ": " + text_of(c.at("error"), "message"));
    }
  }
}

// Builds both documents from their plain fields and compares payload and envelope byte for byte.
// Whole envelopes can be compared because Ed25519 signatures are deterministic: the same key and
// message give the same bytes. The payload is compared first, so a difference in encoding shows up
// before it also changes the signature.
TEST_F(SharedVectors, KeyListAndSessionAuthorization) {
  const auto& kl = v.at("key_list");
  std::vector<documents::KeyEntry> keys;
  for (const auto& k : kl.at("keys")) {
    keys.push_back({cose::KeyPair::from_seed(hex(k.at("seed"))).public_key, k.at("status"), k.at("not_after")});
  }
  const Bytes list_payload = documents::key_list_payload(keys, kl.at("iat"), kl.at("not_after"));
  EXPECT_EQ(list_payload, hex(kl.at("payload")));
  const auto root = cose::KeyPair::from_seed(hex(kl.at("root_seed")));
  EXPECT_EQ(cose::sign1(list_payload, root, {"vorna-desk/authz-keys/v1", "root", std::nullopt}), hex(kl.at("envelope")));

  const auto& sa = v.at("session_authz");
  const auto& f = sa.at("fields");
  documents::AuthzPayload p;
  p.authz_id = hex(f.at("authz_id"));
  p.session_id = hex(f.at("session_id"));
  p.nonce_agent = hex(f.at("nonce_agent"));
  p.operator_id = hex(f.at("operator_id"));
  p.operator_pk = hex(f.at("operator_pk"));
  p.display_name = f.at("display_name");
  p.display_email = f.at("display_email");
  p.display_company = f.at("display_company");
  p.tenant = hex(f.at("tenant"));
  p.device_id = hex(f.at("device_id"));
  p.device_kid = hex(f.at("device_kid"));
  p.access_type = f.at("access_type");
  p.permissions = f.at("permissions").get<std::vector<std::string>>();
  p.offered_methods = f.at("offered_methods").get<std::vector<std::string>>();
  p.min_auth_method = f.at("min_auth_method");
  p.iat = f.at("iat");
  p.exp = f.at("exp");
  p.renew_by = f.at("renew_by");
  p.reservation_id = hex(f.at("reservation_id"));
  p.reservation_exp = f.at("reservation_exp");
  p.operator_request_id = hex(f.at("operator_request_id"));
  p.device_epoch = f.at("device_epoch");
  p.proto_ver_min = f.at("proto_ver_min");
  p.policy_ver = f.at("policy_ver");
  p.operator_authz_epoch = f.at("operator_authz_epoch");
  p.tenant_epoch = f.at("tenant_epoch");
  const Bytes payload = documents::session_authz_payload(p);
  EXPECT_EQ(payload, hex(sa.at("payload")));
  const auto signer = cose::KeyPair::from_seed(hex(sa.at("signer_seed")));
  const Bytes envelope = cose::sign1(payload, signer, {"vorna-desk/session-authz/v1", "control-plane", v.at("audience").get<std::string>()});
  EXPECT_EQ(envelope, hex(sa.at("envelope")));
  // The reference is the hash of the complete envelope, signature included, not of the payload.
  EXPECT_EQ(cose::sha256(envelope), hex(sa.at("authorization_ref")));
}

// Agent and operator sign one payload under the same domain, each with its own key and role.
TEST_F(SharedVectors, SessionContextBothRoles) {
  const auto& sc = v.at("session_context");
  const auto& f = v.at("session_authz").at("fields");
  const auto agent = cose::KeyPair::from_seed(hex(sc.at("agent_seed")));
  const auto operator_key = cose::KeyPair::from_seed(hex(sc.at("operator_seed")));
  documents::ContextPayload c;
  c.session_id = hex(f.at("session_id"));
  c.iat = sc.at("iat");
  c.exp = sc.at("exp");
  c.nonce_agent = hex(sc.at("nonce_agent"));
  c.nonce_operator = hex(sc.at("nonce_operator"));
  c.agent_pk = agent.public_key;
  c.operator_pk = operator_key.public_key;
  c.dtls_agent = hex(sc.at("dtls_agent"));
  c.dtls_operator = hex(sc.at("dtls_operator"));
  c.permissions = sc.at("permissions").get<std::vector<std::string>>();
  c.offered_methods = f.at("offered_methods").get<std::vector<std::string>>();
  c.auth_method = sc.at("auth_method");
  c.authorization_ref = hex(v.at("session_authz").at("authorization_ref"));
  c.transcript_hash = documents::transcript_hash(c.authorization_ref, c.offered_methods, c.auth_method, 1,
                                                 c.nonce_operator, c.nonce_agent, sc.at("offer_sdp"), sc.at("answer_sdp"));
  // Checked on its own before the payload that contains it, so a fault in the hash can be told
  // from one in the encoding.
  EXPECT_EQ(c.transcript_hash, hex(sc.at("transcript_hash")));
  c.tenant_id = hex(f.at("tenant"));
  c.device_id = hex(f.at("device_id"));
  c.operator_id = hex(f.at("operator_id"));
  c.unattended = f.at("access_type") == "unattended";
  c.policy_ver = f.at("policy_ver");
  const Bytes payload = documents::session_context_payload(c);
  EXPECT_EQ(payload, hex(sc.at("payload")));
  EXPECT_EQ(cose::sign1(payload, agent, {"vorna-desk/session-ctx/v1", "agent", std::nullopt}), hex(sc.at("agent_envelope")));
  // The operator's counter-signature covers the very same payload bytes.
  EXPECT_EQ(cose::verify1(hex(sc.at("operator_envelope")), operator_key.public_key, {"vorna-desk/session-ctx/v1", "operator", std::nullopt}), payload);
  // Right key and right bytes, but the agent's role. The role is part of the external data, so one
  // side's signature cannot stand for the other's.
  EXPECT_EQ(failure([&] { cose::verify1(hex(sc.at("operator_envelope")), operator_key.public_key, {"vorna-desk/session-ctx/v1", "agent", std::nullopt}); }),
            "cose_signature: assinatura inválida");
}

// Verifies an envelope made by the client instead of making one here. The `find` results are
// dereferenced without a check, which relies on labels 2 and 5 being present as text in the
// vector's payload.
TEST_F(SharedVectors, OperatorRequestFromTheClient) {
  const auto& r = v.at("operator_request");
  const auto key = cose::KeyPair::from_seed(hex(r.at("seed")));
  const Bytes payload = cose::verify1(hex(r.at("envelope")), key.public_key, {"vorna-desk/operator-key/v1", "operator", v.at("audience").get<std::string>()});
  EXPECT_EQ(payload, hex(r.at("payload")));
  const cbor::Value doc = cbor::decode(payload);
  EXPECT_EQ(*doc.find(2)->as<std::string>(), "operator-key");
  EXPECT_EQ(*doc.find(5)->as<std::string>(), v.at("audience").get<std::string>());
}

TEST_F(SharedVectors, CborErrors) {
  for (const auto& e : v.at("cbor_errors")) {
    const std::string expected = text_of(e, "code") + ": " + text_of(e, "message");
    const std::string got = failure([&] { cbor::decode(hex(e.at("hex"))); });
    // A vector with an empty message fixes only the code: "cbor_decode" gives the expected text
    // "cbor_decode: ", and just those 13 characters are compared. With a message, the whole text
    // must match.
    if (expected.ends_with(": ")) {
      EXPECT_EQ(got.substr(0, expected.size()), expected) << e.dump();
    } else {
      EXPECT_EQ(got, expected) << e.dump();
    }
  }
}

}  // namespace
}  // namespace lab
