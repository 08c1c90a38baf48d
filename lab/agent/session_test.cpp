// The device's side of a session against a stand-in service and a stand-in
// peer connection: authorizations checked, offers answered (a repeat from the
// cache, another text as a new peer connection), contexts signed from what is
// in force, and input held back until the operator counter-signs.
#include <set>

#include "backoff.h"
#include "context.h"
#include "input_map.h"
#include "session_fixture.h"

namespace agent {
namespace {

using namespace session_testing;

// Plays whole sessions through the fixture and judges them by the messages sent, the peer
// connections opened, the fields of the signed contexts and what allows returns. The usual path is
// consent, authorization, offer, answer and counter-signature; each test departs from it at one
// point. Tests with a table call SetUp again for each row, so a session ended by one row does not
// reach the next. Near the end of the file the retry delays are checked by themselves, without a
// session.
TEST_F(SessionTest, ARepeatedOfferTextGetsTheSameAnswerEachTimeWithItsOwnNonceAndContext) {
  session->consent(true, {"view"});
  deliver(next());
  const std::string offer_a = sdp_with(0xAA), answer_a = sdp_with(0xBB);
  offer(offer_a, lab::Bytes(16, 1));
  offer(offer_a, lab::Bytes(16, 2));  // while the answer is being made: it waits
  EXPECT_EQ(host.opened, std::vector<std::string>{offer_a});
  EXPECT_TRUE(host.of("sdp_answer").empty());
  // One answer releases two replies, for the offers with nonces 1 and 2, in the order they came.
  session->on_answer(offer_a, answer_a);
  offer(offer_a, lab::Bytes(16, 3));  // after it: at once, from the cache
  const auto answers = host.of("sdp_answer");
  ASSERT_EQ(answers.size(), 3u);
  std::set<std::string> nonces;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i]["sdp"], answer_a);
    nonces.insert(answers[i]["nonce_agent"]);
    const Value context = lab::cbor::decode(agent_payload(i));
    // Field 8 holds the operator's nonce; the offers used 1, 2 and 3, so reply i names i + 1.
    EXPECT_EQ(*context.find(8)->as<lab::Bytes>(), lab::Bytes(16, static_cast<unsigned char>(i + 1)));
    EXPECT_EQ(base64url(*context.find(7)->as<lab::Bytes>()), answers[i]["nonce_agent"]);
  }
  // A set drops duplicates, so three entries mean that no nonce was used twice.
  EXPECT_EQ(nonces.size(), 3u);
  EXPECT_EQ(host.of("session_context").size(), 3u);
  EXPECT_EQ(host.opened.size(), 1u);
}

TEST_F(SessionTest, AnotherOfferTextIsANewPeerConnectionAnsweredAfresh) {
  negotiated();
  const std::string offer_b = sdp_with(0xCC);
  offer(offer_b, lab::Bytes(16, 9));
  ASSERT_EQ(host.opened.size(), 2u);
  EXPECT_EQ(host.opened[1], offer_b);
  // The session compares the offer text with that of its current peer connection and drops an
  // answer meant for another.
  session->on_answer(sdp_with(0xAA), sdp_with(0xBB));  // late news of the old one changes nothing
  EXPECT_EQ(host.of("sdp_answer").size(), 1u);
  session->on_answer(offer_b, sdp_with(0xDD));
  ASSERT_EQ(host.of("sdp_answer").size(), 2u);
  EXPECT_EQ(host.of("sdp_answer")[1]["sdp"], sdp_with(0xDD));
}

TEST_F(SessionTest, APeerConnectionThatFailsEndsTheSessionOnlyBeforeItsAnswer) {
  negotiated();
  counter_sign(agent_payload(0), operator_key);
  ASSERT_TRUE(session->allows("mouse"));
  // This connection was already answered, so its loss costs the connection and the
  // counter-signature but not the session.
  session->on_peer_failed(sdp_with(0xAA));  // e.g. the operator's side went away
  EXPECT_FALSE(session->ended());
  EXPECT_TRUE(host.of("session_end").empty());
  EXPECT_EQ(host.closed, 1);
  EXPECT_FALSE(session->allows("mouse"));    // until the next connection's context comes back
  // The cached answer belonged to the lost connection, so this text may not be answered from it
  // and has to open another.
  offer(sdp_with(0xAA), lab::Bytes(16, 2));  // even the same text is a new peer connection
  ASSERT_EQ(host.opened.size(), 2u);
  // The failure now comes before an answer, which is the case that ends the session.
  session->on_peer_failed(sdp_with(0xAA));  // and this one makes no answer
  EXPECT_TRUE(session->ended());
  ASSERT_EQ(host.of("session_end").size(), 1u);
  EXPECT_EQ(host.of("session_end")[0]["reason"], "negotiation_failed");
}

TEST_F(SessionTest, EachContextRestsOnTheAuthorizationInForceAndTheExactTexts) {
  // The context may claim only what is both granted and authorized. Here telepathy is granted but
  // not authorized and clipboard is authorized but not granted, so keyboard and view remain.
  session->consent(true, {"view", "keyboard", "telepathy"});
  auto p = next();
  p.access_type = "supervised";
  p.permissions = {"clipboard", "keyboard", "view"};
  deliver(p);
  offer(sdp_with(0xAA), lab::Bytes(16, 1));
  session->on_answer(sdp_with(0xAA), sdp_with(0xBB));
  const Value c = lab::cbor::decode(agent_payload(0));
  // Ties the context to the exact authorization envelope, so a renewal makes earlier contexts
  // recognisable as old.
  EXPECT_EQ(*c.find(17)->as<lab::Bytes>(), lab::cose::sha256(envelope));
  // Field 12 is the device's own fingerprint, taken from the answer, and field 13 the operator's,
  // taken from the offer; swapping them would show here as 0xAA and 0xBB changing places.
  EXPECT_EQ(lab::cbor::encode(*c.find(12)),
            lab::cbor::encode(lab::cbor::Array{"sha-256", lab::Bytes(32, 0xBB)}));
  EXPECT_EQ(lab::cbor::encode(*c.find(13)),
            lab::cbor::encode(lab::cbor::Array{"sha-256", lab::Bytes(32, 0xAA)}));
  EXPECT_EQ(lab::cbor::encode(*c.find(14)), lab::cbor::encode(lab::cbor::Array{"keyboard", "view"}));
  EXPECT_EQ(*c.find(15)->as<std::string>(), "consent");
  EXPECT_EQ(*c.find(33)->as<bool>(), false);
  std::int64_t policy = 0;
  EXPECT_TRUE(c.find(34)->small_int(policy));
  EXPECT_EQ(policy, 2);
  const auto nonce_agent = *c.find(7)->as<lab::Bytes>();
  // The hash covers both nonces and both SDP texts, so a change to the offer or the answer on the
  // way would no longer match the signed context.
  EXPECT_EQ(
      *c.find(18)->as<lab::Bytes>(),
      lab::documents::transcript_hash(lab::cose::sha256(envelope), {"consent", "device-key"}, "consent", 1,
                                      lab::Bytes(16, 1), nonce_agent, sdp_with(0xAA), sdp_with(0xBB)));
}

TEST_F(SessionTest, InputWaitsForTheOperatorsCounterSignatureOfAPayloadThisDeviceSigned) {
  negotiated({"clipboard", "mouse", "view"});
  EXPECT_FALSE(session->allows("mouse"));
  // Even release-all waits for the counter-signature.
  EXPECT_FALSE(session->allows(""));
  lab::Bytes changed = agent_payload(0);
  // One flipped bit makes a payload the device never signed, though the operator's signature over
  // it is valid.
  changed.back() ^= 1;
  counter_sign(changed, operator_key);
  counter_sign(agent_payload(0), KeyPair::from_seed(lab::Bytes(32, 8)));  // not the authorization's operator
  EXPECT_FALSE(session->allows("mouse"));
  // Both attempts are only noted as refusals; the session goes on and takes the right
  // counter-signature afterwards.
  EXPECT_EQ(session->refusals().size(), 2u);
  counter_sign(agent_payload(0), operator_key);
  EXPECT_TRUE(session->allows("mouse"));
  EXPECT_TRUE(session->allows(""));
  EXPECT_FALSE(session->allows("keyboard"));  // never granted
  // No new counter-signature is needed to take a permission away, since allows checks the current
  // grant on each call.
  session->consent(true, {"view"});           // the grant shrinks at once
  EXPECT_FALSE(session->allows("mouse"));
  // The authorization was made at 0 s with its end at 120 s, so 180 s is the first second outside
  // the slack.
  now += 180;  // the authorization lapsed (exp + 60)
  EXPECT_FALSE(session->allows(""));
}

// A permission has to be in three places at once: the counter-signed context, the device's grant
// and the authorization in force. The rows narrow or widen one of them at a time, and the last
// ones move the clock.
TEST_F(SessionTest, InputNeedsItsPermissionCounterSignedGrantedAndInTheAuthorizationInForce) {
  using Permissions = std::vector<std::string>;
  const Permissions all{"clipboard", "keyboard", "mouse", "view"};
  const struct {
    const char* name;
    std::function<void()> steps;
    bool verified;
    Permissions allowed;  // of keyboard and mouse
  } cases[] = {
      {"counter-signed as granted",
       [&] {
         negotiated();
         counter_sign(agent_payload(0), operator_key);
       },
       true,
       {"keyboard", "mouse"}},
      {"a renewal narrows what the service allows",
       [&] {
         negotiated();
         counter_sign(agent_payload(0), operator_key);
         // The counter-signature survives a renewal, so verified stays true, but keyboard is gone
         // from the authorization and is no longer allowed.
         auto renewal = next();
         renewal.permissions = {"mouse", "view"};
         deliver(renewal);
       },
       true,
       {"mouse"}},
      {"the grant widens past what the operator counter-signed",
       [&] {
         negotiated({"mouse", "view"});
         counter_sign(agent_payload(0), operator_key);
         // The operator signed for mouse and view only, so the wider grant has no effect until a
         // new context is signed and returned.
         session->consent(true, all);
       },
       true,
       {"mouse"}},
      {"a context of the authorization a renewal replaced",
       [&] {
         negotiated();
         // The renewal arrives before the counter-signature, so the context returned refers to an
         // authorization no longer in force and is refused.
         deliver(next());
         counter_sign(agent_payload(0), operator_key);
       },
       false,
       {}},
      {"the same offer's context under the renewal",
       [&] {
         negotiated();
         deliver(next());
         // The same text is answered from the cache, but its new context, at index 1, rests on the
         // renewal and can be counter-signed.
         offer(sdp_with(0xAA), lab::Bytes(16, 2));
         counter_sign(agent_payload(1), operator_key);
       },
       true,
       {"keyboard", "mouse"}},
      // Its authorization lapsed long before (it lasts two minutes at most): nothing is acted on
      // either way, but the counter-signature of a context past its end is not taken.
      {"a context counter-signed past its end",
       [&] {
         negotiated();
         // A context is taken back while now is below its end plus 60, so 60 is the first value
         // refused and 59, in the next row, the last accepted.
         now += kContextLifeS + 60;
         counter_sign(agent_payload(0), operator_key);
       },
       false,
       {}},
      {"a context counter-signed within the slack after its end",
       [&] {
         negotiated();
         now += kContextLifeS + 59;
         counter_sign(agent_payload(0), operator_key);
       },
       true,
       {}},
  };
  for (const auto& c : cases) {
    // Replaces the session before the steps run; they reach it through the fixture, so they act on
    // the new one.
    SetUp();
    SCOPED_TRACE(c.name);
    c.steps();
    EXPECT_EQ(session->operator_verified(), c.verified);
    Permissions allowed;
    for (const char* p : {"keyboard", "mouse"}) {
      if (session->allows(p)) allowed.push_back(p);
    }
    // In the row within the slack the context is verified and yet nothing is allowed, because the
    // authorization behind it has lapsed.
    EXPECT_EQ(allowed, c.allowed);
  }
}

TEST_F(SessionTest, WhatIsHeldIsLetGoOnceItsPermissionGoesAndReleasesAlwaysGoThrough) {
  using A = XAction;
  negotiated();
  counter_sign(agent_payload(0), operator_key);
  InputMap input(1280, 720);
  // Asks the session at each call, so a changed grant or a moved clock counts without rebuilding
  // the input map.
  const auto allows = [this](const std::string& p) { return session->allows(p); };
  const auto act = [&](const ControlMessage& m) { return input.admit(m, allows); };
  ASSERT_TRUE(act(Key{true, "ShiftLeft"}));
  ASSERT_TRUE(act(Key{true, "KeyA"}));
  ASSERT_TRUE(act(Button{true, 0}));

  session->consent(true, {"mouse", "view"});  // the device withdraws the keyboard
  EXPECT_FALSE(act(Key{true, "KeyB"}));
  // A press needs the permission, but the release of a held key goes through without it; otherwise
  // the key would stay down.
  EXPECT_EQ(act(Key{false, "KeyA"}), (std::vector<A>{{A::key, 38, 0, false}}));  // a release gets through
  // KeyA was released just before, so only the shift key is left to let go; mouse is still granted
  // and its button stays held.
  EXPECT_EQ(input.release_withdrawn(allows), (std::vector<A>{{A::key, 50, 0, false}}));
  EXPECT_EQ(input.release_withdrawn(allows), std::vector<A>{});
  // The shift key was already let go by release_withdrawn, so its late release has nothing to act
  // on.
  EXPECT_FALSE(act(Key{false, "ShiftLeft"}));  // no longer held

  now += 180;  // the authorization lapsed: nothing is allowed, the button goes too
  EXPECT_FALSE(act(Button{true, 2}));
  // Button 0 of the message becomes X button 1, the left one.
  EXPECT_EQ(input.release_withdrawn(allows), (std::vector<A>{{A::button, 1, 0, false}}));
  EXPECT_EQ(act(ReleaseAll{}), std::vector<A>{});  // release-all is never refused
}

TEST_F(SessionTest, ANewPeerConnectionNeedsItsOwnCounterSignature) {
  negotiated();
  counter_sign(agent_payload(0), operator_key);
  ASSERT_TRUE(session->allows("mouse"));
  // The counter-signature is dropped when the offer arrives, before the new connection has an
  // answer.
  offer(sdp_with(0xCC), lab::Bytes(16, 2));
  EXPECT_FALSE(session->allows("mouse"));
  // Contexts are kept per peer connection, so one issued for the old connection is not found under
  // the new one.
  counter_sign(agent_payload(0), operator_key);  // the old connection's context
  EXPECT_FALSE(session->allows("mouse"));
}

// Each row spoils one property of an otherwise fitting authorization, so a session that ends shows
// that this property is checked.
TEST_F(SessionTest, AnAuthorizationThatDoesNotFitEndsTheSessionAsInvalid) {
  const KeyPair unlisted = KeyPair::from_seed(lab::Bytes(32, 3));
  using Change = std::function<void(lab::documents::AuthzPayload&)>;
  const struct {
    const char* name;
    Change change;
    const KeyPair* by;
  } cases[] = {
      {"another session", [](auto& p) { p.session_id = lab::Bytes(16, 1); }, nullptr},
      {"another device", [](auto& p) { p.device_id = lab::Bytes(16, 1); }, nullptr},
      {"another device key", [](auto& p) { p.device_kid = lab::Bytes(32, 1); }, nullptr},
      {"another challenge", [](auto& p) { p.nonce_agent = lab::Bytes(16, 1); }, nullptr},
      {"unattended here", [](auto& p) { p.access_type = "unattended"; }, nullptr},
      {"its method not offered", [](auto& p) { p.offered_methods = {"device-key"}; }, nullptr},
      {"a newer protocol only", [](auto& p) { p.proto_ver_min = 2; }, nullptr},
      {"not yet valid",
       [](auto& p) {
         // One second more than the 60 s of slack. The four times move together, so that only the
         // start lies wrong and the spans between them stay as they were.
         p.iat += 61;
         p.exp += 61;
         p.renew_by += 61;
         p.reservation_exp += 61;
       },
       nullptr},
      {"lapsed",
       [](auto& p) {
         // The end becomes 120 - 181, that is 61 s ago, one second past the slack.
         p.iat -= 181;
         p.exp -= 181;
         p.renew_by -= 181;
       },
       nullptr},
      {"unlisted signer", [](auto&) {}, &unlisted},
  };
  for (const auto& c : cases) {
    SetUp();
    auto p = next();
    c.change(p);
    deliver(p, c.by);
    EXPECT_TRUE(session->ended()) << c.name;
    // One message and no more, even though the peer connection is closed as well.
    ASSERT_EQ(host.of("session_end").size(), 1u) << c.name;
    EXPECT_EQ(host.of("session_end")[0]["reason"], "authorization_invalid") << c.name;
    EXPECT_EQ(host.closed, 1) << c.name;
  }
}

TEST_F(SessionTest, RenewalsMustChainToOneAcceptedAndNeverRepeatOrGoBack) {
  using Change = std::function<void(lab::documents::AuthzPayload&, const lab::documents::AuthzPayload&)>;
  // Two authorizations are accepted first, so a row can chain to the older one, which is allowed,
  // or repeat its id, which is not. The epoch rows go below what the session has already seen.
  const struct {
    const char* name;
    Change change;
    bool ends;
  } cases[] = {
      {"chained", [](auto&, auto&) {}, false},
      {"chained to an earlier one", [](auto& p, const auto& first) { p.prev_authz_id = first.authz_id; },
       false},
      {"unchained", [](auto& p, auto&) { p.prev_authz_id.reset(); }, true},
      {"chained elsewhere", [](auto& p, auto&) { p.prev_authz_id = lab::Bytes(16, 1); }, true},
      {"repeated", [](auto& p, const auto& first) { p.authz_id = first.authz_id; }, true},
      {"tenant epoch back", [](auto& p, auto&) { p.tenant_epoch = 0; }, true},
      {"device epoch back", [](auto& p, auto&) { p.device_epoch = 0; }, true},
      {"operator epoch back", [](auto& p, auto&) { p.operator_authz_epoch = 0; }, true},
  };
  for (const auto& c : cases) {
    SetUp();
    const auto first = next();
    deliver(first);
    deliver(next());  // the one in force
    // Chains to the one in force by default; the row's change then breaks or redirects that link.
    auto renewal = next();
    c.change(renewal, first);
    deliver(renewal);
    EXPECT_EQ(session->ended(), c.ends) << c.name;
  }
}

TEST_F(SessionTest, AKeyTheListDoesNotKnowYetIsLookedUpOnceMore) {
  deliver(next());
  // The list was fetched for this authorization, but the counter leaves out the first fetch.
  EXPECT_EQ(refreshes, 0);
  const KeyPair rotated = KeyPair::from_seed(lab::Bytes(32, 6));
  listed.push_back(&rotated);  // the service rotated after the list was fetched
  // The cached list lacks this key, so the session asks once more, finds it and accepts the
  // authorization.
  deliver(next(), &rotated);
  EXPECT_FALSE(session->ended());
  EXPECT_EQ(refreshes, 1);
}

TEST_F(SessionTest, WhileTheKeyListIsAskedForWhatComesWaitsInOrder) {
  session->consent(true, {"view"});
  defer = true;
  deliver(next());
  // Held back behind the authorization; if it were handled now it would be refused for want of
  // one.
  offer(sdp_with(0xAA), lab::Bytes(16, 1));
  EXPECT_TRUE(host.opened.empty());
  ASSERT_EQ(deferred.size(), 1u);
  // Handling the offer first would have left a refusal, so the empty list checked below proves the
  // order.
  deferred[0]();  // the list arrives: the authorization, then the offer
  EXPECT_FALSE(session->ended());
  EXPECT_EQ(host.opened, std::vector<std::string>{sdp_with(0xAA)});
  EXPECT_TRUE(session->refusals().empty());

  const KeyPair unlisted = KeyPair::from_seed(lab::Bytes(32, 3));
  deliver(next(), &unlisted);  // a signer the list still lacks once asked again
  offer(sdp_with(0xCC), lab::Bytes(16, 2));
  ASSERT_EQ(deferred.size(), 2u);
  deferred[1]();
  EXPECT_TRUE(session->ended());
  EXPECT_EQ(host.of("session_end").at(0)["reason"], "authorization_invalid");
  // Messages still held when the authorization fails are not acted on, so no connection is opened
  // for the second offer.
  EXPECT_EQ(host.opened.size(), 1u);  // the offer after it never acted on
}

TEST_F(SessionTest, UnderALapsedAuthorizationItSignsNothingAndEndsPastRenewByAndAGrace) {
  negotiated();  // renew_by 90 s, exp 120 s from now
  now += 100;
  // At 100 s the first authorization still runs, and the renewal sets renew_by to 190 s and the
  // end to 220 s.
  deliver(next());  // a renewal: renew_by and exp from now on
  now += 150;
  // At 250 s renew_by is 60 s past, which is still within the grace, and the end is 30 s past,
  // within the slack.
  session->tick();
  EXPECT_FALSE(session->ended());
  offer(sdp_with(0xCC), lab::Bytes(16, 2));  // a new peer connection, its answer still being made
  ASSERT_EQ(host.opened.size(), 2u);
  // Now 281 s: 61 s after the end, so nothing may be signed, and 91 s after renew_by.
  now += 31;  // its exp and the slack passed
  // The connection was opened in time but its answer came too late, so this is the first of the
  // three refusals.
  session->on_answer(sdp_with(0xCC), sdp_with(0xDD));
  offer(sdp_with(0xCC), lab::Bytes(16, 3));  // the same text again
  // Refused before a connection is opened, so opened stays at two.
  offer(sdp_with(0xEE), lab::Bytes(16, 4));  // another text
  EXPECT_EQ(host.of("sdp_answer").size(), 1u);
  EXPECT_EQ(host.of("session_context").size(), 1u);
  EXPECT_EQ(host.opened.size(), 2u);
  EXPECT_EQ(session->refusals().size(), 3u);
  session->tick();  // renew_by and the grace too
  EXPECT_TRUE(session->ended());
  ASSERT_EQ(host.of("session_end").size(), 1u);
  EXPECT_EQ(host.of("session_end")[0]["reason"], "expired");
  EXPECT_EQ(host.closed, 1);
}

TEST_F(SessionTest, OffersBeforeAnAuthorizationAreRefused) {
  offer(sdp_with(0xAA), lab::Bytes(16, 1));
  EXPECT_TRUE(host.opened.empty());
  EXPECT_EQ(session->refusals().size(), 1u);
}

TEST_F(SessionTest, ConsentNamesTheGrantSortedAndARefusalGrantsNothing) {
  session->consent(true, {"view", "mouse", "view"});
  // The repeated view is dropped and the order is alphabetical, whatever order the caller used.
  EXPECT_EQ(host.of("consent").at(0)["accepted_permissions"], Message::parse(R"(["mouse","view"])"));
  // A refusal ignores the list passed with it and sends an empty one.
  session->consent(false, {"view"});
  EXPECT_EQ(host.of("consent").at(1)["decision"], "rejected");
  EXPECT_EQ(host.of("consent").at(1)["accepted_permissions"], Message::array());
}

TEST_F(SessionTest, AskedAgainItRepeatsItsChallengeAndItsConsent) {
  session->restate();
  ASSERT_EQ(host.of("authorization_challenge").size(), 2u);
  EXPECT_EQ(host.of("authorization_challenge")[1]["nonce_agent"], base64url(challenge));
  EXPECT_TRUE(host.of("consent").empty());  // none given yet (the policy waits)
  session->consent(true, {"view"});
  session->restate();
  ASSERT_EQ(host.of("consent").size(), 2u);
  // The whole message must match, so repeating the consent does not look like a changed one.
  EXPECT_EQ(host.of("consent")[1].dump(), host.of("consent")[0].dump());
  // A fresh nonce in restate would make this authorization answer another challenge and end the
  // session.
  deliver(next());  // the authorization still names the first challenge
  EXPECT_FALSE(session->ended());
}

TEST(Backoff, DoublesFrom250MsToAtMost5s) {
  std::vector<long> waits;
  for (int attempt = 0; attempt < 8; ++attempt) waits.push_back(backoff_delay(attempt).count());
  // Attempt 4 waits 250 * 16 = 4000 ms; attempt 5 would double to 8000 and is cut to 5000, as are
  // those after it.
  EXPECT_EQ(waits, (std::vector<long>{250, 500, 1000, 2000, 4000, 5000, 5000, 5000}));
}

}  // namespace
}  // namespace agent
