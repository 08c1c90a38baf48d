// The test-only control port (loopback, plain HTTP): read what tests need to
// act as a person would (seeded sign-ins, the current code) and switch faults.
#pragma once

#include "http.h"
#include "authz.h"
#include "store.h"

namespace lab {

Response control(Store& store, AuthzKeys& keys, const Request& req);

}  // namespace lab
