// Page positions handed out with a list. Opaque to clients and bound by an
// HMAC (RFC 2104, SHA-256) to the account and the list they were issued for:
// another account's cursor, another list's, or an edited one is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace lab {

// Mutex held (the key is made at first use).
std::string issue_cursor(Store& store, std::string_view list, std::string_view tenant_id, std::string_view position);
// The position, or std::nullopt for a cursor not issued for this account and list.
std::optional<std::string> read_cursor(Store& store, std::string_view list, std::string_view tenant_id,
                                       std::string_view cursor);

}  // namespace lab
