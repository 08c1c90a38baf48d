// The control port's calls about live sessions and signaling. Other checks
// build on these names and shapes; {s} is a session id or "latest".
//   GET  /sessions → [{"id","device_id","state","access_mode","requested","granted","authz_ids"}], newest last
//   POST /session-authz {"session":ID,"override":{label name: value},"signer":"current"|"newest"|"retired"|
//        "expired"|"unlisted","deliver":bool,"audience":another API origin} → {"envelope"}; unset fields are what the service would
//        issue next (fresh authz_id, chained prev_authz_id, current epochs); bytes as base64url,
//        "prev_authz_id": null drops it; delivered, it goes to both sides and the chain continues from it,
//        with its epochs where they are higher
//   POST /signaling/{s}/inject[?binary=1] with a frame's exact text → {"at_ms"} (monotonic clock)
//   GET  /signaling/{s}/from-operator → the texts the operator sent after its handshake, in order: the
//        latest 256, within 1 MiB
//   POST /signaling/{s}/drop {"code":N} (1006: cut without a close frame)
//   POST /signaling/{s}/refuse-next {"count":N} (−1: until cleared with 0)
//   POST /signaling/{s}/tamper {"type","replace":[from,to],"times"} replaces every `from` in the relayed
//        messages of that type, in either direction, for `times` messages (default 1; −1: until 0)
//   POST /signaling/{s}/reauthorize {"reason":"periodic"|"reconnection"|"permissions_changed","authorize":bool}
//   POST /signaling/{s}/withhold-authorization {"on":bool (default true)}: while on, every
//        reauthorization_required still goes to both sides, but the authorization after it to the
//        agent only, so the operator's renew_by lapses; {"on":false} (or /reset) ends it, and the next
//        one chains to the last the operator was given
//   POST /signaling/timing {"consent_timeout_s","reauthorize_every_s" (0: never),"renew_by_s","validity_s",
//        "handshake_s","agent_rejoin_s" (how long an agent's sessions wait for it after a drop),
//        "reconnect_window_s" (from the start and each loss of the operator's connection)}
//   POST /faults {"on":"sessions"|"signaling-token"|"turn","status":N,"code":…,"retry_after_s":N,"times":N
//        (−1: until cleared with 0),"omit_no_store":bool,"grant_session":ID,"delay_ms":N}
//   GET  /devices/{id}/key → {"device_id","seed","public_key"}: a lab device's key for a stand-in agent
//   POST /devices/{id}/drop {"code":N} closes the device's agent connection (1006: cut without a close frame)
#pragma once

#include <optional>
#include <string_view>

#include "http.h"
#include "signaling.h"

namespace lab {

// The answer to a call under /sessions, /session-authz (with "session"),
// /signaling/, /faults or /devices/{id}/key and /drop (mutex held); std::nullopt for
// other calls.
std::optional<Response> signaling_control(Signaling& hub, const Request& req, std::string_view path);

}  // namespace lab
