// The relay: a TURN server from Debian (coturn) that the lab starts on
// loopback only, with time-limited credentials derived from a secret shared
// with it (user name "expiry:id", credential base64(HMAC-SHA1(secret, user
// name))). Without the program the lab hands out its STUN entry only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace lab {

class Turn {
 public:
  // Starts turnserver on 127.0.0.1:`port` (0: a free port) with state in
  // `dir`; says on stderr when it cannot.
  Turn(unsigned short port, const std::filesystem::path& dir);
  Turn() = default;  // none: STUN only, on the default port
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  unsigned short port() const { return port_; }
  // The F7 answer's servers and expiry for a credential valid until `expires_at`.
  nlohmann::json ice_servers(std::int64_t expires_at) const;
  std::string credential(const std::string& username) const;

 private:
  unsigned short port_ = 3478;
  pid_t pid_ = -1;
  std::string secret_;
};

}  // namespace lab
