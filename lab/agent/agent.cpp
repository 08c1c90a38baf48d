/*
 * Ties signaling, session, peer connection and display together on one event loop. Messages from
 * the device links reach the current session, which calls back through send(), open_peer() and
 * close_peer(); the operator's channel messages go through the session's grants to the display and
 * are logged with their outcome. Grants can change through a message, a key refresh or mere
 * passing of time, so those paths end in settle() or refresh_grant(), which switch the picture and
 * let go of input no longer allowed. Replacing a session ends the old one and closes its peer
 * first.
 */
#include "agent.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "service_client.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// From the steady clock, so a change of the system time cannot put the received log's times out of
// order.
double monotonic_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Agent::Agent(boost::asio::io_context& io, AgentOptions options, XDisplay& display)
    : io_(io),
      options_(std::move(options)),
      display_(display),
      consent_timer_(io),
      view_timer_(io),
      key_cache_(options_.root, [this](auto done) {
        fetch_key_list(io_, options_.service, kKeyListDeadline, std::move(done));
      }) {}

Agent::~Agent() {
  // The peer goes first, then whatever keys or buttons it left pressed are released. The display
  // is only referenced and has to outlive the agent.
  peer_.reset();
  release_held();
}

void Agent::start() {
  for (std::size_t i = 0; i < options_.devices.size(); ++i) {
    // The callback looks its link up by index when a message arrives; all links are in place
    // before the first one is started.
    links_.push_back(std::make_unique<DeviceLink>(
        io_, options_.service, options_.devices[i],
        [this, i](const Message& m) { on_message(*links_[i], m); }, [](bool) {}));
  }
  for (auto& l : links_) l->start();
  key_cache_.refresh([] {});  // known before the first authorization needs it
  start_view_timer();
}

// A lapsing authorization takes the picture and held input away even when nothing happens,
// and ends the session once it is long past.
void Agent::start_view_timer() {
  view_timer_.expires_after(1s);
  view_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    if (session_) session_->tick();
    settle();
    display_.sync();  // so X errors are read (and logged) rather than left waiting
    // Armed again only after the work is done, so ticks never overlap. A cancelled wait returns
    // above and ends the chain.
    start_view_timer();
  });
}

void Agent::on_message(DeviceLink& link, const Message& m) {
  const std::string type = m["type"];
  if (type == "error") {
    std::cerr << "vorna-agent: device " << link.device().id << ": error " << m["code"].get<std::string>()
              << '\n';
    return;
  }
  if (!m.contains("session_id")) return;
  const std::string id = m["session_id"];
  if (type == "session_request") {
    if (m["scope"] != "host") {
      link.send({{"type", "session_end"}, {"session_id", id}, {"reason", "ended_by_agent"}});
      return;
    }
    // Asked again for the session it runs: it came back before that session was authorized.
    if (session_ && session_->id() == id && &link == session_link_ && !session_->ended())
      return session_->restate();
    // Reached for a new id, but also for a known id that comes over another link or after its
    // session ended; each starts from scratch.
    return start_session(link, id);
  }
  // The link counts as well as the id: the same id arriving over another device's connection is
  // not this session.
  const bool ours = session_ && session_->id() == id && &link == session_link_ && !session_->ended();
  if (!ours) {
    // A session this agent does not run (it restarted, or ended it): say so.
    if (type == "authorization" || type == "reauthorization_required" || type == "sdp_offer") {
      link.send({{"type", "session_end"}, {"session_id", id}, {"reason", "ended_by_agent"}});
    }
    return;
  }
  session_->on_message(m);
  settle();
}

// After the session acted on something: its refusals logged, what it allows now, and no
// consent once it ended.
void Agent::settle() {
  if (session_) {
    const auto& refusals = session_->refusals();
    // The counter remembers how far the list was printed: with 3 refusals and 1 logged, entries 1
    // and 2 are printed now.
    for (; logged_refusals_ < refusals.size(); ++logged_refusals_)
      std::cerr << "vorna-agent: session " << session_->id() << ": " << refusals[logged_refusals_] << '\n';
    if (session_->ended()) consent_timer_.cancel();
  }
  refresh_grant();
}

void Agent::start_session(DeviceLink& link, const std::string& id) {
  if (session_ && !session_->ended()) {
    std::cerr << "vorna-agent: session " << session_->id() << " ends for a newer request\n";
    // Ended while session_link_ still points to the old link, since send() uses that pointer;
    // switched earlier, its messages would go to the new device.
    session_->end("ended_by_agent", true);
  }
  close_peer();
  consent_timer_.cancel();
  session_link_ = &link;
  KeySource keys{[this] { return key_cache_.list(); },
                 [this](std::function<void()> done) {
                   // Fresh keys may change what the session allows, so the grants are applied
                   // again once the session has seen them.
                   key_cache_.refresh([this, done = std::move(done)] {
                     done();
                     settle();
                   });
                 }};
  session_ = std::make_unique<Session>(*this, link.device(), id, options_.service.origin(), std::move(keys),
                                       unix_now);
  // The faults stay with the agent across sessions; the session gets a pointer, not a copy.
  faults_.drop_held();
  session_->set_faults(&faults_);
  // Made together with the session, so the channel handlers, which first check for a session, can
  // use it without a test of its own.
  input_ = std::make_unique<InputMap>(display_.width(), display_.height());
  received_.start(id);
  logged_refusals_ = 0;
  std::cerr << "vorna-agent: session " << id << " requested for device " << link.device().id << '\n';
  session_->start();
  if (policy_.consent == "wait") return;
  // Any setting other than "wait" and "accept" rejects. The choice and the grant are copied here,
  // so a later policy change does not touch a consent already scheduled.
  const bool accept = policy_.consent == "accept";
  const auto grant = policy_.grant;
  consent_timer_.expires_after(std::chrono::milliseconds(policy_.delay_ms));
  consent_timer_.async_wait([this, accept, grant, session = session_.get()](boost::system::error_code ec) {
    // A cancelled timer's handler may already be queued as successful, so it also checks that its
    // session is still the current one and has no consent yet.
    if (ec || session != session_.get() || session_->consented()) return;
    session_->consent(accept, grant);
  });
}

void Agent::send(const Message& message) {
  // A message that cannot go out is logged and dropped, not queued for a later connection.
  if (!session_link_ || !session_link_->send(message)) {
    std::cerr << "vorna-agent: signaling down, " << message["type"].get<std::string>() << " lost\n";
  }
}

void Agent::open_peer(const std::string& offer) {
  close_peer();
  peer_offer_ = offer;
  // Long-message tracking belongs to one connection; a leftover entry would make the new peer's
  // first message count as a remainder.
  after_long_.clear();
  PeerEvents events;
  // Results carry the offer they were made for, so a late one is not reported against a newer
  // offer.
  events.answered = [this, offer](std::string answer) {
    if (session_) session_->on_answer(offer, answer);
    refresh_grant();
  };
  events.failed = [this, offer](std::string why) {
    std::cerr << "vorna-agent: peer connection: " << why << '\n';
    if (session_) session_->on_peer_failed(offer);
  };
  events.local_candidate = [this](unsigned mline, std::string candidate) {
    if (!session_ || session_->ended()) return;
    send({{"type", "ice_candidate"},
          {"session_id", session_->id()},
          {"candidate", candidate},
          {"sdp_mid", nullptr},
          {"sdp_mline_index", mline}});
  };
  events.message = [this](std::string label, std::string data, bool text) { on_channel(label, data, text); };
  events.certificate = [this, offer](bool matches, std::string why) {
    // Nothing to do on a match: on_channel() asks the peer itself before it accepts a message.
    if (matches) return;
    ++dtls_refused_;
    std::cerr << "vorna-agent: peer connection refused: " << why << '\n';
    if (session_) session_->on_peer_failed(offer);
    settle();
  };
  events.state = [this](std::string state) {
    std::cerr << "vorna-agent: peer connection " << state << '\n';
    // A lost connection can no longer deliver the key-up, so a pressed key would stay down.
    if (state == "failed" || state == "closed" || state == "disconnected") release_held();
  };
  // The last argument lets the peer queue work on io_, the loop where the agent's state is used
  // without locks.
  peer_ = std::make_unique<Peer>(options_.peer, offer, std::move(events),
                                 [this](std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); });
  refresh_grant();
}

void Agent::close_peer() {
  if (!peer_) return;
  release_held();
  peer_.reset();
  peer_offer_.clear();
}

void Agent::add_candidate(const std::string& candidate, std::optional<unsigned> mline) {
  if (peer_) peer_->add_candidate(mline, candidate);
}

// What the session allows now: the picture, and nothing held down in a class it no longer allows.
void Agent::refresh_grant() {
  // Without a session this is false for every permission, so the view goes off and all held input
  // counts as withdrawn.
  const auto allows = [this](const std::string& p) { return session_ && session_->allows(p); };
  if (peer_) peer_->set_view(allows("view"));
  if (input_) {
    if (const auto released = input_->release_withdrawn(allows); !released.empty()) display_.apply(released);
  }
}

void Agent::release_held() {
  if (input_) display_.apply(input_->release_all());
}

void Agent::on_channel(const std::string& label, const std::string& data, bool text) {
  if (!session_ || session_->ended()) return;
  // Only from the peer whose certificate its offer names.
  if (!peer_ || !peer_->certificate_verified()) return received_.dropped();
  // A message longer than the answer allows comes in pieces, each as if whole, the
  // last one shorter: what follows a long message is its rest, never one of its own.
  const bool rest = after_long_.count(label) > 0;
  // `rest` is read before the set is updated. With a limit of 100, pieces of 101, 101 and 20 bytes
  // give false, true, true; the 20 clears the entry, so the next message stands alone.
  if (data.size() > kMaxMessageBytes)
    after_long_.insert(label);
  else
    after_long_.erase(label);
  if (label == "vd-ctl") return act_on_control(data, text && !rest);
  if (label == "vd-bulk") return act_on_clipboard(data, !text && !rest);
  received_.dropped();  // a channel the operator has no business opening
}

void Agent::act_on_control(const std::string& data, bool readable) {
  const double t_ms = monotonic_ms();
  std::string why;
  const auto m = readable ? read_control(data, why) : std::nullopt;
  std::optional<std::vector<XAction>> actions;
  // An admitted message may yield an empty action list, which still counts as acted on; only a
  // missing list means refused.
  if (m) actions = input_->admit(*m, [this](const std::string& p) { return session_->allows(p); });
  std::optional<double> xtest_unix_ms;
  if (actions) xtest_unix_ms = display_.apply(*actions);
  // Logged whatever the outcome, with the arrival time taken before parsing; the display's time
  // stays empty when nothing was applied.
  received_.control(t_ms, data, actions.has_value(), xtest_unix_ms);
}

void Agent::act_on_clipboard(const std::string& data, bool readable) {
  const double t_ms = monotonic_ms();
  std::string why;
  const auto clip = readable ? read_clipboard(data, why) : std::nullopt;
  // The order matters: the display's clipboard is touched only after the data was read and the
  // session allows it.
  const bool acted = clip && session_->allows("clipboard") && display_.set_clipboard(*clip);
  received_.clipboard(t_ms, data, acted);
}

}  // namespace agent
