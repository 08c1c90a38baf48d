// The fixture of the session tests: a session of one device against a
// stand-in service (its key list, the authorizations it signs) and a stand-in
// host that records what the session sends and which peer connections it opens.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "documents.h"
#include "session.h"

namespace agent::session_testing {

using lab::base64url;
using lab::cbor::Value;
using lab::cose::KeyPair;

constexpr std::int64_t kNow = 1800000000;

// Repeats one byte as the whole fingerprint, so 0xAA gives AA:AA:... with 32 pairs and 170 in the
// o= line. Another byte gives another text, which the session takes for another offer.
inline std::string sdp_with(unsigned char fp) {
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    // Room for a colon, two hex digits and the terminating zero.
    char b[4];
    std::snprintf(b, sizeof b, i ? ":%02X" : "%02X", fp);
    hex += b;
  }
  return "v=0\r\no=- " + std::to_string(fp) +
         " 2 IN IP4 0.0.0.0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 108\r\n"
         "a=fingerprint:sha-256 " +
         hex + "\r\n";
}

struct Host : SessionHost {
  std::vector<Message> sent;
  std::vector<std::string> opened;
  int closed = 0;
  void send(const Message& m) override { sent.push_back(m); }
  void open_peer(const std::string& offer) override { opened.push_back(offer); }
  void close_peer() override { ++closed; }
  void add_candidate(const std::string&, std::optional<unsigned>) override {}
  // Keeps the order of sending, so index n is the nth message of that type.
  std::vector<Message> of(const std::string& type) const {
    std::vector<Message> out;
    for (const auto& m : sent) {
      if (m["type"] == type) out.push_back(m);
    }
    return out;
  }
};

class SessionTest : public ::testing::Test {
 protected:
  // Table-driven tests also call this by hand before each case, so it clears what an earlier case
  // left behind. The clock is not put back; next dates its authorizations from now, so a later
  // case still gets current ones.
  void SetUp() override {
    // sodium_init returns 1 when it has already run, which is fine here; only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    host = Host{};
    // With no list known, the first authorization makes the session ask for one.
    cached.reset();
    last_authz.reset();
    listed = {&signer};
    device.id = base64url(lab::Bytes(16, 0x36));
    device.key = KeyPair::from_seed(lab::Bytes(32, 5));
    deferred.clear();
    defer = false;
    KeySource keys{[this] { return cached; },
                   [this](std::function<void()> done) {
                     // The list is built when this runs, not when it was asked for, so a deferred
                     // answer reflects the signers listed by then.
                     const auto answer = [this, done] {
                       // Adds 0 for the first fetch and 1 for each later one, and so must come
                       // before cached is filled.
                       refreshes += cached.has_value();
                       cached = lab::readers::read_key_list(list_envelope(), root.public_key);
                       done();
                     };
                     if (defer)
                       deferred.push_back(answer);
                     else
                       answer();
                   }};
    session = std::make_unique<Session>(host, device, session_id, audience, std::move(keys),
                                        [this] { return now; });
    session->start();
    // The challenge has to be the first message sent; next copies it into the authorizations.
    challenge = *lab::base64url_decode(host.sent.at(0)["nonce_agent"].get<std::string>());
  }

  lab::Bytes list_envelope() {
    std::vector<lab::documents::KeyEntry> entries;
    for (const auto* k : listed) entries.push_back({k->public_key, "active", kNow + 86400});
    return lab::cose::sign1(lab::documents::key_list_payload(entries, kNow, kNow + 86400), root,
                            {"vorna-desk/authz-keys/v1", "root", std::nullopt});
  }

  // What the service would sign next: chained to the last one delivered.
  lab::documents::AuthzPayload next() {
    lab::documents::AuthzPayload p;
    // A fresh id each time, because the session refuses an authorization id it has already
    // accepted.
    p.authz_id = lab::random_bytes(16);
    p.session_id = *lab::base64url_decode(session_id);
    p.nonce_agent = challenge;
    p.operator_id = lab::Bytes(16, 0x34);
    p.operator_pk = operator_key.public_key;
    p.tenant = lab::Bytes(16, 0x35);
    // Must decode to the same 16 bytes as device.id in SetUp, or the authorization is for another
    // device.
    p.device_id = lab::Bytes(16, 0x36);
    p.device_kid = lab::cose::key_id(device.key.public_key);
    p.access_type = "supervised";
    p.permissions = {"clipboard", "keyboard", "mouse", "view"};
    p.offered_methods = {"consent", "device-key"};
    p.min_auth_method = "consent";
    // These times give tests their arithmetic: renewal is due at 90 s, the end is at 120 s, and
    // the session still allows 60 s of slack after that.
    p.iat = now;
    p.exp = now + 120;
    p.renew_by = now + 90;
    p.reservation_id = lab::Bytes(16, 0x37);
    p.reservation_exp = now + 420;
    p.operator_request_id = lab::Bytes(16, 0x38);
    p.policy_ver = 2;
    // Empty for the first authorization; a renewal without it ends the session.
    p.prev_authz_id = last_authz;
    return p;
  }
  void deliver(const lab::documents::AuthzPayload& p, const KeyPair* by = nullptr) {
    // Kept because contexts carry the hash of this exact envelope, which tests compute again.
    envelope = lab::cose::sign1(lab::documents::session_authz_payload(p), by ? *by : signer,
                                {"vorna-desk/session-authz/v1", "control-plane", audience});
    session->on_message(
        {{"type", "authorization"}, {"session_id", session_id}, {"cose_sign1", base64url(envelope)}});
    // Updated even if the session refused the authorization, so the following next chains to the
    // refused one.
    last_authz = p.authz_id;
  }
  void offer(const std::string& sdp, const lab::Bytes& nonce) {
    session->on_message({{"type", "sdp_offer"},
                         {"session_id", session_id},
                         {"sdp", sdp},
                         {"nonce_operator", base64url(nonce)}});
  }
  // The payload of the agent context at `index` of those sent, verified with the device key.
  lab::Bytes agent_payload(std::size_t index) {
    const auto contexts = host.of("session_context");
    return lab::cose::verify1(*lab::base64url_decode(contexts.at(index)["cose_sign1"].get<std::string>()),
                              device.key.public_key, {"vorna-desk/session-ctx/v1", "agent", std::nullopt});
  }
  // Signs the bytes it is given, unchanged, so a test can pass an altered payload or a wrong key
  // and still have a well-formed envelope.
  void counter_sign(const lab::Bytes& payload, const KeyPair& key) {
    const auto env = lab::cose::sign1(payload, key, {"vorna-desk/session-ctx/v1", "operator", std::nullopt});
    session->on_message({{"type", "session_context"},
                         {"session_id", session_id},
                         {"role", "operator"},
                         {"cose_sign1", base64url(env)}});
  }
  // Authorized, consented with `grant`, one offer answered.
  void negotiated(std::vector<std::string> grant = {"clipboard", "keyboard", "mouse", "view"}) {
    // Ends with one context sent but not counter-signed, so input is still held back.
    session->consent(true, grant);
    deliver(next());
    offer(sdp_with(0xAA), lab::Bytes(16, 1));
    // Must name the same offer text as the line above, or the session ignores the answer.
    session->on_answer(sdp_with(0xAA), sdp_with(0xBB));
  }

  std::int64_t now = kNow;
  std::string session_id = base64url(lab::Bytes(16, 0x32));
  std::string audience = "https://api.lab.localhost:8443";
  KeyPair root = KeyPair::from_seed(lab::Bytes(32, 1));
  KeyPair signer = KeyPair::from_seed(lab::Bytes(32, 2));
  KeyPair operator_key = KeyPair::from_seed(lab::Bytes(32, 4));
  std::vector<const KeyPair*> listed{&signer};
  Device device;
  Host host;
  // Declared after device and host, to which it keeps references, so it is destroyed before them.
  std::unique_ptr<Session> session;
  lab::Bytes challenge, envelope;
  std::optional<lab::Bytes> last_authz;
  std::optional<lab::readers::KeyList> cached;
  int refreshes = 0;   // of a list already known
  bool defer = false;  // the service answers for the key list only when told
  std::vector<std::function<void()>> deferred;
};

}  // namespace agent::session_testing
