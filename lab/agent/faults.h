// Faults the lab can have the agent commit in its replies to offers, so the
// operator's checks of the agent's session context can be tried against a
// device that lies. Nothing here acts unless the control port asked for it:
//
//   POST /next-context {"override":{FIELD:VALUE,…},"signer":"device"|"other"}
//       the next context the agent signs has these payload fields replaced, by
//       their payload names (bytes as base64url; dtls_agent and dtls_operator
//       are the SHA-256 fingerprint's bytes). The transcript hash follows the
//       fields it covers unless it is replaced itself; a replaced nonce_agent
//       goes in the sdp_answer too. "other" signs with a key of the agent's that
//       no authorization names, and leaves agent_pk as it is.
//   POST /next-context {"replay":true}
//       the next reply is the session's previous one (its sdp_answer and
//       session_context) sent again; without one, a new reply goes out.
//   POST /next-context {}
//       takes back a fault not yet committed. Each fault applies once, in
//       whatever session comes next.
//   GET /next-context -> {"pending":BODY|null,"other_pk":B64URL}
//   POST /hold-answers {"count":N}  (0 to 64)
//       the replies to the next N offers are held, then all sent in order as
//       the Nth is made: the operator gets an answer to an offer N offers old.
//       0 lets nothing more be held (what is held is dropped).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cose.h"
#include "documents.h"
#include "messages.h"

namespace agent {

struct ContextFault {
  nlohmann::json override = nlohmann::json::object();  // checked: field name → value
  bool other_signer = false;
  bool replay = false;

  // From a control call's body; none, and `why`, when the body is not one.
  static std::optional<ContextFault> read(const nlohmann::json& body, std::string& why);
  nlohmann::json describe() const;
  bool empty() const { return override.empty() && !other_signer && !replay; }
  // Replaces the fields in `c`, then the transcript hash over the exchanged SDP texts
  // (unless the override names it).
  void apply(lab::documents::ContextPayload& c, const std::string& offer, const std::string& answer) const;
};

inline constexpr int kMaxHeldAnswers = 64;

// The faults asked for and not yet committed, and the replies held back: one
// set per agent, so that a fault asked for between sessions reaches the next.
class Faults {
 public:
  Faults() : other_(lab::cose::KeyPair::generate()) {}

  const lab::cose::KeyPair& other_key() const { return other_; }
  void next_context(ContextFault fault);
  std::optional<ContextFault> take_context() { return std::exchange(next_, std::nullopt); }
  const std::optional<ContextFault>& pending() const { return next_; }

  void hold_answers(int count);
  // A reply to one offer (its messages in order): what to send now.
  std::vector<lab::messages::Message> pass(std::vector<lab::messages::Message> reply);
  // A new session: a hold begun in the one before ends with it, its replies never sent.
  void drop_held() {
    if (!held_.empty()) hold_left_ = 0;
    held_.clear();
  }

 private:
  lab::cose::KeyPair other_;
  std::optional<ContextFault> next_;
  int hold_left_ = 0;
  std::vector<lab::messages::Message> held_;
};

}  // namespace agent
