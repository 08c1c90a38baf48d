// The sign-up side of the account face: registrations, e-mail verification,
// and the user's customer accounts (list and creation).
#pragma once

#include "http.h"
#include "passwords.h"
#include "store.h"
#include "tokens.h"

namespace lab {

class AccountsApi {
 public:
  AccountsApi(Store& store, const TokenSigner& signer, PasswordChecker& passwords)
      : store_(store), signer_(signer), passwords_(passwords) {}
  // Takes the request and answers through `reply` (a registration later,
  // from the password pool), or returns false when the path is not its own.
  bool handle(const Request& req, const Reply& reply);

 private:
  void register_user(const Request& req, const nlohmann::json& body, const Reply& reply);
  Response finish_registration(const Request& req, const std::string& email, const std::string& name,
                               std::string hash);
  Response verify_email(const Request& req, const nlohmann::json& body);
  Response list_tenants(const Request& req);
  Response create_tenant(const Request& req);
  // The verified user named by the bearer (mutex held), or the refusal.
  const User* signed_in_user(const Request& req, std::optional<Response>& refusal);

  Store& store_;
  const TokenSigner& signer_;
  PasswordChecker& passwords_;
};

// SHA-256 of `text`, as unpadded base64url.
std::string sha256_text(std::string_view text);

}  // namespace lab
