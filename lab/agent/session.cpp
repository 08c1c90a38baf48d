/*
 * Runs the device's side of one session, from challenge to access. The authorization that answers
 * the challenge is checked and kept in in_force_; an offer then opens a peer connection, and its
 * answer goes out with a context signed by the device. Only when the operator counter-signs that
 * same payload is verified_ set, and allows() grants nothing before that. A renewal replaces
 * in_force_ but keeps the peer connection, while another offer replaces the connection and clears
 * verified_. While the key list is being refreshed, incoming messages wait in held_ and are
 * replayed in order. Once ended_ is set, the session does not come back.
 */
#include "session.h"

#include <sodium.h>

#include <algorithm>

#include "context.h"
#include "sdp.h"

namespace agent {
namespace {

constexpr std::int64_t kSlackS = 60;        // clock slack either side of a document's window
constexpr std::int64_t kRenewGraceS = 60;   // after renew_by, before a session without a renewal ends
constexpr std::size_t kIssuedKept = 16;     // contexts of one peer connection awaiting counter-signature
constexpr std::size_t kHeldMessages = 256;  // signaling messages waiting for the key list

// sodium_memcmp takes a single length and compares in constant time, so the sizes must be checked
// first.
bool same(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// std::unique removes only neighbouring duplicates, hence the sort before it.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

bool contains(const std::vector<std::string>& v, const std::string& item) {
  return std::find(v.begin(), v.end(), item) != v.end();
}

// Unattended access rests on the device key alone; otherwise someone consented.
std::string method_of(const lab::documents::AuthzPayload& a) {
  return a.access_type == "unattended" ? "device-key" : "consent";
}

}  // namespace

Session::Session(SessionHost& host, const Device& device, std::string id, std::string audience,
                 KeySource keys, UnixClock now)
    : host_(host),
      device_(device),
      id_(std::move(id)),
      id_bytes_(lab::base64url_decode(id_).value_or(Bytes{})),
      audience_(std::move(audience)),
      keys_(std::move(keys)),
      now_(std::move(now)),
      random_(lab::random_bytes) {}

// Before an authorization this is what the person granted; afterwards it is only the part the
// authorization also allows. With a grant of {a, b} and an authorization for {b, c}, the result is
// {b}.
std::vector<std::string> Session::context_permissions() const {
  if (!in_force_) return grant_;
  std::vector<std::string> out;
  for (const auto& p : in_force_->authz.fields.permissions) {
    if (contains(grant_, p)) out.push_back(p);
  }
  return out;  // the authorization's list is sorted, so this is too
}

std::vector<std::string> Session::granted() const { return context_permissions(); }

void Session::start() {
  // check_authorization() requires these bytes back as nonce_agent, so an authorization made for
  // another challenge does not fit this session.
  challenge_ = random_(16);
  host_.send({{"type", "authorization_challenge"},
              {"session_id", id_},
              {"nonce_agent", lab::base64url(challenge_)}});
}

// Sends the same challenge again, not a new one; an authorization already on its way would
// otherwise fail the nonce check.
void Session::restate() {
  if (ended_) return;
  host_.send({{"type", "authorization_challenge"},
              {"session_id", id_},
              {"nonce_agent", lab::base64url(challenge_)}});
  if (consented_) send_consent();
}

// May be called again during a session. allows() reads grant_ each time, so a smaller grant or a
// rejection takes effect at once, even for permissions already counter-signed.
void Session::consent(bool accepted, std::vector<std::string> permissions) {
  if (ended_) return;
  grant_ = accepted ? sorted(std::move(permissions)) : std::vector<std::string>{};
  consented_ = true;
  accepted_ = accepted;
  send_consent();
}

void Session::send_consent() {
  host_.send({{"type", "consent"},
              {"session_id", id_},
              {"decision", accepted_ ? "accepted" : "rejected"},
              {"accepted_permissions", grant_}});
}

void Session::on_message(const Message& m) {
  if (ended_) return;
  // session_end goes past the queue, so a session can be ended while the key list is still
  // awaited.
  if (awaiting_keys_ && m["type"] != "session_end") {
    if (held_.size() < kHeldMessages) return held_.push_back(m);
    return refuse("a message while the key list is asked for: too many wait");
  }
  dispatch(m);
}

void Session::replay() {
  // The conditions are tested again for each message, because a replayed authorization may ask for
  // the key list once more or end the session. The remaining messages then stay queued in their
  // order, or are cleared below.
  while (!awaiting_keys_ && !ended_ && !held_.empty()) {
    const Message m = std::move(held_.front());
    // Removed before the dispatch, which can lead back into replay() through the refresh callback;
    // the message is then not handled twice.
    held_.pop_front();
    dispatch(m);
  }
  if (ended_) held_.clear();
}

void Session::dispatch(const Message& m) {
  const std::string type = m["type"];
  if (type == "authorization") return on_authorization(m["cose_sign1"]);
  if (type == "sdp_offer") return on_offer(m["sdp"], m["nonce_operator"]);
  if (type == "session_context") {
    if (m["role"] == "operator") on_operator_context(m["cose_sign1"]);
    return;
  }
  if (type == "ice_candidate") {
    const std::string candidate = m["candidate"];
    // Candidates that come before any offer are dropped, not stored.
    if (!peer_ || candidate.empty()) return;
    std::optional<unsigned> mline;
    if (m["sdp_mline_index"].is_number_unsigned()) mline = m["sdp_mline_index"].get<unsigned>();
    return host_.add_candidate(candidate, mline);
  }
  if (type == "session_end") {
    // The other side has ended the session, so unlike end() this sends no session_end back.
    ended_ = true;
    peer_.reset();
    verified_.reset();
    host_.close_peer();
  }
  // reauthorization_required: the authorization in force stays until the
  // next one arrives; the counter-signed context stays with its peer connection.
}

void Session::on_authorization(const std::string& cose_sign1) {
  const auto envelope = lab::base64url_decode(cose_sign1);
  if (!envelope) return fail("authorization_invalid", "authorization: not base64url");
  check_authorization(*envelope, true);
}

// Runs once or twice per authorization. The first pass may ask for a newer key list and return;
// the callback repeats the check with may_refresh false, so an unknown key cannot cause endless
// requests. Any failure goes through fail() and ends the session, even when an earlier
// authorization was in force.
void Session::check_authorization(const Bytes& envelope, bool may_refresh) {
  lab::readers::VerifiedAuthorization v;
  try {
    const auto parsed = lab::cose::parse1(envelope);
    const auto list = keys_.known();
    // A key the list does not know yet: the service may have rotated. Ask again, and
    // let what comes meanwhile wait.
    if (may_refresh && (!list || !lab::readers::find_key(*list, parsed.kid, now_()))) {
      awaiting_keys_ = true;
      // The callback can outlive the session, so it holds a weak reference and tests that before
      // touching any member. The second test makes a repeated call do nothing.
      keys_.refresh([this, alive = std::weak_ptr<int>(alive_), envelope] {
        if (alive.expired() || !awaiting_keys_) return;
        awaiting_keys_ = false;
        if (!ended_) check_authorization(envelope, false);
        replay();
      });
      return;
    }
    if (!list) return fail("authorization_invalid", "authorization: no key list");
    v = lab::readers::verify_session_authz(envelope, *list, audience_, now_());
  } catch (const lab::cbor::ProtocolError& e) {
    return fail("authorization_invalid", std::string("authorization: ") + e.code + ": " + e.what());
  }
  const auto& f = v.fields;
  const auto now = now_();
  // Holds the name of the first check that fails, which becomes part of the logged reason. For
  // validity the slack applies on both sides: with exp 1000 the authorization passes at 1059 and
  // is refused at 1060, and iat may lie up to 60 seconds ahead.
  const char* wrong = nullptr;
  if (!same(f.session_id, id_bytes_))
    wrong = "session_id";
  else if (!same(f.device_id, lab::base64url_decode(device_.id).value_or(Bytes{})))
    wrong = "device_id";
  else if (!same(f.device_kid, lab::cose::key_id(device_.key.public_key)))
    wrong = "device_kid";
  else if (!same(f.nonce_agent, challenge_))
    wrong = "nonce_agent";
  else if (f.access_type == "unattended" && !device_.unattended)
    wrong = "access_type";
  else if (!contains(f.offered_methods, method_of(f)))
    wrong = "offered_methods";  // a context would have to name a method this device did not use
  else if (f.proto_ver_min > kProtoVer)
    wrong = "proto_ver_min";
  else if (f.iat > now + kSlackS || now >= f.exp + kSlackS)
    wrong = "validity";
  else if (seen_authz_.count(lab::base64url(f.authz_id)))
    wrong = "authz_id";
  else if (f.device_epoch < marks_[0] || f.tenant_epoch < marks_[1] || f.operator_authz_epoch < marks_[2])
    wrong = "epochs";
  // A renewal names one this session accepted: the service chains to the last one the
  // operator was given, which may be older than the last this device got.
  else if (in_force_ && (!f.prev_authz_id || !seen_authz_.count(lab::base64url(*f.prev_authz_id))))
    wrong = "prev_authz_id";
  if (wrong) return fail("authorization_invalid", std::string("authorization: ") + wrong);
  // Recorded only after every check has passed. The identifier then blocks a second use and lets
  // later renewals name it as their predecessor.
  seen_authz_.insert(lab::base64url(f.authz_id));
  // The marks only rise. After a device epoch of 7, another 7 passes and a 6 is refused.
  marks_[0] = std::max(marks_[0], f.device_epoch);
  marks_[1] = std::max(marks_[1], f.tenant_epoch);
  marks_[2] = std::max(marks_[2], f.operator_authz_epoch);
  // peer_ and verified_ are left as they are, so a renewal does not interrupt a running
  // connection.
  in_force_ = InForce{std::move(v)};
}

void Session::on_offer(const std::string& sdp, const std::string& nonce_operator) {
  if (!in_force_) return refuse("offer without an authorization");
  if (lapsed()) return refuse("offer under a lapsed authorization");
  const Bytes nonce = lab::base64url_decode(nonce_operator).value_or(Bytes{});
  // The same offer text again means the same peer connection with a new nonce: it gets the
  // existing answer and a freshly signed context.
  if (peer_ && peer_->offer == sdp) {
    if (peer_->answer) return answer(nonce);
    peer_->waiting.push_back(nonce);  // answered once the answer exists
    return;
  }
  // Another offer text is another peer connection: never a renegotiation.
  verified_.reset();
  // Must be in place before open_peer(), since on_answer() and on_peer_failed() recognize their
  // connection by this offer text.
  peer_ = Peer{sdp, std::nullopt, {nonce}, {}};
  host_.open_peer(sdp);
}

void Session::on_answer(const std::string& offer, const std::string& answer_sdp) {
  // Drops an answer that belongs to a replaced offer, and a second answer to the same one.
  if (ended_ || !peer_ || peer_->offer != offer || peer_->answer) return;
  peer_->answer = answer_sdp;
  // Moved out before the loop because answer() can fail and end the session, which destroys peer_
  // and would take the list being walked with it. The calls left over then return at once.
  const auto waiting = std::exchange(peer_->waiting, {});
  for (const auto& nonce : waiting) answer(nonce);
}

void Session::on_peer_failed(const std::string& offer) {
  if (ended_ || !peer_ || peer_->offer != offer) return;
  // Without an answer the whole session ends. After one, only the connection is dropped, and a new
  // offer can open another under the same authorization.
  if (!peer_->answer) return fail("negotiation_failed", "the peer connection made no answer");
  refuse("the peer connection failed after its answer");
  peer_.reset();
  verified_.reset();
  host_.close_peer();
}

// Signs a new context for each nonce. It carries the DTLS fingerprints of both descriptions, which
// ties the authorization to these two endpoints.
void Session::answer(const Bytes& nonce_operator) {
  if (!in_force_ || !peer_ || !peer_->answer) return;
  if (lapsed()) return refuse("no context under a lapsed authorization");
  const auto& a = in_force_->authz.fields;
  std::string error;
  const auto operator_fp = sdp::fingerprint(peer_->offer, error);
  if (!operator_fp) return fail("negotiation_failed", "offer: " + error);
  const auto agent_fp = sdp::fingerprint(*peer_->answer, error);
  if (!agent_fp) return fail("negotiation_failed", "answer: " + error);

  const auto fault = faults_ ? faults_->take_context() : std::nullopt;
  if (fault && fault->replay && !last_reply_.empty()) return send_reply(last_reply_);
  auto c = build_context({in_force_->authz, device_.key.public_key, random_(16), nonce_operator, *agent_fp,
                          *operator_fp, context_permissions(), method_of(a), peer_->offer, *peer_->answer,
                          now_()});
  // Changes have to be made before the payload is built, so that the signature and the issued
  // record cover the altered context.
  if (fault) fault->apply(c, peer_->offer, *peer_->answer);
  const Bytes payload = lab::documents::session_context_payload(c);
  const auto& key = fault && fault->other_signer ? faults_->other_key() : device_.key;
  const Bytes envelope = lab::cose::sign1(payload, key, {"vorna-desk/session-ctx/v1", "agent", std::nullopt});
  peer_->issued.push_back({payload, c.permissions, c.authorization_ref, c.exp});
  // Keeps the newest 16: a 17th pushes out the first, and a counter-signature for that one is then
  // refused.
  if (peer_->issued.size() > kIssuedKept) peer_->issued.erase(peer_->issued.begin());
  // Kept as a member and passed on by copy, so a later replay fault can send exactly this pair
  // again.
  last_reply_ = {{{"type", "sdp_answer"},
                  {"session_id", id_},
                  {"sdp", *peer_->answer},
                  {"nonce_agent", lab::base64url(c.nonce_agent)}},
                 {{"type", "session_context"},
                  {"session_id", id_},
                  {"role", "agent"},
                  {"cose_sign1", lab::base64url(envelope)}}};
  send_reply(last_reply_);
}

void Session::send_reply(std::vector<Message> reply) {
  for (const auto& m : faults_ ? faults_->pass(std::move(reply)) : reply) host_.send(m);
}

void Session::on_operator_context(const std::string& cose_sign1) {
  if (!in_force_ || !peer_) return refuse("operator context without a peer connection");
  const auto envelope = lab::base64url_decode(cose_sign1);
  Bytes payload;
  try {
    // Thrown so that a decoding failure takes the same path as a bad signature.
    if (!envelope) throw lab::cbor::ProtocolError("cose_structure", "not base64url");
    payload = lab::cose::verify1(*envelope, in_force_->authz.fields.operator_pk,
                                 {"vorna-desk/session-ctx/v1", "operator", std::nullopt});
  } catch (const lab::cbor::ProtocolError& e) {
    return refuse(std::string("operator context: ") + e.code + ": " + e.what());
  }
  // The operator counter-signs exactly the payload this device signed for this peer connection,
  // under the authorization in force (not one a renewal replaced) and while it is valid.
  const auto it = std::find_if(peer_->issued.begin(), peer_->issued.end(),
                               [&payload](const Issued& i) { return i.payload == payload; });
  if (it == peer_->issued.end()) return refuse("operator context: not one this device signed");
  if (it->authorization_ref != in_force_->authz.ref)
    return refuse("operator context: signed under an earlier authorization");
  if (now_() >= it->exp + kSlackS) return refuse("operator context: expired");
  // Taken from the device's own record of what it signed, not parsed from the operator's message.
  verified_ = it->permissions;
}

// False when there is no authorization at all, so callers test in_force_ as well. A lapse stops
// offers, contexts and access without ending the session; a valid renewal lifts it.
bool Session::lapsed() const { return in_force_ && now_() >= in_force_->authz.fields.exp + kSlackS; }

void Session::tick() {
  // With renew_by 1000 the session ends from 1061 on. A renewal replaces in_force_ and so moves
  // this limit.
  if (!ended_ && in_force_ && now_() > in_force_->authz.fields.renew_by + kRenewGraceS) end("expired", true);
}

// An empty permission asks only whether the session is live and counter-signed. A named one must
// be in all three lists, so narrowing any of them withdraws it without a new context.
bool Session::allows(const std::string& permission) const {
  if (ended_ || !in_force_ || !verified_ || lapsed()) return false;
  // What the operator counter-signed, what this device grants now, and what the service allows now.
  return permission.empty() || (contains(*verified_, permission) && contains(grant_, permission) &&
                                contains(in_force_->authz.fields.permissions, permission));
}

void Session::fail(const std::string& reason, const std::string& why) {
  refuse(why);
  end(reason, true);
}

void Session::end(const std::string& reason, bool signal) {
  if (ended_) return;
  // Set before the host is called, so a call that comes back into the session finds it ended and
  // does nothing.
  ended_ = true;
  if (signal) host_.send({{"type", "session_end"}, {"session_id", id_}, {"reason", reason}});
  peer_.reset();
  verified_.reset();
  host_.close_peer();
}

}  // namespace agent
