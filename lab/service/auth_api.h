// The account face of the service: sign-in, second factor, renewal,
// revocation, step-up.
#pragma once

#include "http.h"
#include "passwords.h"
#include "store.h"
#include "tokens.h"

namespace lab {

class AuthApi {
 public:
  AuthApi(Store& store, const TokenSigner& signer, PasswordChecker& passwords)
      : store_(store), signer_(signer), passwords_(passwords) {}
  // Takes the request and answers through `reply` (sign-in later, from the
  // password pool), or returns false when the path is not the account face's.
  bool handle(const Request& req, const Reply& reply);

 private:
  void login(const Request& req, const nlohmann::json& body, const Reply& reply);
  Response finish_login(const Request& req, const std::string& email, bool password_ok);
  Response verify_mfa(const Request& req, const nlohmann::json& body);
  Response renew(const Request& req, const nlohmann::json& body);
  Response revoke(const Request& req, const nlohmann::json& body);
  Response step_up(const Request& req, const nlohmann::json& body);
  // A new token set for `user` in `chain` (mutex held).
  nlohmann::json issue(const User& user, const std::optional<std::string>& tenant_id, const std::string& chain);

  Store& store_;
  const TokenSigner& signer_;
  PasswordChecker& passwords_;
};

// "Bearer <token>" of the Authorization header, or empty.
std::string bearer_token(const Request& req);

}  // namespace lab
