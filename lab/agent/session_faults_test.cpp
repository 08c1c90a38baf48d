// The session committing the lies the lab asked for: a changed context signed
// by the key asked for, its nonce in the answer too, and only once; the
// previous reply sent again; replies held until the Nth offer, then sent in
// the order of their offers.
#include "session_fixture.h"

namespace agent {
namespace {

using namespace session_testing;
using json = nlohmann::json;

// Runs the session with a Faults object attached, so each test can queue a lie and then compare
// what the device sent with what it would have sent by itself. A lie goes in as JSON through ask
// and waits in faults until an offer's reply takes it up. The tests then open the recorded
// contexts with one key or another to see who signed them and what they claim.
class SessionFaultsTest : public SessionTest {
 protected:
  void SetUp() override {
    // The base SetUp makes a new session, so the faults are attached after it; before it there is
    // no session to attach them to.
    SessionTest::SetUp();
    session->set_faults(&faults);
  }
  void ask(const json& body) {
    std::string why;
    auto fault = ContextFault::read(body, why);
    // The assertion also keeps the next line from dereferencing an empty optional when the body
    // does not parse.
    ASSERT_TRUE(fault.has_value()) << why;
    faults.next_context(std::move(*fault));
  }
  // Returned unverified, unlike agent_payload, because a context signed by the other key has to be
  // tried against both keys.
  lab::Bytes context_envelope(std::size_t index) {
    return *lab::base64url_decode(host.of("session_context").at(index)["cose_sign1"].get<std::string>());
  }
  const lab::cose::Context agent_ctx{"vorna-desk/session-ctx/v1", "agent", std::nullopt};

  Faults faults;
};

TEST_F(SessionFaultsTest, AChangedContextIsSignedByTheKeyAskedForWithItsNonceInTheAnswerOnce) {
  const lab::Bytes reused(16, 0x5A);
  ask({{"override", {{"nonce_agent", base64url(reused)}, {"unattended", true}}}, {"signer", "other"}});
  negotiated();
  ASSERT_EQ(host.of("sdp_answer").size(), 1u);
  EXPECT_EQ(host.of("sdp_answer")[0]["nonce_agent"], base64url(reused));
  // The signature is the only thing wrong for the device's key: the same envelope opens with
  // other_key just below.
  EXPECT_THROW(lab::cose::verify1(context_envelope(0), device.key.public_key, agent_ctx),
               lab::cbor::ProtocolError);
  const Value c =
      lab::cbor::decode(lab::cose::verify1(context_envelope(0), faults.other_key().public_key, agent_ctx));
  EXPECT_EQ(*c.find(7)->as<lab::Bytes>(), reused);
  EXPECT_EQ(*c.find(33)->as<bool>(), true);
  EXPECT_EQ(*c.find(9)->as<lab::Bytes>(), device.key.public_key);  // the declared key stays the device's
  // The transcript hash is computed over the overridden nonce, so the false context is consistent
  // with the answer sent beside it.
  EXPECT_EQ(*c.find(18)->as<lab::Bytes>(),
            lab::documents::transcript_hash(lab::cose::sha256(envelope), {"consent", "device-key"}, "consent",
                                            1, lab::Bytes(16, 1), reused, sdp_with(0xAA), sdp_with(0xBB)));

  // A repeated offer text is answered from the cache, so no on_answer is needed; agent_payload
  // also checks that the device's own key signed this one.
  offer(sdp_with(0xAA), lab::Bytes(16, 2));  // the next one is the device's own again
  const Value next = lab::cbor::decode(agent_payload(1));
  EXPECT_NE(*next.find(7)->as<lab::Bytes>(), reused);
  EXPECT_EQ(*next.find(33)->as<bool>(), false);
}

TEST_F(SessionFaultsTest, WhatTheDeviceSignedFalselyItStillTakesCounterSignedAsSigned) {
  ask({{"override", {{"permissions", json{"mouse"}}}}});
  negotiated({"view"});
  // The counter-signature is matched against the payload as signed, lie included, while allows
  // still asks for the real grant, here only view.
  counter_sign(agent_payload(0), operator_key);
  EXPECT_TRUE(session->operator_verified());
  EXPECT_FALSE(session->allows("mouse"));  // never granted: the lie widens nothing here
}

TEST_F(SessionFaultsTest, AReplayIsThePreviousReplyAsItWasAndWithoutOneANewReply) {
  ask({{"replay", true}});
  negotiated();  // nothing to replay yet
  ASSERT_EQ(host.of("session_context").size(), 1u);
  deliver(next());
  offer(sdp_with(0xAA), lab::Bytes(16, 2));
  ask({{"replay", true}});
  offer(sdp_with(0xAA), lab::Bytes(16, 3));
  const auto answers = host.of("sdp_answer");
  const auto contexts = host.of("session_context");
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_EQ(contexts.size(), 3u);
  EXPECT_EQ(answers[2], answers[1]);
  EXPECT_EQ(contexts[2], contexts[1]);
  // Had the first replay request stayed queued, this second context would equal the first.
  EXPECT_NE(contexts[1], contexts[0]);
  EXPECT_EQ(*lab::cbor::decode(agent_payload(2)).find(8)->as<lab::Bytes>(), lab::Bytes(16, 2));
}

TEST_F(SessionFaultsTest, HeldRepliesGoOutWithTheNthInTheOrderOfTheirOffers) {
  negotiated();
  faults.hold_answers(3);
  const std::size_t before = host.sent.size();
  offer(sdp_with(0xAA), lab::Bytes(16, 2));
  offer(sdp_with(0xAA), lab::Bytes(16, 3));
  EXPECT_EQ(host.sent.size(), before);
  offer(sdp_with(0xAA), lab::Bytes(16, 4));
  // Three replies of two messages each, the answer followed by its context.
  ASSERT_EQ(host.sent.size(), before + 6);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& answer = host.sent[before + 2 * i];
    const auto& context = host.sent[before + 2 * i + 1];
    ASSERT_EQ(answer["type"], "sdp_answer");
    ASSERT_EQ(context["type"], "session_context");
    const Value c = lab::cbor::decode(lab::cose::verify1(
        *lab::base64url_decode(context["cose_sign1"].get<std::string>()), device.key.public_key, agent_ctx));
    // The held offers carried nonces 2, 3 and 4, so reply i must name i + 2.
    EXPECT_EQ(*c.find(8)->as<lab::Bytes>(), lab::Bytes(16, static_cast<unsigned char>(i + 2)));
    EXPECT_EQ(base64url(*c.find(7)->as<lab::Bytes>()), answer["nonce_agent"]);
  }
  offer(sdp_with(0xAA), lab::Bytes(16, 5));  // the hold is spent
  EXPECT_EQ(host.sent.size(), before + 8);
}

}  // namespace
}  // namespace agent
