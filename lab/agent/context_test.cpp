// The context the agent builds against the shared vectors: from the vectors'
// authorization (read back through the agent's own reader), nonces, SDP texts
// and fingerprints, the payload and the agent's envelope come out byte for
// byte, and the operator's envelope in the vectors counter-signs that payload.
#include "context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cose.h"

namespace agent {
namespace {

using json = nlohmann::json;
lab::Bytes hex(const json& text) { return lab::hex_decode(text.get<std::string>()); }

TEST(Context, TheSharedVectorsComeOutByteForByte) {
  ASSERT_GE(sodium_init(), 0);
  std::ifstream in(std::string(VORNA_VECTORS) + "/signing.json");
  const json v = json::parse(in);
  const auto& kl = v.at("key_list");
  const auto& sa = v.at("session_authz");
  const auto& sc = v.at("session_context");
  const auto list = lab::readers::read_key_list(
      hex(kl.at("envelope")), lab::cose::KeyPair::from_seed(hex(kl.at("root_seed"))).public_key);
  const auto authz =
      lab::readers::verify_session_authz(hex(sa.at("envelope")), list, v.at("audience"), v.at("now"));
  const auto agent_key = lab::cose::KeyPair::from_seed(hex(sc.at("agent_seed")));
  ASSERT_EQ(authz.fields.device_kid, lab::cose::key_id(agent_key.public_key));

  const auto c =
      build_context({authz, agent_key.public_key, hex(sc.at("nonce_agent")), hex(sc.at("nonce_operator")),
                     hex(sc.at("dtls_agent")), hex(sc.at("dtls_operator")),
                     sc.at("permissions").get<std::vector<std::string>>(), sc.at("auth_method"),
                     sc.at("offer_sdp"), sc.at("answer_sdp"), sc.at("iat")});
  EXPECT_EQ(c.exp, sc.at("exp").get<std::int64_t>());
  EXPECT_EQ(c.transcript_hash, hex(sc.at("transcript_hash")));
  const auto payload = lab::documents::session_context_payload(c);
  EXPECT_EQ(payload, hex(sc.at("payload")));
  EXPECT_EQ(lab::cose::sign1(payload, agent_key, {"vorna-desk/session-ctx/v1", "agent", std::nullopt}),
            hex(sc.at("agent_envelope")));
  const auto operator_pk = lab::cose::KeyPair::from_seed(hex(sc.at("operator_seed"))).public_key;
  ASSERT_EQ(operator_pk, authz.fields.operator_pk);
  EXPECT_EQ(lab::cose::verify1(hex(sc.at("operator_envelope")), operator_pk,
                               {"vorna-desk/session-ctx/v1", "operator", std::nullopt}),
            payload);
}

}  // namespace
}  // namespace agent
