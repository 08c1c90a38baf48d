#include "signaling.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <mutex>

#include "cose.h"
#include "live_state.h"
#include "messages.h"

namespace lab {
namespace {

using Message = messages::Message;
constexpr std::int64_t kGrantS = 60;         // a signaling grant's life
constexpr std::int64_t kReservationS = 300;  // beyond the authorization's end
constexpr std::size_t kKeptSessions = 500;   // ended ones beyond this are forgotten, oldest first

Bytes id_bytes(const std::string& id) { return base64url_decode(id).value_or(Bytes{}); }

std::string message(const Message& m) { return messages::write(m); }

// A timer's work for session `id` (mutex held): a failure is logged and closes
// that session's operator connection with 1011 instead of ending the lab.
template <class Work>
void guarded(Signaling& hub, const std::string& id, const char* what, Work&& work) {
  try {
    work();
  } catch (const std::exception&) {
    std::cerr << "vorna-lab: the " << what << " of a session failed: its operator connection is closed\n";
    if (LiveSession* s = hub.find(id)) hub.drop_operator(*s, 1011);
  }
}

}  // namespace

Signaling::Signaling(Store& s, AuthzKeys& k, boost::asio::io_context& io) : store(s), keys(k), io_(io) {
  std::lock_guard lock(store.mutex);
  store.on_terminated = [this](const std::string& id) { end_by_admin(id); };
  store.on_device_revoked = [this](const std::string& id) { device_revoked(id); };
  restore();
  store.running_state = [this] {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& live : sessions_) {
      if (!live->ended) out.push_back(live_session_state(*live));
    }
    return out;
  };
  mark_presence();  // a state file may remember an agent that is gone
}

// The sessions that ran when the lab stopped, even by a kill -9: their
// operator and agent come back as after a lost connection, within the same
// windows, and the first renewal chains to the authorization they hold.
void Signaling::restore() {
  for (const auto& kept : store.running) {
    std::unique_ptr<LiveSession> s;
    try {
      s = live_session_from(kept);
    } catch (const std::exception&) {
      std::cerr << "vorna-lab: a running session in the state file is damaged: it is dropped\n";
      continue;
    }
    sessions_.push_back(std::move(s));
    LiveSession& live = *sessions_.back();
    arm_reconnect_window(live);
    if (live.consent.empty()) arm_consent_deadline(live);
    if (!rejoin_timers_.count(live.device_id)) arm_rejoin(live.device_id);
  }
  store.running = nlohmann::json::array();
}

void Signaling::mark_presence() {
  for (auto& d : store.devices) {
    if (store.seed.device_key_seeds.count(d.id)) d.presenca = agents_.count(d.id) ? "online" : "offline";
  }
}

Signaling::~Signaling() {
  std::lock_guard lock(store.mutex);
  // What was running stays in the store for a later save, as the file holds it.
  store.running = store.running_state();
  store.running_state = nullptr;
  store.on_terminated = nullptr;
  store.on_device_revoked = nullptr;
  reset();
}

void Signaling::set_port(unsigned short port) {
  const std::string host = std::string("api.lab.localhost") + (port == 443 ? "" : ":" + std::to_string(port));
  audience_ = "https://" + host;
  wss_base_ = "wss://" + host;
}

bool Signaling::agent_online(const std::string& device_id) const { return agents_.count(device_id) > 0; }

LiveSession* Signaling::find(const std::string& id) {
  if (id == "latest") return sessions_.empty() ? nullptr : sessions_.back().get();
  for (auto& s : sessions_) {
    if (s->id == id) return s.get();
  }
  return nullptr;
}

LiveSession& Signaling::start(std::unique_ptr<LiveSession> fresh) {
  // A new request of the same operator for the same device takes the device over.
  std::shared_ptr<WsLink> superseded;
  HeldForAgent held{fresh->device_id, {}, nullptr};
  for (auto& old : sessions_) {
    if (!old->ended && old->user_id == fresh->user_id && old->device_id == fresh->device_id) {
      const bool connected = old->op != nullptr;
      if (connected) {
        superseded = old->op;
        old->op->close(4001);
        old->op.reset();
      }
      end(*old, "ended_by_operator", "substituida", !connected);
      if (connected) {
        held.texts.push_back(
            message({{"type", "session_end"}, {"session_id", old->id}, {"reason", "ended_by_operator"}}));
      }
    }
  }
  // The lab may run for days: forget the oldest ended sessions.
  for (auto it = sessions_.begin(); sessions_.size() >= kKeptSessions && it != sessions_.end();) {
    it = (*it)->ended ? sessions_.erase(it) : std::next(it);
  }
  sessions_.push_back(std::move(fresh));
  LiveSession& s = *sessions_.back();
  const std::string request = message({{"type", "session_request"}, {"session_id", s.id}, {"scope", "host"}});
  if (superseded) {
    held.texts.push_back(request);
    hold_for_agent(superseded, std::move(held));
  } else if (const auto agent = agents_.find(s.device_id); agent != agents_.end()) {
    agent->second->send(request);
  }
  arm_reconnect_window(s);
  arm_consent_deadline(s);
  return s;
}

void Signaling::arm_consent_deadline(LiveSession& s) {
  s.consent_timer = std::make_unique<boost::asio::steady_timer>(io_, timing.consent_timeout);
  s.consent_timer->async_wait([this, id = s.id](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(store.mutex);
    guarded(*this, id, "consent deadline", [&] {
      LiveSession* live = find(id);
      if (live && !live->ended && live->consent.empty()) end(*live, "consent_timeout", "expirada");
    });
  });
}

void Signaling::hold_for_agent(const std::shared_ptr<WsLink>& until_closed, HeldForAgent held) {
  held.deadline = std::make_unique<boost::asio::steady_timer>(io_, std::chrono::seconds(2));
  held.deadline->async_wait([this, until_closed](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(store.mutex);
    release_held(until_closed);
  });
  held_[until_closed] = std::move(held);
}

void Signaling::release_held(const std::shared_ptr<WsLink>& closed) {
  const auto it = held_.find(closed);
  if (it == held_.end()) return;
  HeldForAgent held = std::move(it->second);
  held_.erase(it);
  if (held.deadline) held.deadline->cancel();
  if (const auto agent = agents_.find(held.device_id); agent != agents_.end()) {
    for (auto& text : held.texts) agent->second->send(std::move(text));
  }
}

nlohmann::json Signaling::grant(const LiveSession& s, const std::string& url_session) {
  const Bytes token = random_bytes(32);
  const auto expires_at = store.now() + kGrantS;
  grants_[cose::sha256(token)] = {s.id, expires_at};
  std::erase_if(grants_, [now = store.now()](const auto& g) { return g.second.expires_at < now; });
  return {{"url", wss_base_ + "/v1/signaling/sessions/" + (url_session.empty() ? s.id : url_session)},
          {"token", base64url(token)},
          {"expires_at", iso8601(expires_at)}};
}

std::optional<std::string> Signaling::take_grant(const Bytes& token) {
  const auto it = grants_.find(cose::sha256(token));
  if (it == grants_.end()) return std::nullopt;
  const GrantRecord record = it->second;
  grants_.erase(it);
  if (record.expires_at <= store.now()) return std::nullopt;
  return record.session_id;
}

void Signaling::end(LiveSession& s, const std::string& reason, const std::string& estado, bool tell_agent) {
  if (s.ended) return;
  s.ended = true;
  s.state = "encerrada";
  s.end_reason = reason;
  if (s.consent_timer) s.consent_timer->cancel();
  if (s.renewal_timer) s.renewal_timer->cancel();
  if (s.reconnect_timer) s.reconnect_timer->cancel();
  for (auto& record : store.sessions) {
    if (record.id == s.id && !record.encerrada_em) {
      record.encerrada_em = std::max(store.now(), record.iniciada_em);
      record.estado = estado;
    }
  }
  // Saved before either side hears of the end: a crash in between must not bring
  // back as running a session that a side already closed. The session is over
  // here even when the save fails: both sides still hear so, then the failure.
  std::exception_ptr unsaved;
  try {
    store.save();  // the history's end, and the session no longer among the running
  } catch (...) {
    unsaved = std::current_exception();
  }
  const std::string text = message({{"type", "session_end"}, {"session_id", s.id}, {"reason", reason}});
  if (s.op) {
    s.op->send(text);
    s.op->close(1000);  // the client ends with session_ended
    s.op.reset();
  }
  if (const auto agent = agents_.find(s.device_id); tell_agent && agent != agents_.end())
    agent->second->send(text);
  if (unsaved) std::rethrow_exception(unsaved);
}

void Signaling::end_by_admin(const std::string& session_id) {
  if (LiveSession* s = find(session_id); s && session_id != "latest")
    end(*s, "ended_by_admin", "encerrada_pelo_admin");
}

void Signaling::device_revoked(const std::string& device_id) {
  for (auto& s : sessions_) {
    if (s->device_id == device_id && !s->ended) end(*s, "revoked", "revogada");
  }
  if (const auto agent = agents_.find(device_id); agent != agents_.end()) {
    agent->second->close(1008);
    agents_.erase(agent);
    mark_presence();
  }
}

bool Signaling::still_allowed(LiveSession& s) {
  const Device* d = store.device(s.tenant_id, s.device_id);
  const Membership* m = store.membership(s.user_id, s.tenant_id);
  if (d && d->status == "ativo" && may_operate(m)) return true;
  end(s, "revoked", "revogada");
  return false;
}

documents::AuthzPayload Signaling::next_authorization(const LiveSession& s) {
  documents::AuthzPayload p;
  const auto now = store.now();
  p.authz_id = random_bytes(16);
  p.session_id = id_bytes(s.id);
  p.access_type = s.access_mode;
  p.iat = now;
  p.exp = now + timing.validity_s;
  p.renew_by = now + timing.renew_by_s;
  p.nonce_agent = s.nonce_agent.value_or(Bytes(16, 0));
  p.operator_id = id_bytes(s.user_id);
  p.operator_pk = s.operator_pk;
  if (const User* u = store.user_by_id(s.user_id)) {
    p.display_name = u->name;
    p.display_email = u->email;
  }
  if (const Tenant* t = store.tenant_by_id(s.tenant_id)) p.display_company = t->nome;
  p.tenant = id_bytes(s.tenant_id);
  p.device_id = id_bytes(s.device_id);
  if (const Device* d = store.device(s.tenant_id, s.device_id); d && d->public_key) {
    p.device_kid = cose::key_id(id_bytes(*d->public_key));
  }
  p.device_epoch = s.device_epoch;
  p.tenant_epoch = s.tenant_epoch;
  p.operator_authz_epoch = s.operator_authz_epoch;
  p.permissions = s.granted;
  p.offered_methods = {"consent", "device-key"};
  p.min_auth_method = "consent";
  p.reservation_id = s.reservation_id;
  p.reservation_exp = p.exp + kReservationS;
  p.operator_request_id = s.operator_request_id;
  if (!s.op_authz_id.empty()) p.prev_authz_id = id_bytes(s.op_authz_id);
  return p;
}

std::optional<Bytes> Signaling::authorize(LiveSession& s, const documents::AuthzPayload& p, Signer signer,
                                          bool deliver, const std::optional<std::string>& audience,
                                          bool to_operator) {
  auto envelope = keys.sign(p, audience.value_or(audience_), store.now(), signer);
  if (!envelope || !deliver) return envelope;
  // One text to both sides: the agent and the operator see the same bytes.
  const std::string text =
      message({{"type", "authorization"}, {"session_id", s.id}, {"cose_sign1", base64url(*envelope)}});
  s.authz_ids.push_back(base64url(p.authz_id));
  // Both sides now hold these epochs as their marks: later renewals may not
  // fall below them, and a mark only rises, to a value a document may carry.
  const auto raise = [](std::int64_t& mark, std::int64_t delivered) {
    if (delivered > mark && delivered <= cbor::kMaxKey) mark = delivered;
  };
  raise(s.device_epoch, p.device_epoch);
  raise(s.tenant_epoch, p.tenant_epoch);
  raise(s.operator_authz_epoch, p.operator_authz_epoch);
  s.last_authorization = text;
  s.last_chained = p.prev_authz_id.has_value();
  const bool to_op = s.op && to_operator;
  if (to_op) s.op_authz_id = s.authz_ids.back();
  // Written ahead of sending: once a side may hold this authorization, a restart
  // must chain the next renewal to it, never to the one before.
  store.save();
  if (to_op) s.op->send(text);
  if (const auto agent = agents_.find(s.device_id); agent != agents_.end()) agent->second->send(text);
  return envelope;
}

void Signaling::reauthorize(LiveSession& s, const std::string& reason, bool authorize_too) {
  if (authorize_too && !still_allowed(s)) return;
  const std::string text =
      message({{"type", "reauthorization_required"}, {"session_id", s.id}, {"reason", reason}});
  if (s.op) s.op->send(text);
  if (const auto agent = agents_.find(s.device_id); agent != agents_.end()) agent->second->send(text);
  if (authorize_too && !s.consent.empty())
    authorize(s, next_authorization(s), Signer::current, true, std::nullopt, !s.withhold_from_operator);
}

void Signaling::arm_renewal(LiveSession& s) {
  if (timing.reauthorize_every.count() <= 0) return;
  s.renewal_timer = std::make_unique<boost::asio::steady_timer>(io_, timing.reauthorize_every);
  s.renewal_timer->async_wait([this, id = s.id](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(store.mutex);
    guarded(*this, id, "renewal", [&] {
      LiveSession* live = find(id);
      // Without an operator there is no renewal: its return brings the reconnection one.
      if (!live || live->ended || !live->op) return;
      reauthorize(*live, "periodic", true);
      arm_renewal(*live);
    });
  });
}

void Signaling::arm_reconnect_window(LiveSession& s) {
  s.reconnect_timer = std::make_unique<boost::asio::steady_timer>(io_, timing.reconnect_window);
  s.reconnect_timer->async_wait([this, id = s.id](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(store.mutex);
    guarded(*this, id, "reconnection window", [&] {
      LiveSession* live = find(id);
      if (live && !live->ended && !live->op) end(*live, "reconnect_window_exceeded", "reconexao_vencida");
    });
  });
}

void Signaling::send_to_operator(LiveSession& s, const std::string& text, bool binary) {
  if (s.op) s.op->send(text, binary);
}

bool Signaling::drop_agent(const std::string& device_id, std::uint16_t code) {
  const auto it = agents_.find(device_id);
  if (it == agents_.end()) return false;
  it->second->close(code);  // its close handler then forgets it
  return true;
}

void Signaling::drop_operator(LiveSession& s, std::uint16_t code) {
  if (!s.op) return;
  if (code) s.op->close(code);
  s.op.reset();
  if (!s.ended) arm_reconnect_window(s);
}

void Signaling::error_to(const std::shared_ptr<WsLink>& link, const std::string& code,
                         const std::string& session_id) {
  Message m = {{"type", "error"}, {"code", code}, {"trace_id", new_id()}};
  if (!session_id.empty()) m["session_id"] = session_id;
  link->send(message(m));
}

void Signaling::reset() {
  for (auto& s : sessions_) {
    if (s->consent_timer) s->consent_timer->cancel();
    if (s->renewal_timer) s->renewal_timer->cancel();
    if (s->reconnect_timer) s->reconnect_timer->cancel();
    if (s->op) s->op->close(1001);
    // The agents stay connected across a reset: their sessions end here.
    const auto agent = agents_.find(s->device_id);
    if (!s->ended && agent != agents_.end()) {
      agent->second->send(
          message({{"type", "session_end"}, {"session_id", s->id}, {"reason", "ended_by_admin"}}));
    }
  }
  for (auto& [device, timer] : rejoin_timers_) timer->cancel();
  rejoin_timers_.clear();
  for (auto& [link, held] : held_) held.deadline->cancel();
  held_.clear();
  sessions_.clear();
  grants_.clear();
  faults.clear();
  timing = Timing{};
}

void Signaling::operator_joined(LiveSession& s, std::shared_ptr<WsLink> link) {
  if (s.op) s.op->close(4001);
  s.op = std::move(link);
  if (s.reconnect_timer) s.reconnect_timer->cancel();
  s.op->send(message({{"type", "operator_auth_ok"}, {"session_id", s.id}}));
  if (s.consent.empty()) return;
  if (!s.op_authz_id.empty()) {
    reauthorize(s, "reconnection", true);
  } else {  // the agent consented before the operator was there to see it
    // Not even the authorization made at the consent once the device or the membership is gone.
    if (!still_allowed(s)) return;
    s.op->send(s.consent);  // before the authorization, as at the consent itself
    // A fresh one when the latest names a predecessor (the operator's first names
    // none), or when none could be signed at the consent (no key usable then).
    if (s.last_chained || s.authz_ids.empty()) {
      if (!authorize(s, next_authorization(s), Signer::current, true)) return;  // still none: the client gives up
    } else {
      s.op_authz_id = s.authz_ids.back();
      store.save();  // before the operator can hold it
      s.op->send(s.last_authorization);
    }
  }
  arm_renewal(s);
}

void Signaling::operator_closed(const std::string& session_id, const std::shared_ptr<WsLink>& link) {
  LiveSession* s = find(session_id);
  if (s && s->op == link) drop_operator(*s, 0);
  release_held(link);
}

namespace {

// The relayed text, altered when the session's tamper applies to it.
std::string tampered(LiveSession& s, const std::string& type, std::string text) {
  if (!s.tamper || s.tamper->times == 0 || s.tamper->type != type || s.tamper->from.empty()) return text;
  bool changed = false;
  for (auto at = text.find(s.tamper->from); at != std::string::npos;
       at = text.find(s.tamper->from, at + s.tamper->to.size())) {
    text.replace(at, s.tamper->from.size(), s.tamper->to);
    changed = true;
  }
  if (changed && s.tamper->times > 0) --s.tamper->times;
  return text;
}

}  // namespace

void Signaling::operator_message(LiveSession& s, const std::string& data, bool binary) {
  if (binary) return error_to(s.op, "quadro_binario", s.id);
  s.from_operator.push_back(data);
  s.from_operator_bytes += data.size();
  while (s.from_operator.size() > kFromOperatorFrames || s.from_operator_bytes > kFromOperatorBytes) {
    s.from_operator_bytes -= s.from_operator.front().size();
    s.from_operator.pop_front();
  }
  std::string why;
  const auto msg = messages::read(data, messages::kSessionCap, why);
  if (!msg) return error_to(s.op, "mensagem_invalida", s.id);
  const std::string type = (*msg)["type"];
  if (!msg->contains("session_id") || (*msg)["session_id"] != s.id)
    return error_to(s.op, "sessao_divergente", s.id);
  const bool relayed = type == "sdp_offer" || type == "ice_candidate" || type == "session_end" ||
                       (type == "session_context" && (*msg)["role"] == "operator");
  if (!relayed) return error_to(s.op, "mensagem_nao_permitida", s.id);
  if (s.ended) return;
  if (type == "session_end") {
    const auto link = std::exchange(s.op, nullptr);  // not told its own end
    end(s, (*msg)["reason"], "encerrada");           // which tells the agent
    return link->close(1000);                        // as every other end
  }
  // What was checked is what goes on: a frame with a member twice reaches the
  // other side with the one value checked. Texts inside members keep every byte.
  if (const auto agent = agents_.find(s.device_id); agent != agents_.end())
    agent->second->send(tampered(s, type, message(*msg)));
}

void Signaling::agent_joined(const std::string& device_id, std::shared_ptr<WsLink> link) {
  if (const auto old = agents_.find(device_id); old != agents_.end()) old->second->close(4001);
  agents_[device_id] = link;
  if (const auto timer = rejoin_timers_.find(device_id); timer != rejoin_timers_.end()) {
    timer->second->cancel();
    rejoin_timers_.erase(timer);
  }
  mark_presence();
  link->send(message({{"type", "device_auth_ok"}, {"device_id", device_id}}));
  // An agent back after a drop rejoins its running sessions: those still
  // waiting for consent are asked again, authorized ones renewed on both sides.
  for (auto& s : sessions_) {
    if (s->device_id != device_id || s->ended) continue;
    if (s->consent.empty()) {
      link->send(message({{"type", "session_request"}, {"session_id", s->id}, {"scope", "host"}}));
    } else {
      reauthorize(*s, "reconnection", true);
    }
  }
}

void Signaling::agent_closed(const std::string& device_id, const std::shared_ptr<WsLink>& link) {
  const auto it = agents_.find(device_id);
  if (it == agents_.end() || it->second != link) return;
  agents_.erase(it);
  mark_presence();
  // Its sessions wait a while for the agent to come back, then end.
  const bool running = std::any_of(sessions_.begin(), sessions_.end(),
                                   [&](const auto& s) { return s->device_id == device_id && !s->ended; });
  if (running) arm_rejoin(device_id);
}

void Signaling::arm_rejoin(const std::string& device_id) {
  auto& timer = rejoin_timers_[device_id];
  timer = std::make_unique<boost::asio::steady_timer>(io_, timing.agent_rejoin);
  timer->async_wait([this, device_id](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(store.mutex);
    if (agents_.count(device_id)) return;
    rejoin_timers_.erase(device_id);
    for (auto& s : sessions_) {
      if (s->device_id != device_id || s->ended) continue;
      guarded(*this, s->id, "agent's rejoin deadline", [&] { end(*s, "ended_by_agent", "encerrada"); });
    }
  });
}

void Signaling::agent_message(const std::string& device_id, const std::shared_ptr<WsLink>& link,
                              const std::string& data, bool binary) {
  // A connection that another one superseded is not heard, even before its close completes.
  if (const auto it = agents_.find(device_id); it == agents_.end() || it->second != link) return;
  if (binary) return error_to(link, "quadro_binario");
  std::string why;
  const auto msg = messages::read(data, messages::kSessionCap, why);
  if (!msg) return error_to(link, "mensagem_invalida");
  const std::string type = (*msg)["type"];
  LiveSession* s = msg->contains("session_id") ? find((*msg)["session_id"].get<std::string>()) : nullptr;
  // Only the session's own device takes part in it.
  if (!s || (*msg)["session_id"] == "latest" || s->device_id != device_id || s->ended) {
    return error_to(link, "sessao_desconhecida");
  }
  if (type == "authorization_challenge") {
    s->nonce_agent = base64url_decode((*msg)["nonce_agent"].get<std::string>());
    if (s->state == "solicitada") s->state = "aguardando_consentimento";
    store.save();
  } else if (type == "consent") {
    on_consent(*s, *msg, message(*msg));
  } else if (type == "sdp_answer" || type == "ice_candidate" ||
             (type == "session_context" && (*msg)["role"] == "agent")) {
    send_to_operator(*s, tampered(*s, type, message(*msg)));  // as checked, like the operator's
  } else if (type == "session_end") {
    end(*s, (*msg)["reason"], "encerrada", false);  // which tells the operator
  } else {
    error_to(link, "mensagem_nao_permitida", s->id);
  }
}

void Signaling::on_consent(LiveSession& s, const nlohmann::ordered_json& msg, const std::string& text) {
  if (!s.nonce_agent) return error_to(agents_.at(s.device_id), "desafio_ausente", s.id);
  if (msg["decision"] == "rejected") return end(s, "consent_rejected", "recusada");
  const bool first = s.consent.empty();
  std::vector<std::string> granted;
  for (const auto& p : s.requested) {
    const auto& accepted = msg["accepted_permissions"];
    if (std::find(accepted.begin(), accepted.end(), p) != accepted.end()) granted.push_back(p);
  }
  if (!still_allowed(s)) return;
  s.granted = granted;  // requested is sorted: so is the intersection
  s.consent = text;
  s.state = "autorizada";
  if (s.consent_timer) s.consent_timer->cancel();
  store.save();
  if (!first) return reauthorize(s, "permissions_changed", true);  // the agent changed its grant
  // The consent before the first authorization: an operator given the
  // authorization first sends its offer, then sends it again at the consent,
  // and the agent answers both.
  send_to_operator(s, text);
  authorize(s, next_authorization(s), Signer::current, true);
  if (s.op) arm_renewal(s);  // without an operator its return arms it
}

}  // namespace lab
