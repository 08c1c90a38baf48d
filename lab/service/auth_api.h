// The account face of the service: sign-in, second factor, renewal, revocation.
#pragma once

#include "http.h"
#include "store.h"
#include "tokens.h"

namespace lab {

class AuthApi {
 public:
  AuthApi(Store& store, const TokenSigner& signer) : store_(store), signer_(signer) {}
  // Answers the request, or std::nullopt when the path is not the account face's.
  std::optional<Response> handle(const Request& req);

 private:
  Response login(const Request& req, const nlohmann::json& body);
  Response verify_mfa(const Request& req, const nlohmann::json& body);
  Response renew(const Request& req, const nlohmann::json& body);
  Response revoke(const Request& req, const nlohmann::json& body);
  // A new token set for `user` (mutex held).
  nlohmann::json issue(const User& user, const std::optional<std::string>& tenant_id);
  bool over_limit(const std::string& key);  // mutex held
  void count_failure(const std::string& key);

  Store& store_;
  const TokenSigner& signer_;
};

// "Bearer <token>" of the Authorization header, or empty.
std::string bearer_token(const Request& req);

inline constexpr int kMaxFailures = 5;
inline constexpr int kFailureWindowS = 300;
inline constexpr int kRefreshReuseS = 10;

}  // namespace lab
