// The two kinds of signaling connection: the operator's, for one session, and
// the agent's, for one device. Each runs its handshake (hello, the service's
// challenge, a signed proof) under the handshake cap, then hands its messages
// to the hub. A refused authentication closes with 1008.
#include <mutex>

#include "cose.h"
#include "messages.h"
#include "proofs.h"
#include "signaling.h"

namespace lab {
namespace {

using Message = messages::Message;
// Inclusive on both sides: with now at 1000, an iat from 880 to 1120 passes, while 879 and 1121 do
// not.
constexpr std::int64_t kProofWindowS = 120;  // a proof's iat this far either side of now
constexpr std::uint16_t kRefused = 1008;

// An iat too large for the signed type turns negative in the cast and so fails the lower bound.
bool fresh(std::uint64_t iat, std::int64_t now) {
  const auto t = static_cast<std::int64_t>(iat);
  return t <= now + kProofWindowS && t >= now - kProofWindowS;
}

// The caller must have matched the prefix already. Whatever follows it is kept, a query string
// included, and is_id16 then turns that away.
std::string id_of(std::string_view path, std::string_view prefix) {
  return std::string(path.substr(prefix.size()));
}

// 16 bytes take 22 characters without padding, and the last one carries just 2 bits of data.
// Encoding again and comparing rejects spellings whose 4 spare bits are set, so each id has a
// single text form.
bool is_id16(const std::string& id) {
  const auto b = base64url_decode(id);
  return id.size() == 22 && b && b->size() == 16 && base64url(*b) == id;
}

// The common part of both handshakes: hello with the role, then hello_ack.
class Peer : public WsEndpoint, public std::enable_shared_from_this<Peer> {
 public:
  // The timer's expiry is fixed here, so the handshake time runs from the upgrade that builds the
  // peer, not from on_open.
  Peer(Signaling& hub, std::string id)
      : hub_(hub), id_(std::move(id)), deadline_(hub.io(), hub.timing.handshake) {}

  void on_open(std::shared_ptr<WsLink> link) override {
    std::lock_guard lock(hub_.store.mutex);
    link_ = std::move(link);
    // The weak pointer keeps a pending timer from holding a closed peer alive. A cancelled wait
    // arrives with ec set; one that had already expired finds open_ true or link_ null and does
    // nothing.
    deadline_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      const auto self = weak.lock();
      if (ec || !self) return;
      std::lock_guard lock(self->hub_.store.mutex);
      if (!self->open_ && self->link_) {
        self->link_->close(kRefused);  // only queues the close: nothing here throws
        self->link_.reset();
      }
    });
    opened();
  }

  void on_message(std::string data, bool binary) override {
    std::lock_guard lock(hub_.store.mutex);
    // Once refused or closed, link_ is null and frames still arriving are dropped.
    if (!link_) return;
    if (open_) return relay(data, binary);
    std::string why;
    const auto msg = binary ? std::nullopt : messages::read(data, messages::kHandshakeCap, why);
    if (!msg) return refuse("mensagem_invalida");
    const std::string type = (*msg)["type"];
    if (!hello_done_) {
      // The type is tested first, so role is read from a hello only.
      if (type != "hello" || (*msg)["role"] != role()) return refuse("mensagem_invalida");
      if ((*msg)["protocol_version"].get<double>() < messages::kProtocolVersion) {
        return refuse("versao_protocolo_nao_suportada");
      }
      // Never goes back to false: a second hello reaches answered(), which turns it down for its
      // type.
      hello_done_ = true;
      send({{"type", "hello_ack"}, {"protocol_version", messages::kProtocolVersion}});
      // Must come before challenge(), which sends it; answered() later compares the proof with
      // this same value, so a proof made for another connection fails.
      nonce_ = random_bytes(32);
      return challenge();
    }
    if (!answered(*msg)) {  // a refused authentication says nothing but its close code
      link_->close(kRefused);
      link_.reset();
    } else if (link_) {
      link_->authenticated();
    }
  }

  void on_close(std::uint16_t) override {
    std::lock_guard lock(hub_.store.mutex);
    deadline_.cancel();
    // The hub hears only of peers that got in and were not dropped from this side. link_ is reset
    // afterwards because closed() passes it on.
    if (open_ && link_) closed();
    link_.reset();
  }

 protected:
  virtual const char* role() const = 0;
  virtual void opened() {}
  virtual void challenge() = 0;
  virtual bool answered(const Message& msg) = 0;  // true once the peer is in
  virtual void relay(const std::string& data, bool binary) = 0;
  virtual void closed() = 0;

  void send(const Message& m) { link_->send(messages::write(m)); }
  // The error goes out before the close. link_ is null on return, so callers must return at once:
  // send() uses it unchecked.
  void refuse(const std::string& code) {
    send({{"type", "error"}, {"code", code}, {"trace_id", new_id()}});
    link_->close(kRefused);
    link_.reset();
  }

  Signaling& hub_;
  const std::string id_;  // the session's or the device's
  // Null before on_open and after the end. Like the other state here, it is touched under the
  // store's mutex.
  std::shared_ptr<WsLink> link_;
  Bytes nonce_;
  bool hello_done_ = false;
  bool open_ = false;
  boost::asio::steady_timer deadline_;
};

class OperatorPeer : public Peer {
 public:
  using Peer::Peer;

 private:
  const char* role() const override { return "operator"; }

  void opened() override {
    LiveSession* s = hub_.find(id_);
    // Looked up again because the session may have ended since the upgrade.
    if (!s || s->ended) return refuse("sessao_encerrada");
    // A positive count refuses that many connections, so 2 turns away the next two; a negative one
    // is never decremented and refuses every time.
    if (s->refuse_next != 0) {
      if (s->refuse_next > 0) --s->refuse_next;
      link_->close(kRefused);
      link_.reset();
    }
  }

  void challenge() override {
    send({{"type", "operator_auth_challenge"}, {"session_id", id_}, {"server_nonce", base64url(nonce_)}});
  }

  bool answered(const Message& msg) override {
    // Returns before take_grant, so a message of another type leaves the grant unspent.
    if (msg["type"] != "operator_auth") return false;
    const Bytes token = base64url_decode(msg["token"].get<std::string>()).value_or(Bytes{});
    // The grant is used up by this attempt, whatever comes of it.
    if (hub_.take_grant(token) != id_) return false;
    LiveSession* s = hub_.find(id_);
    if (!s || s->ended) return false;
    try {
      const auto proof = proofs::read_operator_auth_proof(
          base64url_decode(msg["proof"].get<std::string>()).value_or(Bytes{}), s->operator_pk,
          hub_.audience());
      // Ties the proof to this session, challenge, grant and operator, so one that is validly
      // signed for anything else is still refused.
      if (proof.session_id != base64url_decode(id_) || proof.server_nonce != nonce_ ||
          proof.token_hash != cose::sha256(token) || proof.operator_id != base64url_decode(s->user_id) ||
          proof.protocol_version != static_cast<std::uint64_t>(messages::kProtocolVersion) ||
          !fresh(proof.iat, hub_.store.now())) {
        return false;
      }
    } catch (const cbor::ProtocolError&) {
      return false;
    }
    open_ = true;
    hub_.operator_joined(*s, link_);
    return true;
  }

  void relay(const std::string& data, bool binary) override {
    LiveSession* s = hub_.find(id_);
    // After another connection takes over, s->op is no longer this link, and frames still coming
    // from the old one are dropped.
    if (s && s->op == link_) hub_.operator_message(*s, data, binary);
  }

  void closed() override { hub_.operator_closed(id_, link_); }
};

class AgentPeer : public Peer {
 public:
  // The key is the one the device had at the upgrade, held for the whole connection.
  AgentPeer(Signaling& hub, std::string device_id, Bytes public_key)
      : Peer(hub, std::move(device_id)), public_key_(std::move(public_key)) {}

 private:
  const char* role() const override { return "agent"; }

  void challenge() override {
    send({{"type", "device_auth_challenge"}, {"device_id", id_}, {"server_nonce", base64url(nonce_)}});
  }

  bool answered(const Message& msg) override {
    if (msg["type"] != "device_auth") return false;
    try {
      const auto proof = proofs::read_device_auth_proof(
          base64url_decode(msg["proof"].get<std::string>()).value_or(Bytes{}), public_key_, hub_.audience());
      if (proof.device_id != base64url_decode(id_) || proof.server_nonce != nonce_ ||
          !fresh(proof.iat, hub_.store.now())) {
        return false;
      }
    } catch (const cbor::ProtocolError&) {
      return false;
    }
    open_ = true;
    // No grant here: the agent gets in by its device key alone. The link goes along with each call
    // so the hub can tell this connection from a later one of the same device.
    hub_.agent_joined(id_, link_);
    return true;
  }

  void relay(const std::string& data, bool binary) override { hub_.agent_message(id_, link_, data, binary); }
  void closed() override { hub_.agent_closed(id_, link_); }

  const Bytes public_key_;
};

}  // namespace

Upgrade Signaling::upgrade(const Request& req) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto refuse = [&req](http::status status, const char* code) {
    return Upgrade{nullptr, {}, problem(req, status, code, code)};
  };
  // Only the one subprotocol; a client that offers others among it gets it selected.
  const std::string offered(req[http::field::sec_websocket_protocol]);
  bool has_protocol = false;
  // Splits at commas and trims spaces: "x, y" gives "x", then "y". At the last item end is the
  // size, so start passes it and the loop stops; an empty header makes one pass with an empty
  // item.
  for (std::size_t start = 0; start <= offered.size();) {
    auto end = offered.find(',', start);
    if (end == std::string::npos) end = offered.size();
    std::string item = offered.substr(start, end - start);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    has_protocol = has_protocol || item == messages::kSubprotocol;
    start = end + 1;
  }
  if (!has_protocol) return refuse(http::status::bad_request, "subprotocolo_ausente");
  constexpr std::string_view kSessions = "/v1/signaling/sessions/";
  constexpr std::string_view kDevices = "/v1/signaling/devices/";
  std::lock_guard lock(store.mutex);
  if (target.substr(0, kSessions.size()) == kSessions) {
    const std::string id = id_of(target, kSessions);
    if (!is_id16(id) || !find(id)) return refuse(http::status::not_found, "nao_encontrado");
    return {std::make_shared<OperatorPeer>(*this, id), messages::kSubprotocol, {}};
  }
  if (target.substr(0, kDevices.size()) == kDevices) {
    const std::string id = id_of(target, kDevices);
    for (const auto& d : store.devices) {
      // An unknown id, a device without a key and an inactive one all end in the same 404 below.
      if (is_id16(id) && d.id == id && d.public_key && d.status == "ativo") {
        return {std::make_shared<AgentPeer>(*this, id, base64url_decode(*d.public_key).value_or(Bytes{})),
                messages::kSubprotocol,
                {}};
      }
    }
  }
  return refuse(http::status::not_found, "nao_encontrado");
}

}  // namespace lab
