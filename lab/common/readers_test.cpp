// The agent's readers of the key list and of session authorizations: the
// shared vectors read back field for field, and each refusal on a payload
// changed in one place.
#include "readers.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "cose.h"
#include "test_support.h"

namespace lab {
namespace {

using json = nlohmann::json;

Bytes hex(const json& text) { return hex_decode(text.get<std::string>()); }

// Holds the shared vectors and a typed copy of the valid authorization, which the tests alter one
// place at a time.
class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    std::ifstream in(std::string(VORNA_VECTORS) + "/signing.json");
    v = json::parse(in);
    // The clock comes from the vectors, so the results do not depend on the day the tests run.
    now = v.at("now");
    audience = v.at("audience");
    const auto& f = v.at("session_authz").at("fields");
    fields.authz_id = hex(f.at("authz_id"));
    fields.session_id = hex(f.at("session_id"));
    fields.nonce_agent = hex(f.at("nonce_agent"));
    fields.operator_id = hex(f.at("operator_id"));
    fields.operator_pk = hex(f.at("operator_pk"));
    fields.display_name = f.at("display_name");
    fields.display_email = f.at("display_email");
    fields.display_company = f.at("display_company");
    fields.tenant = hex(f.at("tenant"));
    fields.device_id = hex(f.at("device_id"));
    fields.device_kid = hex(f.at("device_kid"));
    fields.access_type = f.at("access_type");
    fields.permissions = f.at("permissions").get<std::vector<std::string>>();
    fields.offered_methods = f.at("offered_methods").get<std::vector<std::string>>();
    fields.min_auth_method = f.at("min_auth_method");
    fields.iat = f.at("iat");
    fields.exp = f.at("exp");
    fields.renew_by = f.at("renew_by");
    fields.reservation_id = hex(f.at("reservation_id"));
    fields.reservation_exp = f.at("reservation_exp");
    fields.operator_request_id = hex(f.at("operator_request_id"));
    fields.device_epoch = f.at("device_epoch");
    fields.proto_ver_min = f.at("proto_ver_min");
    fields.policy_ver = f.at("policy_ver");
    fields.operator_authz_epoch = f.at("operator_authz_epoch");
    fields.tenant_epoch = f.at("tenant_epoch");
  }
  // Reads the list anew on each call, with the root public key derived from the vector's seed. The
  // tests built on it therefore also need `read_key_list` to work.
  readers::KeyList list() {
    const auto& kl = v.at("key_list");
    return readers::read_key_list(hex(kl.at("envelope")),
                                  cose::KeyPair::from_seed(hex(kl.at("root_seed"))).public_key);
  }

  json v;
  std::int64_t now = 0;
  std::string audience;
  documents::AuthzPayload fields;
};

// The second half uses a root key the envelope was not signed with. The refusal comes from the kid
// check, before the signature is considered.
TEST_F(Readers, TheKeyListReadsBackUnderItsRootOnly) {
  const auto keys = list();
  const auto& kl = v.at("key_list");
  EXPECT_EQ(keys.iat, kl.at("iat"));
  EXPECT_EQ(keys.not_after, kl.at("not_after"));
  // The tests rely on this order: entry 0 is the active key and entry 1 the retired one.
  ASSERT_EQ(keys.keys.size(), 2u);
  EXPECT_EQ(keys.keys[1].status, "retired");
  EXPECT_EQ(keys.keys[0].public_key, cose::KeyPair::from_seed(hex(kl.at("keys")[0].at("seed"))).public_key);
  const auto another = cose::KeyPair::from_seed(Bytes(32, 9)).public_key;
  EXPECT_EQ(failure([&] { readers::read_key_list(hex(kl.at("envelope")), another); }),
            "cose_kid: kid não corresponde à chave");
}

TEST_F(Readers, AKeyIsFoundOnlyWhileActiveUnexpiredAndListed) {
  const auto keys = list();
  const Bytes active = keys.keys[0].kid, retired = keys.keys[1].kid;
  // The unknown kid has the right length of 32 bytes, so it is compared with the entries and not
  // turned away by the size check. "list lapsed" asks at exactly `not_after`, the first second at
  // which the list no longer counts, and uses the active kid so that nothing else can explain the
  // refusal.
  const struct {
    const char* name;
    Bytes kid;
    std::int64_t at;
    bool found;
  } cases[] = {
      {"active", active, now, true},
      {"retired", retired, now, false},
      {"unknown", Bytes(32, 7), now, false},
      {"list lapsed", active, keys.not_after, false},
  };
  for (const auto& c : cases) EXPECT_EQ(readers::find_key(keys, c.kid, c.at) != nullptr, c.found) << c.name;
}

TEST_F(Readers, TheSharedAuthorizationVerifiesAndReadsBackFieldForField) {
  const auto& sa = v.at("session_authz");
  const auto got = readers::verify_session_authz(hex(sa.at("envelope")), list(), audience, now);
  // Encoding the decoded fields again must give the signed payload byte for byte, which covers
  // every field that is encoded without comparing them one by one.
  EXPECT_EQ(documents::session_authz_payload(got.fields), hex(sa.at("payload")));
  EXPECT_EQ(got.ref, hex(sa.at("authorization_ref")));
  EXPECT_EQ(got.fields.offered_methods, fields.offered_methods);
  EXPECT_EQ(got.fields.device_kid, fields.device_kid);
  // The signer is found, because the lookup does not involve the audience; the signature then
  // fails because the audience is part of the external data.
  EXPECT_EQ(failure([&] {
              readers::verify_session_authz(hex(sa.at("envelope")), list(), "https://other.localhost", now);
            }),
            "cose_signature: assinatura inválida");
  const auto retired = cose::KeyPair::from_seed(hex(v.at("key_list").at("keys")[1].at("seed")));
  // A correct signature over the genuine payload by the retired key. It is refused at the lookup,
  // with the message for an inactive kid, before the signature is verified.
  const Bytes by_retired =
      cose::sign1(hex(sa.at("payload")), retired, {"vorna-desk/session-authz/v1", "control-plane", audience});
  EXPECT_EQ(failure([&] { readers::verify_session_authz(by_retired, list(), audience, now); }),
            "cose_kid: kid desconhecido ou não ativo");
}

// Works on unsigned payloads: each change is made on the struct, encoded and decoded again. That
// way a refusal comes from the payload rules, and the expected text shows which rule was hit.
TEST_F(Readers, AnAuthorizationChangedInOnePlaceIsRefusedForThatPlace) {
  using Change = std::function<void(documents::AuthzPayload&)>;
  const struct {
    const char* name;
    Change change;
    std::string error;
  } cases[] = {
      {"as issued", [](auto&) {}, ""},
      {"a renewal", [](auto& p) { p.prev_authz_id = Bytes(16, 1); }, ""},
      {"valid 120 s", [](auto& p) { p.exp = p.iat + 120; }, ""},
      {"valid 121 s",
       [](auto& p) {
         // Moving the reservation along with `exp` keeps it from ending before the authorization,
         // so the lifetime is the one rule broken. 121 is the first lifetime past the limit of
         // 120.
         p.exp = p.iat + 121;
         p.reservation_exp = p.exp;
       },
       "validade fora do limite"},
      {"exp = iat", [](auto& p) { p.exp = p.iat; }, "validade fora do limite"},
      {"renew_by = iat", [](auto& p) { p.renew_by = p.iat; }, "renew_by anterior ao iat"},
      {"reservation ends first", [](auto& p) { p.reservation_exp = p.exp - 1; },
       "reserva expira antes da autorização"},
      {"permissions out of order",
       [](auto& p) {
         // Both names are well formed, but "view" sorts after "keyboard".
         p.permissions = {"view", "keyboard"};
       },
       "permissions_max deve ser ordenado e sem repetição"},
      {"permission repeated",
       [](auto& p) {
         // Equal neighbours fail the same strict comparison that catches disorder.
         p.permissions = {"keyboard", "keyboard"};
       },
       "permissions_max deve ser ordenado e sem repetição"},
      {"permission upper case", [](auto& p) { p.permissions = {"View"}; }, "permissions_max inválido"},
      {"permission of 33", [](auto& p) { p.permissions = {std::string(33, 'a')}; },
       "permissions_max inválido"},
      {"no methods", [](auto& p) { p.offered_methods.clear(); }, "offered_methods vazio"},
      {"unknown access", [](auto& p) { p.access_type = "always"; }, "access_type desconhecido"},
      {"short device id", [](auto& p) { p.device_id = Bytes(15, 1); }, "rótulo 1: esperado bstr .size 16"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so changes do not add up from one to the next.
    documents::AuthzPayload p = fields;
    c.change(p);
    const std::string got =
        failure([&] { readers::decode_session_authz(documents::session_authz_payload(p)); });
    // An empty expectation means the document is accepted, so the code is prefixed only to the
    // refusals.
    EXPECT_EQ(got, c.error.empty() ? "" : "payload_schema: " + c.error) << c.name;
  }
}

// These maps are edited as CBOR because the struct has no way of expressing an unexpected label.
TEST_F(Readers, LabelsBeyondTheHostFormAreRefused) {
  const cbor::Value doc = cbor::decode(documents::session_authz_payload(fields));
  const auto& map = *doc.as<cbor::Map>();
  // The host document has 22 labels, so label 25 makes 23 and the count alone refuses it. It goes
  // last, where its key belongs in the order.
  cbor::Map extra = map;  // label 25
  const cbor::Map label25 = cbor::map({{25, 1}});
  extra.insert(extra.end(), label25.begin(), label25.end());
  EXPECT_EQ(failure([&] { readers::decode_session_authz(cbor::encode(cbor::Value(extra))); }),
            "payload_schema: rótulos ausentes ou extras");
  cbor::Map quick = map;  // a quick-support reference on a host document
  const cbor::Map label20 = cbor::map({{20, Bytes(32, 0)}});
  // Index 19 is the place just after labels 1 to 19, so label 20 lands before 22 and the keys stay
  // in ascending order. The document still decodes as CBOR and is refused for its label set, since
  // label 20 is allowed for quick support only.
  quick.insert(quick.begin() + 19, label20.begin(), label20.end());
  EXPECT_EQ(failure([&] { readers::decode_session_authz(cbor::encode(cbor::Value(quick))); }),
            "payload_schema: rótulos ausentes ou extras");
}

}  // namespace
}  // namespace lab
