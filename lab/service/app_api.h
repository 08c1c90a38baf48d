// The application's remote-session faces on the API port: the session API
// (/v1/app/sessions: requests with the operator's signed proof, reading,
// cancelling, fresh signaling grants) and relay credentials
// (/v1/turn/credentials, bought with the session authorization itself).
#pragma once

#include "http.h"
#include "signaling.h"
#include "tokens.h"
#include "turn.h"

namespace lab {

class AppApi {
 public:
  AppApi(Signaling& hub, const TokenSigner& signer, const Turn& turn)
      : hub_(hub), signer_(signer), turn_(turn) {}
  // Answers a request under /v1/app/sessions or /v1/turn/credentials, or
  // returns false for other paths.
  bool handle(const Request& req, const Reply& reply);

 private:
  Response answer(const Request& req, const std::string& endpoint, const Fault* fault);
  Response start(const Request& req, const nlohmann::json& claims, const Fault* fault);
  Response signaling_token(const Request& req, const nlohmann::json& claims, LiveSession& s,
                           const Fault* fault);
  Response credentials(const Request& req);

  Signaling& hub_;
  const TokenSigner& signer_;
  const Turn& turn_;
};

}  // namespace lab
