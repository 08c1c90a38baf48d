/*
 * Signs and verifies COSE_Sign1 envelopes with Ed25519 through libsodium. sign1 derives the
 * additional data from the context and the protected header from the key, signs both together with
 * the payload, and wraps the result in tag 18. verify1 rebuilds the same message from the parsed
 * envelope and its own context, and returns the payload only once key id and signature match. The
 * context does not travel in the envelope, so both sides must supply the same domain, role and
 * audience.
 */
#include "cose.h"

#include <sodium.h>

#include <array>
#include <regex>

namespace lab::cose {
namespace {

using cbor::ProtocolError;
using cbor::Value;

// A domain label with the roles that may sign under it; audience says whether external_aad demands
// an audience or refuses one.
struct Domain {
  const char* label;
  std::vector<const char*> roles;
  bool audience;
};

// The count must match the rows: a larger one would leave rows with a null label for external_aad
// to compare.
const std::array<Domain, 14> kDomains = {{
    {"vorna-desk/session-ctx/v1", {"agent", "operator"}, false},
    {"vorna-desk/device-auth/v1", {"device"}, true},
    {"vorna-desk/device-pairing/v1", {"device"}, true},
    {"vorna-desk/device-pairing-accept/v1", {"device"}, true},
    {"vorna-desk/device-rotation/v1", {"current-key", "new-key"}, true},
    {"vorna-desk/qs-pake-result/v1", {"agent"}, true},
    {"vorna-desk/session-authz/v1", {"control-plane"}, true},
    {"vorna-desk/qs-pake-authz/v1", {"control-plane"}, true},
    {"vorna-desk/operator-key/v1", {"operator"}, true},
    {"vorna-desk/f5-operator-auth/v1", {"operator"}, true},
    {"vorna-desk/f5-signaling-token/v1", {"operator"}, true},
    {"vorna-desk/authz-keys/v1", {"root"}, false},
    {"vorna-desk/update-manifest/v1", {"release"}, false},
    {"vorna-desk/qs-instance/v1", {"qs-instance"}, true},
}};

// The sizes are compared first because sodium_memcmp takes a single length for both buffers.
bool constant_time_equal(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The seed must hold 32 bytes, as libsodium reads that many from the bare pointer. The same seed
// gives the same pair.
KeyPair KeyPair::from_seed(const Bytes& seed) {
  KeyPair k{Bytes(32), Bytes(64)};
  crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
  return k;
}

KeyPair KeyPair::generate() {
  KeyPair k{Bytes(32), Bytes(64)};
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  return k;
}

Bytes sha256(const Bytes& data) {
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// The SHA-256 of the raw public key, which yields the 32 bytes parse1 demands of a kid.
Bytes key_id(const Bytes& public_key) {
  if (public_key.size() != 32) throw ProtocolError("key", "chave pública Ed25519 deve ter 32 bytes");
  return sha256(public_key);
}

Bytes external_aad(const Context& ctx) {
  const Domain* row = nullptr;
  for (const auto& d : kDomains) {
    if (ctx.domain == d.label) row = &d;
  }
  if (!row) throw ProtocolError("aad", "domínio desconhecido");
  if (std::find_if(row->roles.begin(), row->roles.end(), [&](const char* r) { return ctx.role == r; }) == row->roles.end()) {
    throw ProtocolError("aad", "papel não registrado para o domínio");
  }
  if (row->audience) {
    // regex_match must cover the whole string, so a path, a trailing slash, an uppercase letter or
    // a port with a leading zero is refused. Two spellings of one audience would give different
    // signed bytes.
    static const std::regex kCanonical(R"(https://[a-z0-9.-]+(:[1-9][0-9]{0,4})?)");
    if (!ctx.audience || !std::regex_match(*ctx.audience, kCanonical)) {
      throw ProtocolError("aad", "audiência ausente ou não canônica");
    }
    return cbor::encode(Value(cbor::Array{ctx.domain, ctx.role, *ctx.audience}));
  }
  // An unexpected audience is an error rather than ignored, so a caller cannot believe it was
  // signed.
  if (ctx.audience) throw ProtocolError("aad", "domínio sem audiência no external_aad");
  return cbor::encode(Value(cbor::Array{ctx.domain, ctx.role}));
}

// Label 1 is the algorithm, -8 being EdDSA, and label 4 the key id. With a 32-byte kid this makes
// 38 bytes, starting a1 plus one entry, that is a2 01 27 04 58 20 in hex.
Bytes protected_header(const Bytes& kid) { return cbor::encode(Value(cbor::map({{1, -8}, {4, kid}}))); }

Bytes sig_structure(const Bytes& protected_bytes, const Bytes& aad, const Bytes& payload) {
  return cbor::encode(Value(cbor::Array{"Signature1", protected_bytes, aad, payload}));
}

Bytes sign1(const Bytes& payload, const KeyPair& key, const Context& ctx) {
  // parse1 refuses an empty payload, so none is signed.
  if (payload.empty()) throw ProtocolError("cose_structure", "payload vazio");
  const Bytes aad = external_aad(ctx);
  const Bytes prot = protected_header(key_id(key.public_key));
  const Bytes message = sig_structure(prot, aad, payload);
  Bytes signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.secret_key.data());
  cbor::Tag tag{18, std::make_shared<Value>(cbor::Array{prot, Value(cbor::Map{}), payload, signature})};
  return cbor::encode(Value(std::move(tag)));
}

Parsed parse1(const Bytes& envelope) {
  // Tag 18 is the only one let through, and decode's default limit of 16384 bytes applies to the
  // whole envelope. The pointers taken below refer into v.
  const Value v = cbor::decode(envelope, {18});
  const auto* tag = v.as<cbor::Tag>();
  if (!tag || tag->number != 18) throw ProtocolError("cose_structure", "COSE_Sign1 sem tag 18");
  const auto* items = tag->content->as<cbor::Array>();
  if (!items || items->size() != 4) throw ProtocolError("cose_structure", "COSE_Sign1 deve ser array de 4");
  const auto* prot = (*items)[0].as<Bytes>();
  if (!prot) throw ProtocolError("cose_structure", "protected não é bstr");
  const auto* unprot = (*items)[1].as<cbor::Map>();
  if (!unprot || !unprot->empty()) throw ProtocolError("cose_header", "cabeçalho não protegido deve ser {}");
  const auto* payload = (*items)[2].as<Bytes>();
  if (!payload || payload->empty()) throw ProtocolError("cose_structure", "payload ausente, destacado ou vazio");
  const auto* sig = (*items)[3].as<Bytes>();
  if (!sig || sig->size() != 64) throw ProtocolError("cose_structure", "assinatura deve ter 64 bytes");
  // The header is CBOR inside a byte string, so it needs a decode of its own, here with no tags
  // allowed.
  const Value header = cbor::decode(*prot);
  const auto* m = header.as<cbor::Map>();
  // decode has already refused repeated keys, so two entries with both 1 and 4 present leave no
  // room for another label.
  if (!m || m->size() != 2 || !header.find(1) || !header.find(4)) {
    throw ProtocolError("cose_header", "cabeçalho protegido deve ser exatamente {1, 4}");
  }
  std::int64_t alg;
  if (!header.find(1)->small_int(alg) || alg != -8) throw ProtocolError("cose_header", "alg deve ser -8 (EdDSA)");
  const auto* kid = header.find(4)->as<Bytes>();
  if (!kid || kid->size() != 32) throw ProtocolError("cose_header", "kid deve ser bstr de 32 bytes");
  return Parsed{*prot, *kid, *payload, *sig};
}

// The context is checked before the envelope is parsed, so a bad domain, role or audience is
// reported as aad whatever the envelope holds.
Bytes verify1(const Bytes& envelope, const Bytes& public_key, const Context& ctx) {
  const Bytes aad = external_aad(ctx);
  const Parsed p = parse1(envelope);
  if (!constant_time_equal(p.kid, key_id(public_key))) throw ProtocolError("cose_kid", "kid não corresponde à chave");
  // Uses the protected bytes as received, since those are what the signature covers.
  if (!verify_ed25519(p.signature, sig_structure(p.protected_bytes, aad, p.payload), public_key)) {
    throw ProtocolError("cose_signature", "assinatura inválida");
  }
  return p.payload;
}

bool verify_ed25519(const Bytes& signature, const Bytes& message, const Bytes& public_key) {
  // libsodium gets bare pointers and reads 64 and 32 bytes from them, so wrong sizes must be
  // turned away here; they give false, not an exception.
  if (signature.size() != 64 || public_key.size() != 32) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace lab::cose
