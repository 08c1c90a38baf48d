/*
 * Turns signed envelopes into plain structs, in the same steps for each kind: verify the signature
 * for that kind's domain, role and audience, decode the payload, then read it label by label.
 * Verification comes first, so no field is read from a payload whose signature failed. Every
 * mismatch throws. Times, nonces and ids are returned after a check of type and length only, so
 * comparing them with expected values is up to the caller. device_auth_payload goes the other way
 * and builds what read_device_auth_proof reads.
 */
#include "proofs.h"

#include "cose.h"

namespace lab::proofs {
namespace {

using cbor::ProtocolError;
using cbor::Value;

ProtocolError schema(const std::string& message) { return ProtocolError("payload_schema", message); }

// A payload map read label by label, with the generic reader messages.
class Reader {
 public:
  Reader(const Bytes& payload, std::int64_t labels) : value_(cbor::decode(payload)) {
    const auto* map = value_.as<cbor::Map>();
    if (!map) throw schema("payload não é mapa");
    // Keys are unique and ascending after decoding, so size and presence fix the set.
    bool exact = map->size() == static_cast<std::size_t>(labels);
    for (std::int64_t l = 1; exact && l <= labels; ++l) exact = value_.find(l) != nullptr;
    if (!exact) throw schema("rótulos ausentes ou extras");
  }

  std::uint64_t uint(std::int64_t label) const {
    // Left unset on purpose: it is read only after uint has reported success, and otherwise the
    // throw comes first.
    std::uint64_t out;
    if (!get(label).uint(out)) throw schema(prefix(label) + "esperado uint");
    return out;
  }

  std::string text(std::int64_t label) const {
    const auto* s = get(label).as<std::string>();
    if (!s) throw schema(prefix(label) + "esperado tstr");
    return *s;
  }

  Bytes bytes(std::int64_t label, std::size_t size) const {
    const auto* b = get(label).as<Bytes>();
    // The size must match exactly, so callers get ids and nonces of a known length and need not
    // measure them again.
    if (!b || b->size() != size) throw schema(prefix(label) + "esperado bstr .size " + std::to_string(size));
    return *b;
  }

  void constant(std::int64_t label, const std::string& expected) const {
    // Goes through text, so a value of another type is reported as a type error and not as a
    // differing constant.
    if (text(label) != expected) throw schema(prefix(label) + "constante divergente");
  }

  std::vector<std::string> texts(std::int64_t label) const {
    const auto* a = get(label).as<cbor::Array>();
    if (!a) throw schema(prefix(label) + "esperado array");
    // An empty array gives an empty vector, while a single item that is not text rejects the whole
    // list.
    std::vector<std::string> out;
    for (const auto& v : *a) {
      const auto* s = v.as<std::string>();
      if (!s) throw schema(prefix(label) + "esperado [* tstr]");
      out.push_back(*s);
    }
    return out;
  }

  void version() const {
    if (uint(1) != 1) throw schema("fmt_ver fora do intervalo aceito");
  }

 private:
  static std::string prefix(std::int64_t label) { return "rótulo " + std::to_string(label) + ": "; }
  const Value& get(std::int64_t label) const {
    // The constructor has proved labels 1 to `labels` present, so this fails only when a method
    // asks for one outside that range.
    const Value* v = value_.find(label);
    if (!v) throw schema("rótulo " + std::to_string(label) + " ausente");
    return *v;
  }

  // Owns the decoded tree that the pointers from as point into. The accessors return copies, so
  // results outlive the Reader.
  Value value_;
};

// The audience inside the payload must be the one the signature is bound to.
std::string same_audience(const Reader& r, std::int64_t label, const std::string& audience) {
  std::string got = r.text(label);
  if (got != audience) throw schema("audiência do payload difere da assinada");
  return got;
}

}  // namespace

SignalingTokenProof read_signaling_token_proof(const Bytes& envelope, const Bytes& operator_pk,
                                               const std::string& audience) {
  // The domain differs for each kind of proof, so a signature made for one does not verify as
  // another even under the same key. The constant at label 2 repeats the distinction inside the
  // payload.
  const Bytes payload = cose::verify1(envelope, operator_pk, {"vorna-desk/f5-signaling-token/v1", "operator", audience});
  // The count must equal the highest label read below; a new field needs both changed, or the
  // Reader refuses the payload.
  const Reader r(payload, 8);
  r.version();
  r.constant(2, "f5-signaling-token");
  SignalingTokenProof p;
  p.session_id = r.bytes(3, 16);
  p.sub = r.bytes(4, 16);
  p.audience = same_audience(r, 5, audience);
  p.iat = r.uint(6);
  p.tenant_id = r.bytes(7, 16);
  p.request_nonce = r.bytes(8, 16);
  return p;
}

OperatorAuthProof read_operator_auth_proof(const Bytes& envelope, const Bytes& operator_pk, const std::string& audience) {
  const Bytes payload = cose::verify1(envelope, operator_pk, {"vorna-desk/f5-operator-auth/v1", "operator", audience});
  const Reader r(payload, 10);
  r.version();
  r.constant(2, "f5-operator-auth");
  OperatorAuthProof p;
  p.session_id = r.bytes(3, 16);
  // This nonce has 32 bytes, unlike the 16-byte request_nonce of the token proof.
  p.server_nonce = r.bytes(4, 32);
  p.token_hash = r.bytes(5, 32);
  p.audience = same_audience(r, 6, audience);
  p.iat = r.uint(7);
  // Role is checked as a fixed text and not stored, since no other value gets past this line.
  r.constant(8, "operator");
  p.operator_id = r.bytes(9, 16);
  p.protocol_version = r.uint(10);
  return p;
}

DeviceAuthProof read_device_auth_proof(const Bytes& envelope, const Bytes& device_pk, const std::string& audience) {
  const Bytes payload = cose::verify1(envelope, device_pk, {"vorna-desk/device-auth/v1", "device", audience});
  const Reader r(payload, 6);
  r.version();
  r.constant(2, "device-auth");
  DeviceAuthProof p;
  p.device_id = r.bytes(3, 16);
  p.server_nonce = r.bytes(4, 32);
  p.audience = same_audience(r, 5, audience);
  p.iat = r.uint(6);
  return p;
}

OperatorRequest read_operator_request(const Bytes& envelope, const Bytes& operator_pk, const std::string& audience) {
  const Bytes payload = cose::verify1(envelope, operator_pk, {"vorna-desk/operator-key/v1", "operator", audience});
  const Reader r(payload, 11);
  r.version();
  r.constant(2, "operator-key");
  OperatorRequest p;
  p.operator_request_id = r.bytes(3, 16);
  p.sub = r.bytes(4, 16);
  p.audience = same_audience(r, 5, audience);
  p.iat = r.uint(6);
  p.scope = r.text(7);
  // Compared after reading and not through constant, so another scope gets an error of its own.
  if (p.scope != "host") throw schema("escopo não atendido");
  p.tenant_id = r.bytes(8, 16);
  p.device_id = r.bytes(9, 16);
  p.access_mode = r.text(10);
  p.requested_permissions = r.texts(11);
  return p;
}

Bytes device_auth_payload(const Bytes& device_id, const Bytes& server_nonce, const std::string& audience,
                          std::uint64_t iat) {
  // The labels must stay in step with read_device_auth_proof, which expects exactly these six, a
  // 16-byte id and a 32-byte nonce. The result is unsigned: it still has to be signed under the
  // device-auth context. `iat` must fit in int64, or the cast would make it negative and the
  // reader's uint would refuse it.
  return cbor::encode(cbor::map({{1, 1}, {2, "device-auth"}, {3, device_id}, {4, server_nonce}, {5, audience},
                                 {6, static_cast<std::int64_t>(iat)}}));
}

}  // namespace lab::proofs
