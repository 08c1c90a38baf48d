// The live side of remote sessions: the sessions the session API started, the
// single-use signaling grants, the operator's and the agents' WebSocket
// connections, consent and its deadline, the service-signed authorizations
// and their periodic renewal, and the end of a session (also in the history).
// Running sessions are kept in the store's state file (live_state.h) and
// taken up again when a lab starts over it.
// Everything here runs with the store's mutex held; timers take it too.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authz.h"
#include "documents.h"
#include "server.h"
#include "store.h"

namespace lab {

// What the control port keeps of the frames an operator sent, per session.
inline constexpr std::size_t kFromOperatorFrames = 256;
inline constexpr std::size_t kFromOperatorBytes = 1024 * 1024;

// The service's pace; the control port may change it.
struct Timing {
  std::chrono::milliseconds consent_timeout{120'000};
  std::chrono::milliseconds reauthorize_every{60'000};  // 0: never
  std::int64_t validity_s = 120;                        // exp − iat
  std::int64_t renew_by_s = 90;                         // renew_by − iat
  std::chrono::milliseconds handshake{15'000};          // a connection's hello to its ok
  std::chrono::milliseconds agent_rejoin{30'000};       // an agent's sessions wait this long for it
  // From the session's start and from each loss of the operator's connection:
  // the operator's client gives up after 30 s away, so then does the session.
  std::chrono::milliseconds reconnect_window{32'000};
};

// A failure the control port arms for one endpoint ("sessions",
// "signaling-token", "turn"), for its next `times` requests.
struct Fault {
  int status = 0;  // 0: answer as usual (with the other changes)
  std::string code;
  int retry_after_s = -1;  // < 0: no Retry-After
  int times = 1;
  bool omit_no_store = false;
  std::string grant_session;  // the grant's URL names this session instead
  int delay_ms = 0;
};

struct LiveSession {
  std::string id;  // base64url of 16 bytes, as every id below
  std::string tenant_id, device_id, user_id, member_id;
  Bytes operator_pk, operator_request_id, reservation_id;
  std::string access_mode;  // supervised or unattended
  std::vector<std::string> requested, granted;
  std::string state = "solicitada";  // aguardando_consentimento, autorizada, encerrada
  bool ended = false;
  std::string end_reason;  // the end-reason name both sides were told, once ended
  std::optional<Bytes> nonce_agent;  // the agent's latest
  std::int64_t device_epoch = 1, tenant_epoch = 1, operator_authz_epoch = 1;
  std::vector<std::string> authz_ids;  // delivered, in order
  std::string last_authorization;      // the text of the latest delivered `authorization`
  bool last_chained = false;           // …which names a previous one
  // The latest authorization the operator was given: the next one chains to it,
  // since the operator's client refuses a chain through one it never saw.
  std::string op_authz_id;
  std::string consent;  // the agent's accepted consent, as sent
  // Of signaling-token proofs, with their iat: kept while such a proof could still pass.
  std::map<std::string, std::int64_t> request_nonces;
  std::shared_ptr<WsLink> op;             // the operator's connection in force
  int refuse_next = 0;                    // operator connections to refuse with 1008; −1: all
  std::deque<std::string> from_operator;  // the latest frames, within kFromOperatorFrames and …Bytes
  std::size_t from_operator_bytes = 0;
  std::unique_ptr<boost::asio::steady_timer> consent_timer, renewal_timer, reconnect_timer;
  // A man in the middle: relayed messages of `type` get every `from` replaced
  // by `to`, `times` more times (−1: until cleared).
  struct Tamper {
    std::string type, from, to;
    int times = 0;
  };
  std::optional<Tamper> tamper;
  // The authorization after each reauthorization_required reaches the agent
  // only: the operator's renew_by lapses while its chain stays where it was.
  bool withhold_from_operator = false;
};

class Signaling {
 public:
  Signaling(Store& store, AuthzKeys& keys, boost::asio::io_context& io);
  ~Signaling();

  // The API's origin once its port is known: the audience of every document
  // and the base of the signaling URLs.
  void set_port(unsigned short port);
  const std::string& audience() const { return audience_; }
  boost::asio::io_context& io() { return io_; }

  // WebSocket upgrades at /v1/signaling/sessions/{id} (the operator) and
  // /v1/signaling/devices/{id} (the agent); takes the mutex itself.
  Upgrade upgrade(const Request& req);

  // --- mutex held from here on ---
  bool agent_online(const std::string& device_id) const;
  // Ends the operator's running sessions for the device (its old connection
  // closes with 4001), then starts `s`: session_request to the agent, the
  // consent deadline. The agent hears of both once the old connection has
  // closed (2 s at most): its closing the old peer connection first would
  // show that operator the agent's end instead of the takeover.
  LiveSession& start(std::unique_ptr<LiveSession> s);
  // A new single-use grant for `s`: {"url","token","expires_at"}, the token
  // kept only as its hash; `url_session` names another session's URL (faults).
  nlohmann::json grant(const LiveSession& s, const std::string& url_session = "");
  LiveSession* find(const std::string& id);  // "latest": the newest
  const std::vector<std::unique_ptr<LiveSession>>& sessions() const { return sessions_; }
  // Sends session_end with `reason` to both sides and records the end in the history as `estado`.
  // The agent is not told when the end is its own.
  void end(LiveSession& s, const std::string& reason, const std::string& estado, bool tell_agent = true);
  // The history's termination of a running session.
  void end_by_admin(const std::string& session_id);
  // Ends the device's sessions (revoked) and closes its agent's connection with 1008.
  void device_revoked(const std::string& device_id);
  // What the service would sign next for `s` (fresh id, chained, current epochs).
  documents::AuthzPayload next_authorization(const LiveSession& s);
  // Signs `p`, and when `deliver` sends it to both sides as one text (to the
  // agent alone without `to_operator`) and chains the next to it. The
  // envelope, or std::nullopt without such a key. `audience` replaces the
  // API's own (a forgery for another service).
  std::optional<Bytes> authorize(LiveSession& s, const documents::AuthzPayload& p, Signer signer,
                                 bool deliver, const std::optional<std::string>& audience = std::nullopt,
                                 bool to_operator = true);
  void reauthorize(LiveSession& s, const std::string& reason, bool authorize_too);
  // Whether the device and the operator's membership still allow an
  // authorization; when not, the session ends (revoked).
  bool still_allowed(LiveSession& s);
  void send_to_operator(LiveSession& s, const std::string& text, bool binary = false);
  // Closes the device's agent connection with `code`; false when there is none.
  bool drop_agent(const std::string& device_id, std::uint16_t code);
  // Closes the operator's connection with `code` (none when 0); the reconnection window starts.
  void drop_operator(LiveSession& s, std::uint16_t code);
  // Closes every operator connection and forgets every live session (the
  // lab's reset); agents stay connected and are told their sessions ended.
  void reset();
  // The lab's own devices show `online` exactly while their agent is connected.
  void mark_presence();

  // Called by the connections.
  void operator_closed(const std::string& session_id, const std::shared_ptr<WsLink>& link);
  void operator_joined(LiveSession& s, std::shared_ptr<WsLink> link);
  void operator_message(LiveSession& s, const std::string& data, bool binary);
  void agent_joined(const std::string& device_id, std::shared_ptr<WsLink> link);
  void agent_closed(const std::string& device_id, const std::shared_ptr<WsLink>& link);
  void agent_message(const std::string& device_id, const std::shared_ptr<WsLink>& link,
                     const std::string& data, bool binary);
  // The grant's session when the token is a live, unused grant; it is used up.
  std::optional<std::string> take_grant(const Bytes& token);

  Store& store;
  AuthzKeys& keys;
  Timing timing;
  std::map<std::string, Fault> faults;

 private:
  void on_consent(LiveSession& s, const nlohmann::ordered_json& msg, const std::string& text);
  void restore();  // the running sessions the state file kept
  void arm_renewal(LiveSession& s);
  void arm_reconnect_window(LiveSession& s);
  void arm_consent_deadline(LiveSession& s);
  // The device's running sessions end unless its agent is back in time.
  void arm_rejoin(const std::string& device_id);
  void error_to(const std::shared_ptr<WsLink>& link, const std::string& code,
                const std::string& session_id = "");

  boost::asio::io_context& io_;
  std::string audience_;
  std::string wss_base_;
  std::vector<std::unique_ptr<LiveSession>> sessions_;  // oldest first
  struct GrantRecord {
    std::string session_id;
    std::int64_t expires_at = 0;
  };
  std::map<Bytes, GrantRecord> grants_;                    // by the token's SHA-256
  std::map<std::string, std::shared_ptr<WsLink>> agents_;  // by device id
  // Devices whose agent went away while it had sessions: they end unless it is back in time.
  std::map<std::string, std::unique_ptr<boost::asio::steady_timer>> rejoin_timers_;
  // Messages for a device's agent that wait for a superseded operator connection to close.
  struct HeldForAgent {
    std::string device_id;
    std::vector<std::string> texts;
    std::unique_ptr<boost::asio::steady_timer> deadline;
  };
  std::map<std::shared_ptr<WsLink>, HeldForAgent> held_;  // by that connection
  void hold_for_agent(const std::shared_ptr<WsLink>& until_closed, HeldForAgent held);
  void release_held(const std::shared_ptr<WsLink>& closed);
};

}  // namespace lab
