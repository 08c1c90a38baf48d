// The control port's calls about live sessions and signaling: the sessions,
// authorizations made to order, frames injected to the operator and those it
// sent, dropped and refused connections, re-authorization, the service's
// pace, armed faults, and the lab devices' keys for stand-in agents.
#pragma once

#include <optional>
#include <string_view>

#include "http.h"
#include "signaling.h"

namespace lab {

// The answer to a call under /sessions, /session-authz (with "session"),
// /signaling/, /faults or /devices/{id}/key (mutex held); std::nullopt for
// other calls.
std::optional<Response> signaling_control(Signaling& hub, const Request& req, std::string_view path);

}  // namespace lab
