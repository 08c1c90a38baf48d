// What the lab's two ports answer, as handlers for the server: the API (the
// account face and the key list, every request logged for the tests) and the
// control port.
#pragma once

#include "auth_api.h"
#include "authz.h"
#include "http.h"
#include "store.h"

namespace lab {

Handler api_handler(Store& store, AuthApi& auth, AuthzKeys& keys);
Handler control_handler(Store& store, AuthzKeys& keys);

}  // namespace lab
