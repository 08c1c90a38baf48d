// Time-based one-time passwords (RFC 6238 over RFC 4226's HOTP).
#pragma once

#include <cstdint>
#include <string>

#include "encoding.h"

namespace lab {

enum class TotpHash { sha1, sha256, sha512 };

// The code for `unix_time` (steps of `step_seconds` from 0), `digits` long.
std::string totp(const Bytes& secret, std::int64_t unix_time, int digits = 6, int step_seconds = 30,
                 TotpHash hash = TotpHash::sha1);

// The step (counter) of a code that matches at `unix_time` or one step either
// side, or -1. Codes are compared in constant time.
std::int64_t totp_match(const Bytes& secret, std::int64_t unix_time, const std::string& code);

}  // namespace lab
