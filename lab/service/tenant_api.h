// The customer-account face (/v1/tenants/{t}/…): devices and their pairing,
// members and invitations, remote-session history. Every operation checks the
// bearer (it names {t}, its user is an active member) and the member's role;
// operations named by the control port's step-up switch need an elevated
// token.
#pragma once

#include "http.h"
#include "store.h"
#include "tokens.h"

namespace lab {

// Whether a step-up switch name ("METHOD /v1/tenants/{t}/path template")
// names one of the operations below.
bool is_tenant_operation(std::string_view name);

class TenantApi {
 public:
  TenantApi(Store& store, const TokenSigner& signer) : store_(store), signer_(signer) {}
  // Answers a request under /v1/tenants/, or returns false for other paths.
  bool handle(const Request& req, const Reply& reply);

 private:
  Response answer(const Request& req);

  Store& store_;
  const TokenSigner& signer_;
};

}  // namespace lab
