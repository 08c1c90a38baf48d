// One remote session as the device sees it: its challenge and consent, the
// service-signed authorizations it checks, the operator's offers it answers
// (a repeated offer text gets the answer it already has, each time with a
// fresh nonce and a new signed context), and the operator's counter-signed
// context that must come back before any input is acted on.
//
// Pure protocol: the host does the I/O (signaling, the peer connection) and
// calls back with the answer once the peer connection has made it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cose.h"
#include "faults.h"
#include "messages.h"
#include "readers.h"

namespace agent {

using lab::Bytes;
using Message = lab::messages::Message;

struct Device {
  std::string id;  // base64url of 16 bytes
  lab::cose::KeyPair key;
  bool unattended = false;  // whether it allows sessions without anyone at the computer
};

class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual void send(const Message& message) = 0;
  // Close any peer connection and make a new one that answers `offer`; the
  // host calls Session::on_answer (or on_peer_failed) when it is done.
  virtual void open_peer(const std::string& offer) = 0;
  virtual void close_peer() = 0;
  virtual void add_candidate(const std::string& candidate, std::optional<unsigned> mline) = 0;
};

// The authorization-key list as known now, and a way to ask the service
// again: `done` runs once it answered, later or at once.
struct KeySource {
  std::function<std::optional<lab::readers::KeyList>()> known;
  std::function<void(std::function<void()> done)> refresh;
};
using UnixClock = std::function<std::int64_t()>;

class Session {
 public:
  Session(SessionHost& host, const Device& device, std::string id, std::string audience, KeySource keys,
          UnixClock now);

  const std::string& id() const { return id_; }
  const std::string& device_id() const { return device_.id; }
  bool ended() const { return ended_; }
  bool operator_verified() const { return verified_.has_value(); }
  bool consented() const { return consented_; }
  // What this device grants now: its consent, within the authorization in force.
  std::vector<std::string> granted() const;
  // The refusals so far (offers without an authorization, bad contexts, ...).
  const std::vector<std::string>& refusals() const { return refusals_; }

  // Sends authorization_challenge with a fresh nonce.
  void start();
  // The service asks again (this device came back before the session was
  // authorized): the same challenge again, and the consent if one was given.
  void restate();
  // Sends consent; a later one changes the grant (the service renews).
  void consent(bool accepted, std::vector<std::string> permissions);
  // A signaling message for this session (by its session_id).
  void on_message(const Message& m);
  void on_answer(const std::string& offer, const std::string& answer);
  // The peer connection for `offer` made no answer: the session ends
  // (negotiation_failed). Once answered, a failure only loses that connection:
  // the session waits for the operator's next offer, input held back until its
  // context is counter-signed.
  void on_peer_failed(const std::string& offer);
  // Ends here: session_end with `reason` when `signal`, and the peer connection closed.
  void end(const std::string& reason, bool signal);

  // Each second: a session whose authorization lapsed (past renew_by and a
  // grace) without a new one ends as expired.
  void tick();

  // Whether input needing `permission` ("" for release-all) may be acted on now.
  bool allows(const std::string& permission) const;

  // Where its nonces come from (tests fix them).
  void set_random(std::function<Bytes(std::size_t)> random) { random_ = std::move(random); }
  // The lies the lab asked for, committed in the replies to offers (none by default).
  void set_faults(Faults* faults) { faults_ = faults; }

 private:
  struct Issued {
    Bytes payload;
    std::vector<std::string> permissions;
    Bytes authorization_ref;  // the authorization it was signed under
    std::int64_t exp = 0;
  };
  struct Peer {
    std::string offer;
    std::optional<std::string> answer;  // none while the host makes it
    std::vector<Bytes> waiting;         // nonce_operator of offers that wait for it
    std::vector<Issued> issued;         // contexts signed for this peer connection
  };
  struct InForce {
    lab::readers::VerifiedAuthorization authz;
  };

  void dispatch(const Message& m);
  void on_authorization(const std::string& cose_sign1);
  // Once the key list was asked again (`may_refresh` false), an unknown signer is refused.
  void check_authorization(const Bytes& envelope, bool may_refresh);
  void replay();
  void on_offer(const std::string& sdp, const std::string& nonce_operator);
  void on_operator_context(const std::string& cose_sign1);
  void answer(const Bytes& nonce_operator);
  void send_reply(std::vector<Message> reply);
  void send_consent();
  void refuse(const std::string& why) { refusals_.push_back(why); }
  void fail(const std::string& reason, const std::string& why);
  std::vector<std::string> context_permissions() const;
  bool lapsed() const;  // the authorization in force is past its end

  SessionHost& host_;
  const Device& device_;
  const std::string id_;
  const Bytes id_bytes_;
  const std::string audience_;
  KeySource keys_;
  UnixClock now_;
  std::function<Bytes(std::size_t)> random_;
  Faults* faults_ = nullptr;

  Bytes challenge_;  // nonce_agent of the authorization challenge
  bool consented_ = false;
  bool accepted_ = false;
  std::vector<std::string> grant_;
  std::optional<InForce> in_force_;
  std::set<std::string> seen_authz_;  // base64url of each accepted authz_id
  // While the service is asked for the key list, later messages wait, in order.
  bool awaiting_keys_ = false;
  std::deque<Message> held_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the key list's answer
  std::int64_t marks_[3] = {0, 0, 0};                      // device, tenant, operator epochs
  std::optional<Peer> peer_;
  std::optional<std::vector<std::string>> verified_;  // permissions of the counter-signed context
  std::vector<Message> last_reply_;                   // the last sdp_answer and its context
  bool ended_ = false;
  std::vector<std::string> refusals_;
};

}  // namespace agent
