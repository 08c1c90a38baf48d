// What of a running session outlives a restart of the lab, kept in the state
// file: who runs it on which device, what was asked and granted, the agent's
// latest nonce and consent, and its authorization chain (the ids delivered,
// the one the operator holds, the epochs), so that the first renewal after a
// restart chains to what both sides already hold. Connections, grants,
// timers and the control port's faults are not kept.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "signaling.h"

namespace lab {

// Of the ids delivered, the latest this many are kept.
inline constexpr std::size_t kKeptAuthzIds = 64;

nlohmann::json live_session_state(const LiveSession& s);
// Throws nlohmann::json::exception or std::runtime_error on a damaged entry.
std::unique_ptr<LiveSession> live_session_from(const nlohmann::json& kept);

}  // namespace lab
