// Both ends of a remote session as lab_load plays them against a lab process:
// a stand-in agent holding a lab device's key, and an operator that signs in,
// asks for a session with its own key and checks each authorization as the
// client does (the key list under the pinned root, then the envelope).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cose.h"
#include "readers.h"
#include "signaling_side.h"

namespace lab::load {

using lab::Msg;
using lab::Side;

// lab_load's reads wait longer than the tests': its lab is under load.
inline constexpr std::chrono::milliseconds kPatience{5000};

struct Lab {
  unsigned short port = 0;
  Bytes root;  // the pinned root key
  unsigned short control_port = 0;  // plain HTTP on 127.0.0.1
  std::string audience() const { return "https://api.lab.localhost:" + std::to_string(port); }
};

std::int64_t unix_now();

// The agent of `device_id`, authenticated with the key of `key_seed`; its next
// message is device_auth_ok.
Side agent(const Lab& lab, const std::string& device_id, const std::string& key_seed);

class Operator {
 public:
  Operator(std::string id, std::string tenant) : id_(std::move(id)), tenant_(std::move(tenant)) {}
  // Signs in and picks the customer account; what the lab refused, or empty.
  std::string sign_in(const Lab& lab, const std::string& email, const std::string& password);
  // POST /v1/app/sessions for `device_id` with every permission: the HTTP status and body.
  std::pair<int, nlohmann::json> request_session(const Lab& lab, const std::string& device_id,
                                                 const std::string& request_id);
  // The latest session request sent again, byte for byte: the lab answers it
  // from its idempotency record.
  std::pair<int, nlohmann::json> replay_request(const Lab& lab);
  // A fresh single-use grant for the session: the status and body.
  std::pair<int, nlohmann::json> fresh_grant(const Lab& lab, const std::string& session_id);
  // Opens the session's signaling with `grant` and completes the handshake; its
  // next message is operator_auth_ok.
  Side join(const Lab& lab, const std::string& session_id, const nlohmann::json& grant);
  // An `authorization` message checked as the client checks it.
  readers::VerifiedAuthorization verify(const Lab& lab, const Msg& authorization);

  const std::string& access_token() const { return access_token_; }

 private:
  std::string id_, tenant_;
  cose::KeyPair key_ = cose::KeyPair::generate();
  std::string access_token_;
  std::string last_request_id_, last_request_;
};

}  // namespace lab::load
