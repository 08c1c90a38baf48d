/*
 * Signs JSON claims into compact EdDSA tokens and checks them again with the same key pair. Both
 * directions work on the same text, the encoded header and payload joined by a dot. verify()
 * returns nothing for a malformed, forged or expired token instead of throwing.
 */
#include "tokens.h"

#include <sodium.h>

#include <stdexcept>

namespace lab {

TokenSigner::TokenSigner() { crypto_sign_keypair(public_key_, secret_key_); }

TokenSigner::TokenSigner(const Bytes& seed) {
  // libsodium reads exactly this many bytes from the pointer, so the length is checked beforehand.
  if (seed.size() != crypto_sign_SEEDBYTES) throw std::invalid_argument("a token key's seed is 32 bytes");
  crypto_sign_seed_keypair(public_key_, secret_key_, seed.data());
}

std::string TokenSigner::sign(const nlohmann::json& claims) const {
  const std::string input = base64url(std::string_view(R"({"alg":"EdDSA","typ":"JWT"})")) + "." +
                            base64url(std::string_view(claims.dump()));
  Bytes signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), secret_key_);
  return input + "." + base64url(signature);
}

std::optional<nlohmann::json> TokenSigner::verify(const std::string& token, std::int64_t now) const {
  const auto first = token.find('.');
  // Without a first dot the search starts at npos and finds nothing; npos + 1 would wrap round to
  // 0.
  const auto second = token.find('.', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  const auto signature = base64url_decode(std::string_view(token).substr(second + 1));
  if (!signature || signature->size() != crypto_sign_BYTES) return std::nullopt;
  // `second` is also the length of the signed text. The payload is decoded only after the
  // signature has passed.
  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(token.data()),
                                  second, public_key_) != 0) {
    return std::nullopt;
  }
  const auto payload = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  auto claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  const auto exp = claims.find("exp");
  // A token is already expired in the second that equals its `exp`.
  if (exp == claims.end() || !exp->is_number_integer() || exp->get<std::int64_t>() <= now) return std::nullopt;
  return claims;
}

}  // namespace lab
