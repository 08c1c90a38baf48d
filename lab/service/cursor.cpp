/*
 * Turns a list position into a cursor of two base64url parts, the position and its HMAC tag,
 * joined by a dot, and turns it back. Issuing and reading build the same MAC input through
 * bound_text and take the same key from the store, so a cursor verifies only with the list and
 * account it was issued with. The position itself is encoded, not encrypted.
 */
#include "cursor.h"

#include <sodium.h>

namespace lab {
namespace {

// Reading a cursor can create the key too, so read_cursor also changes the store.
const Bytes& key(Store& store) {
  if (store.cursor_key.empty()) store.cursor_key = random_bytes(crypto_auth_hmacsha256_KEYBYTES);
  return store.cursor_key;
}

// The three parts with a NUL between them: none of them holds one.
std::string bound_text(std::string_view list, std::string_view tenant_id, std::string_view position) {
  std::string text(list);
  // Without separators, list "ab" with account "c" would give the same text as "a" with "bc".
  text.push_back('\0');
  text.append(tenant_id);
  text.push_back('\0');
  text.append(position);
  return text;
}

Bytes mac(Store& store, const std::string& text) {
  Bytes out(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         key(store).data());
  return out;
}

}  // namespace

std::string issue_cursor(Store& store, std::string_view list, std::string_view tenant_id, std::string_view position) {
  return base64url(position) + "." + base64url(mac(store, bound_text(list, tenant_id, position)));
}

std::optional<std::string> read_cursor(Store& store, std::string_view list, std::string_view tenant_id,
                                       std::string_view cursor) {
  // The base64url alphabet has no dot, so the first one ends the position.
  const auto dot = cursor.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto position = base64url_decode(cursor.substr(0, dot));
  const auto tag = base64url_decode(cursor.substr(dot + 1));
  // The verify call reads a full tag's length from the pointer, so the size is checked first.
  if (!position || !tag || tag->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;
  const std::string text = bound_text(list, tenant_id, std::string(position->begin(), position->end()));
  if (crypto_auth_hmacsha256_verify(tag->data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                    key(store).data()) != 0) {
    return std::nullopt;
  }
  return std::string(position->begin(), position->end());
}

}  // namespace lab
