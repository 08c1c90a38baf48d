// The customer-account face (/v1/tenants/{t}/…): for now the member list.
// Operations named by the control port's step-up switch need an elevated
// token.
#pragma once

#include "http.h"
#include "store.h"
#include "tokens.h"

namespace lab {

class TenantApi {
 public:
  TenantApi(Store& store, const TokenSigner& signer) : store_(store), signer_(signer) {}
  // Answers a request under /v1/tenants/, or returns false for other paths.
  bool handle(const Request& req, const Reply& reply);

 private:
  Response answer(const Request& req);
  Response members(const Request& req, const std::string& tenant_id);

  Store& store_;
  const TokenSigner& signer_;
};

}  // namespace lab
