// The lies the lab can ask of the agent: a replaced field lands at its label
// and nowhere else (the transcript hash following what it covers), bodies that
// name no lie are refused, a fault applies once, and held replies go out
// together, in order, as the last of them is made.
#include "faults.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace agent {
namespace {

using json = nlohmann::json;
using lab::base64url;
using lab::Bytes;
using lab::documents::ContextPayload;

// The same texts go into base() and apply(), so a changed transcript hash can only come from a
// changed field.
const std::string kOffer = "offer sdp", kAnswer = "answer sdp";

// An honest context to tell lies about. Each byte field is filled with its own number, so a value
// that lands in the wrong field shows up.
ContextPayload base() {
  ContextPayload c;
  c.proto_ver = 1;
  c.iat = 1800000000;
  c.exp = c.iat + 300;
  c.policy_ver = 2;
  c.session_id = Bytes(16, 1);
  c.nonce_agent = Bytes(16, 2);
  c.nonce_operator = Bytes(16, 3);
  c.agent_pk = Bytes(32, 4);
  c.operator_pk = Bytes(32, 5);
  c.dtls_agent = Bytes(32, 6);
  c.dtls_operator = Bytes(32, 7);
  c.permissions = {"keyboard", "view"};
  c.offered_methods = {"consent", "device-key"};
  c.auth_method = "consent";
  c.authorization_ref = Bytes(32, 8);
  c.tenant_id = Bytes(16, 9);
  c.device_id = Bytes(16, 10);
  c.operator_id = Bytes(16, 11);
  // Comes last because it covers fields set above.
  c.transcript_hash =
      lab::documents::transcript_hash(c.authorization_ref, c.offered_methods, c.auth_method, c.proto_ver,
                                      c.nonce_operator, c.nonce_agent, kOffer, kAnswer);
  return c;
}

// For bodies that should be accepted. A refusal fails the test with its reason, and the test goes
// on with an empty fault.
ContextFault read(const json& body) {
  std::string why;
  auto f = ContextFault::read(body, why);
  EXPECT_TRUE(f.has_value()) << why;
  return f.value_or(ContextFault{});
}

// The payload's entries by label, each as its own encoding.
std::map<std::int64_t, Bytes> entries(const ContextPayload& c) {
  std::map<std::int64_t, Bytes> out;
  const auto map = lab::cbor::decode(lab::documents::session_context_payload(c));
  // The 20 replaceable fields and the fixed labels 1, 3 and 11. The result of find() is used
  // unchecked, so each label listed must be in the payload.
  for (std::int64_t label :
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30, 31, 32, 33, 34})
    out[label] = lab::cbor::encode(*map.find(label));
  return out;
}

// Goes through the fields one by one on a fresh payload, comparing encoded entries so that the
// test sees what would be signed and not just the struct.
TEST(ContextFault, AReplacedFieldLandsAtItsLabelAndTheTranscriptFollowsWhatItCovers) {
  // libsodium must be initialised before use; it returns 1 when that was already done, so only a
  // negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  // Fill bytes that base() uses nowhere, so each replacement is a real change.
  const Bytes other16(16, 0x70), other32(32, 0x71);
  // `expected` is the value as encoded, which can differ from the one given: a fingerprint is
  // given as bare bytes and encoded as a pair with its algorithm's name. `in_transcript` tells
  // whether the transcript hash covers the field.
  const struct {
    const char* field;
    json value;
    std::int64_t label;
    lab::cbor::Value expected;
    bool in_transcript;
  } cases[] = {
      {"proto_ver", 0, 2, 0, true},
      {"session_id", base64url(other16), 4, other16, false},
      {"iat", 5, 5, 5, false},
      {"exp", 6, 6, 6, false},
      {"nonce_agent", base64url(other16), 7, other16, true},
      {"nonce_operator", base64url(other16), 8, other16, true},
      {"agent_pk", base64url(other32), 9, other32, false},
      {"operator_pk", base64url(other32), 10, other32, false},
      {"dtls_agent", base64url(other32), 12, lab::cbor::Array{"sha-256", other32}, false},
      {"dtls_operator", base64url(other32), 13, lab::cbor::Array{"sha-256", other32}, false},
      {"permissions", json{"clipboard", "view"}, 14, lab::cbor::Array{"clipboard", "view"}, false},
      {"auth_method", "device-key", 15, "device-key", true},
      {"offered_methods", json{"consent"}, 16, lab::cbor::Array{"consent"}, true},
      {"authorization_ref", base64url(other32), 17, other32, true},
      {"transcript_hash", base64url(other32), 18, other32, false},
      {"tenant_id", base64url(other16), 30, other16, false},
      {"device_id", base64url(other16), 31, other16, false},
      {"operator_id", base64url(other16), 32, other16, false},
      {"unattended", true, 33, true, false},
      {"policy_ver", 9, 34, 9, false},
      {"nonce_operator", base64url(Bytes(3, 1)), 8, Bytes(3, 1), true},  // a length the lie chooses
  };
  const auto before = entries(base());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.field);
    ContextPayload c = base();
    // Passes through the real parser, so the check and the conversion of each type are tried
    // together.
    read({{"override", {{tc.field, tc.value}}}}).apply(c, kOffer, kAnswer);
    auto after = entries(c);
    EXPECT_EQ(after[tc.label], lab::cbor::encode(tc.expected));
    // Taken from the payload after the fault, so it includes the replaced value.
    const Bytes recomputed =
        lab::documents::transcript_hash(c.authorization_ref, c.offered_methods, c.auth_method, c.proto_ver,
                                        c.nonce_operator, c.nonce_agent, kOffer, kAnswer);
    // A transcript hash that is itself replaced must stay as given, so it is not compared with the
    // computed one.
    if (tc.label != 18) {
      EXPECT_EQ(c.transcript_hash, recomputed);
    }
    // Works both ways: proto_ver set to 0 must change the hash, while exp set to 6 must leave it
    // as it was. A hash that ignored a covered field would fail here.
    EXPECT_EQ(after[18] != before.at(18), tc.in_transcript || tc.label == 18);
    // Label 18 is left out because the checks above have settled it.
    for (const auto& [label, bytes] : before) {
      if (label != tc.label && label != 18) {
        EXPECT_EQ(after[label], bytes) << "label " << label;
      }
    }
  }
}

// Each `why` is a part of the message expected, enough to show that the body was refused for the
// intended reason and not for another.
TEST(ContextFault, ABodyThatNamesNoLieIsRefusedWithWhy) {
  const struct {
    json body;
    const char* why;
  } cases[] = {
      {{{"override", {{"fmt_ver", 2}}}}, "no payload field fmt_ver"},
      {{{"override", {{"scope", "quick_support"}}}}, "no payload field scope"},
      {{{"override", {{"nonce_operator", "not base64url!"}}}}, "nonce_operator: base64url"},
      {{{"override", {{"proto_ver", -1}}}}, "proto_ver: an unsigned integer"},
      {{{"override", {{"proto_ver", "1"}}}}, "proto_ver: an unsigned integer"},
      {{{"override", {{"permissions", json{"view", 1}}}}}, "permissions: a list of texts"},
      {{{"override", {{"auth_method", json::array()}}}}, "auth_method: a text"},
      {{{"override", {{"unattended", 1}}}}, "unattended: true or false"},
      {{{"override", json::array()}}, "override: an object"},
      {{{"signer", "service"}}, "signer: device or other"},
      {{{"replay", "yes"}}, "replay: true or false"},
      {{{"replay", true}, {"signer", "other"}}, "no override or signer"},
      {{{"replay", true}, {"override", {{"proto_ver", 0}}}}, "no override or signer"},
      {{{"overide", json::object()}}, "unknown field overide"},
  };
  for (const auto& tc : cases) {
    // Names the failing case by its body, since the cases have no names.
    SCOPED_TRACE(tc.body.dump());
    std::string why;
    EXPECT_FALSE(ContextFault::read(tc.body, why).has_value());
    EXPECT_NE(why.find(tc.why), std::string::npos) << why;
  }
}

TEST(Faults, AContextFaultAppliesOnceAndAnEmptyOneTakesItBack) {
  Faults faults;
  faults.next_context(read({{"signer", "other"}}));
  // The description spells out the override even when it is empty.
  EXPECT_EQ(faults.pending()->describe(), (json{{"override", json::object()}, {"signer", "other"}}));
  // The empty body withdraws the signer fault before anything takes it, so the next take finds
  // nothing.
  faults.next_context(read(json::object()));
  EXPECT_FALSE(faults.take_context().has_value());
  faults.next_context(read({{"replay", true}}));
  const auto taken = faults.take_context();
  // Stops the test here when there is no fault, as the next line reads through the optional.
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->replay);
  // The first take emptied the slot.
  EXPECT_FALSE(faults.take_context().has_value());
}

TEST(Faults, HeldRepliesGoOutTogetherInOrderAsTheLastIsMade) {
  using Reply = std::vector<lab::messages::Message>;
  // Two messages per reply, numbered, so that both the order of replies and the order inside each
  // can be checked.
  const auto reply = [](int n) {
    return Reply{{{"type", "sdp_answer"}, {"n", n}}, {{"type", "session_context"}, {"n", n}}};
  };
  Faults faults;
  EXPECT_EQ(faults.pass(reply(0)), reply(0));  // nothing asked: at once
  // With 3 asked for, replies 1 and 2 return nothing and reply 3 returns all six messages, its own
  // last.
  faults.hold_answers(3);
  EXPECT_TRUE(faults.pass(reply(1)).empty());
  EXPECT_TRUE(faults.pass(reply(2)).empty());
  Reply all = reply(1);
  for (int n : {2, 3}) {
    const auto r = reply(n);
    all.insert(all.end(), r.begin(), r.end());
  }
  EXPECT_EQ(faults.pass(reply(3)), all);
  EXPECT_EQ(faults.pass(reply(4)), reply(4));  // the hold is spent

  faults.hold_answers(2);
  EXPECT_TRUE(faults.pass(reply(5)).empty());
  // One of the two was still to come. Dropping ends the whole hold, so reply 6 goes out at once
  // and without reply 5.
  faults.drop_held();  // its session is gone
  EXPECT_EQ(faults.pass(reply(6)), reply(6));
  faults.hold_answers(2);
  EXPECT_TRUE(faults.pass(reply(7)).empty());
  faults.hold_answers(0);  // called off: what was held is never sent
  EXPECT_EQ(faults.pass(reply(8)), reply(8));
}

}  // namespace
}  // namespace agent
