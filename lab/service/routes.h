// What the lab's two ports answer, as handlers for the server: the API (the
// account and customer-account faces and the key list, every request logged
// for the tests) and the control port.
#pragma once

#include "accounts_api.h"
#include "app_api.h"
#include "auth_api.h"
#include "authz.h"
#include "http.h"
#include "store.h"
#include "tenant_api.h"

namespace lab {

Handler api_handler(Store& store, AuthApi& auth, AccountsApi& accounts, TenantApi& tenants, AuthzKeys& keys,
                    AppApi* app = nullptr);
// Upgrades to the signaling's WebSocket connections, logged like requests.
UpgradeHandler signaling_upgrade(Signaling& hub);
// `port` is read at each request: it may be set once the port is bound.
Handler control_handler(Store& store, AuthzKeys& keys, const unsigned short& port, Signaling* hub = nullptr);

}  // namespace lab
