// The test-only control port (loopback, plain HTTP): read what tests need to
// act as a person would (seeded sign-ins, the current code) and switch faults.
#pragma once

#include "http.h"
#include "authz.h"
#include "signaling.h"
#include "store.h"

namespace lab {

// `port` is the control port's own: the only one a Host header may name.
// Without `hub` the calls about live sessions are unknown.
Response control(Store& store, AuthzKeys& keys, const Request& req, unsigned short port, Signaling* hub = nullptr);

}  // namespace lab
