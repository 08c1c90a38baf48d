// Pairing a computer: the console's lookups and confirmations (tenant_ops.h)
// and, on the control port, what the agent on the computer does: show a new
// code, have it contested or its key changed, accept the pairing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http.h"
#include "store.h"

namespace lab {

// What a person may type for a code: case and hyphens do not matter.
std::string normalised_code(std::string_view code);

// POST /pairing-codes → {"code","fingerprint","kid"}, and
// POST /pairing-codes/{code}/contest | rekey | accept (mutex held); std::nullopt
// for other paths.
std::optional<Response> pairing_control(Store& store, const Request& req, std::string_view path);

}  // namespace lab
