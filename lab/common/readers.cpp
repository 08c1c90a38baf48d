/*
 * Turns signed CBOR envelopes into typed key lists and session authorizations, refusing whatever
 * departs from the expected form. A key list is verified under the root key and becomes a
 * `KeyList`; an authorization names its signer by kid, which is looked up in that list before the
 * signature is checked and the payload decoded. `Fields` does the label and type checks for both,
 * and rules that span several fields follow once the values are read. Nothing is kept between
 * calls, so the caller holds the list and supplies the clock.
 */
#include "readers.h"

#include <sodium.h>

#include <regex>

#include "cose.h"

namespace lab::readers {
namespace {

using cbor::ProtocolError;
using cbor::Value;

ProtocolError schema(const std::string& message) { return ProtocolError("payload_schema", message); }

// The largest integer a double holds without gaps. It also fits `int64_t`, so the cast in
// `Fields::uint` cannot change a value, and the differences taken between times cannot overflow.
constexpr std::uint64_t kMaxUint = (std::uint64_t{1} << 53) - 1;

// One map of a payload: its exact label set, then its fields by label, with
// the label number named in every failure.
class Fields {
 public:
  // Keeps a reference, so `v` must outlive this object. A zero `label_of_map` marks the payload's
  // top-level map and only affects the error text.
  explicit Fields(const Value& v, std::int64_t label_of_map = 0) : value_(v) {
    if (!v.as<cbor::Map>()) {
      throw schema(label_of_map ? "rótulo " + std::to_string(label_of_map) + ": esperado mapa"
                                : "payload não é mapa");
    }
  }

  // Equal size plus every label found leaves no room for an extra one, given that decoding refuses
  // repeated keys. With {1, 2, 4} against {1, 2, 3} the sizes match but label 3 is missing, so it
  // fails.
  void exactly(std::initializer_list<std::int64_t> labels) const {
    const auto& map = *value_.as<cbor::Map>();
    bool same = map.size() == labels.size();
    for (std::int64_t l : labels) same = same && value_.find(l);
    if (!same) throw schema("rótulos ausentes ou extras");
  }

  bool has(std::int64_t label) const { return value_.find(label) != nullptr; }
  const Value& at(std::int64_t label) const {
    const Value* v = value_.find(label);
    if (!v) throw schema(prefix(label) + " ausente");
    return *v;
  }
  std::int64_t uint(std::int64_t label) const {
    std::uint64_t out;
    if (!at(label).uint(out) || out > kMaxUint) throw schema(prefix(label) + ": esperado uint");
    return static_cast<std::int64_t>(out);
  }
  std::string text(std::int64_t label) const {
    const auto* s = at(label).as<std::string>();
    if (!s) throw schema(prefix(label) + ": esperado tstr");
    return *s;
  }
  Bytes bytes(std::int64_t label, std::size_t size) const {
    const auto* b = at(label).as<Bytes>();
    if (!b || b->size() != size)
      throw schema(prefix(label) + ": esperado bstr .size " + std::to_string(size));
    return *b;
  }
  // An empty array gives an empty vector; whether that is acceptable is left to the caller.
  std::vector<std::string> texts(std::int64_t label) const {
    const auto* a = at(label).as<cbor::Array>();
    if (!a) throw schema(prefix(label) + ": esperado array");
    std::vector<std::string> out;
    for (const auto& item : *a) {
      const auto* s = item.as<std::string>();
      if (!s) throw schema(prefix(label) + ": esperado [* tstr]");
      out.push_back(*s);
    }
    return out;
  }

 private:
  static std::string prefix(std::int64_t label) { return "rótulo " + std::to_string(label); }
  const Value& value_;
};

// One to 32 characters, because `regex_match` must cover the whole string: a first letter and up
// to 31 more.
bool permission_name(const std::string& p) {
  static const std::regex kName("[a-z][a-z0-9_]{0,31}");
  return std::regex_match(p, kName);
}

}  // namespace

KeyList read_key_list(const Bytes& envelope, const Bytes& root_public_key) {
  // The signature is checked before the payload is decoded, so unsigned bytes never reach the CBOR
  // reader here.
  const Bytes payload =
      cose::verify1(envelope, root_public_key, {"vorna-desk/authz-keys/v1", "root", std::nullopt});
  const Value doc = cbor::decode(payload);
  const Fields f(doc);
  f.exactly({1, 2, 3, 4});
  if (f.uint(1) != 1) throw schema("fmt_ver fora do intervalo aceito");
  KeyList list{f.uint(2), f.uint(3), {}};
  const auto* entries = f.at(4).as<cbor::Array>();
  if (!entries) throw schema("rótulo 4: esperado array");
  for (const auto& e : *entries) {
    const Fields k(e, 4);
    k.exactly({1, 2, 3, 4, 5});
    ListedKey key{k.bytes(1, 32), k.bytes(2, 32), k.text(4), k.uint(5)};
    if (k.text(3) != "session-authz") throw schema("rótulo 3: constante divergente");
    if (key.status != "active" && key.status != "retired") throw schema("status de chave desconhecido");
    // Ties each kid to its own key, so a lookup by kid cannot return a key that the id does not
    // describe.
    if (cose::key_id(key.public_key) != key.kid) throw schema("kid não corresponde à chave listada");
    list.keys.push_back(std::move(key));
  }
  return list;
}

const ListedKey* find_key(const KeyList& list, const Bytes& kid, std::int64_t now) {
  // A list is already expired at the very second of `not_after`. The size check must come before
  // the loop, which compares 32 bytes.
  if (list.not_after <= now || kid.size() != 32) return nullptr;
  for (const auto& k : list.keys) {
    if (sodium_memcmp(k.kid.data(), kid.data(), 32) != 0) continue;
    // The first entry with this kid settles the answer, so a later duplicate cannot revive a
    // retired or expired key. The pointer returned refers into `list` and is valid only while that
    // list is alive and unchanged.
    return k.status == "active" && k.not_after > now ? &k : nullptr;
  }
  return nullptr;
}

documents::AuthzPayload decode_session_authz(const Bytes& payload) {
  const Value doc = cbor::decode(payload);
  const Fields f(doc);
  // Version, type and scope are read before the label set is checked, since the scope decides
  // which labels are due.
  if (f.uint(1) != 1) throw schema("fmt_ver fora do intervalo aceito");
  if (f.text(2) != "session-authz") throw schema("rótulo 2: constante divergente");
  const std::string scope = f.text(5);
  if (scope != "host" && scope != "quick_support") throw schema("escopo desconhecido");
  // Labels 1 to 19, 22 to 24, 20 for quick support only, 21 on a renewal.
  const auto& map = *doc.as<cbor::Map>();
  // 19 + 3 fixed labels, and each bool adds 0 or 1: 22 for a host document, 23 for its renewal, 23
  // or 24 for quick support.
  std::size_t expected = 22 + (scope == "quick_support") + f.has(21);
  bool exact = map.size() == expected && (scope == "quick_support") == f.has(20);
  for (std::int64_t l : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24}) {
    exact = exact && f.has(l);
  }
  if (!exact) throw schema("rótulos ausentes ou extras");
  documents::AuthzPayload p;
  p.access_type = f.text(6);
  if (p.access_type != "supervised" && p.access_type != "unattended" && p.access_type != "quick_support") {
    throw schema("access_type desconhecido");
  }
  const Fields op(f.at(10), 10);
  op.exactly({1, 2, 3});
  const Fields display(op.at(3), 3);
  display.exactly({1, 2, 3});
  const Fields device(f.at(12), 12);
  if (scope == "host")
    device.exactly({1, 2, 3});
  else
    device.exactly({4, 5});
  const Fields reservation(f.at(19), 19);
  reservation.exactly({1, 2});

  p.authz_id = f.bytes(3, 16);
  p.session_id = f.bytes(4, 16);
  p.iat = f.uint(7);
  p.exp = f.uint(8);
  p.nonce_agent = f.bytes(9, 16);
  p.operator_id = op.bytes(1, 16);
  p.operator_pk = op.bytes(2, 32);
  p.display_name = display.text(1);
  p.display_email = display.text(2);
  p.display_company = display.text(3);
  p.tenant = f.bytes(11, 16);
  // Must precede the device reads: a quick-support device map holds labels 4 and 5, so asking it
  // for label 1 would report a missing label instead.
  if (scope != "host")
    throw schema("combinação de escopo/acesso/dispositivo inválida");  // the agent serves hosts
  p.device_id = device.bytes(1, 16);
  p.device_kid = device.bytes(2, 32);
  p.device_epoch = device.uint(3);
  p.permissions = f.texts(13);
  p.offered_methods = f.texts(14);
  p.min_auth_method = f.text(15);
  p.proto_ver_min = f.uint(16);
  p.policy_ver = f.uint(17);
  p.operator_authz_epoch = f.uint(18);
  p.reservation_id = reservation.bytes(1, 16);
  p.reservation_exp = reservation.uint(2);
  if (f.has(21)) p.prev_authz_id = f.bytes(21, 16);
  p.renew_by = f.uint(22);
  p.operator_request_id = f.bytes(23, 16);
  p.tenant_epoch = f.uint(24);

  // Testing the order first keeps the difference positive. A lifetime of 120 seconds passes and
  // 121 fails.
  if (p.exp <= p.iat || p.exp - p.iat > 120) throw schema("validade fora do limite");
  if (p.renew_by <= p.iat) throw schema("renew_by anterior ao iat");
  if (p.reservation_exp < p.exp) throw schema("reserva expira antes da autorização");
  for (std::size_t i = 0; i < p.permissions.size(); ++i) {
    if (!permission_name(p.permissions[i])) throw schema("permissions_max inválido");
    // A strict comparison refuses both disorder and repeats: "keyboard", "view" passes, while
    // "view", "keyboard" and "keyboard", "keyboard" fail. An empty list passes.
    if (i > 0 && !(p.permissions[i - 1] < p.permissions[i])) {
      throw schema("permissions_max deve ser ordenado e sem repetição");
    }
  }
  if (p.offered_methods.empty()) throw schema("offered_methods vazio");
  // Only host scope gets this far, and it does not go with quick-support access.
  if (p.access_type == "quick_support") throw schema("combinação de escopo/acesso/dispositivo inválida");
  return p;
}

VerifiedAuthorization verify_session_authz(const Bytes& envelope, const KeyList& list,
                                           const std::string& audience, std::int64_t now) {
  // The kid is still unverified here and serves only to pick a key; `verify1` then has to succeed
  // with that key.
  const cose::Parsed parsed = cose::parse1(envelope);
  const ListedKey* key = find_key(list, parsed.kid, now);
  if (!key) throw ProtocolError("cose_kid", "kid desconhecido ou não ativo");
  const Bytes payload =
      cose::verify1(envelope, key->public_key, {"vorna-desk/session-authz/v1", "control-plane", audience});
  return {decode_session_authz(payload), cose::sha256(envelope), parsed.kid};
}

}  // namespace lab::readers
