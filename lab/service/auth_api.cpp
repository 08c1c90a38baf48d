#include "auth_api.h"

#include <sodium.h>

#include <algorithm>

#include "totp.h"

namespace lab {
namespace {

using json = nlohmann::json;

bool string_member(const json& body, const char* name) { return body.contains(name) && body[name].is_string(); }

Response too_many(const Request& req) {
  auto res = problem(req, http::status::too_many_requests, "muitas_tentativas", "Too many attempts");
  res.set(http::field::retry_after, "60");
  return res;
}

Response bad_request(const Request& req) {
  return problem(req, http::status::bad_request, "requisicao_invalida", "Invalid request");
}

}  // namespace

std::string bearer_token(const Request& req) {
  const auto it = req.find(http::field::authorization);
  if (it == req.end()) return {};
  const std::string value(it->value());
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

std::optional<Response> AuthApi::handle(const Request& req) {
  const std::string target(req.target());
  static const char* kPaths[] = {"/v1/auth/login", "/v1/auth/mfa/verifications", "/v1/auth/tokens/renewals",
                                 "/v1/auth/tokens/revocations"};
  if (std::find(std::begin(kPaths), std::end(kPaths), target) == std::end(kPaths)) return std::nullopt;
  if (req.method() != http::verb::post) {
    return problem(req, http::status::method_not_allowed, "metodo_nao_permitido", "Method not allowed");
  }
  const json body = json::parse(req.body(), nullptr, false);
  if (!body.is_object()) return bad_request(req);
  if (target == "/v1/auth/login") return login(req, body);
  if (target == "/v1/auth/mfa/verifications") return verify_mfa(req, body);
  if (target == "/v1/auth/tokens/renewals") return renew(req, body);
  return revoke(req, body);
}

bool AuthApi::over_limit(const std::string& key) {
  const auto it = store_.failures.find(key);
  if (it == store_.failures.end()) return false;
  if (store_.now() - it->second.since > kFailureWindowS) {
    store_.failures.erase(it);
    return false;
  }
  return it->second.count >= kMaxFailures;
}

void AuthApi::count_failure(const std::string& key) {
  auto& f = store_.failures[key];
  if (f.count == 0) f.since = store_.now();
  ++f.count;
}

json AuthApi::issue(const User& user, const std::optional<std::string>& tenant_id) {
  const auto now = store_.now();
  json claims = {{"iss", "vorna-lab"}, {"sub", user.id}, {"iat", now}, {"exp", now + store_.access_lifetime_s}};
  if (tenant_id) claims["tenant_id"] = *tenant_id;
  const std::string refresh = base64url(random_bytes(32));
  store_.refresh_tokens[refresh] = RefreshToken{user.id, tenant_id, now + store_.refresh_lifetime_s, 0, false};
  return {{"status", "authenticated"},
          {"access_token", signer_.sign(claims)},
          {"refresh_token", refresh},
          {"expires_at", iso8601(now + store_.access_lifetime_s)},
          {"refresh_expires_at", iso8601(now + store_.refresh_lifetime_s)}};
}

Response AuthApi::login(const Request& req, const json& body) {
  if (!string_member(body, "email") || !string_member(body, "password")) return bad_request(req);
  const auto email = body["email"].get<std::string>();
  const auto password = body["password"].get<std::string>();
  std::lock_guard lock(store_.mutex);
  if (over_limit(email)) return too_many(req);
  const User* user = store_.user_by_email(email);
  if (!user || crypto_pwhash_str_verify(user->password_hash.c_str(), password.c_str(), password.size()) != 0) {
    count_failure(email);
    return problem(req, http::status::unauthorized, "credenciais_invalidas", "Invalid credentials");
  }
  store_.failures.erase(email);
  if (!user->mfa) return json_response(req, http::status::ok, issue(*user, std::nullopt));
  const std::string id = new_id();
  store_.challenges[id] = Challenge{user->id, store_.now() + 300, 0};
  return json_response(req, http::status::ok,
                       {{"status", "mfa_required"}, {"mfa_challenge_id", id}, {"methods", json::array({"totp"})}});
}

Response AuthApi::verify_mfa(const Request& req, const json& body) {
  if (!string_member(body, "mfa_challenge_id") || !string_member(body, "proof")) return bad_request(req);
  const auto id = body["mfa_challenge_id"].get<std::string>();
  std::lock_guard lock(store_.mutex);
  const auto it = store_.challenges.find(id);
  if (it == store_.challenges.end() || it->second.expires_at < store_.now()) {
    return problem(req, http::status::unauthorized, "desafio_invalido", "Unknown or expired challenge");
  }
  if (it->second.failures >= kMaxFailures) return too_many(req);
  User* user = store_.user_by_id(it->second.user_id);
  const std::int64_t step =
      user && body.value("method", "totp") == "totp"
          ? totp_match(user->totp_secret, store_.now(), body["proof"].get<std::string>())
          : -1;
  if (step < 0 || step <= user->last_totp_step) {
    ++it->second.failures;
    return problem(req, http::status::unauthorized, "codigo_invalido", "Invalid code");
  }
  user->last_totp_step = step;
  store_.challenges.erase(it);
  return json_response(req, http::status::ok, issue(*user, std::nullopt));
}

Response AuthApi::renew(const Request& req, const json& body) {
  const std::string token = bearer_token(req);
  std::lock_guard lock(store_.mutex);
  if (store_.fail_next_renewal) {
    store_.fail_next_renewal = false;
    return problem(req, http::status::unauthorized, "token_invalido", "Renewal refused");
  }
  const auto it = store_.refresh_tokens.find(token);
  const auto now = store_.now();
  // A token may serve twice within a few seconds (a scheduled renewal and a
  // customer-account selection racing), never later.
  if (it == store_.refresh_tokens.end() || it->second.revoked || it->second.expires_at < now ||
      (it->second.first_used_at != 0 && now - it->second.first_used_at > kRefreshReuseS)) {
    return problem(req, http::status::unauthorized, "token_invalido", "Invalid refresh token");
  }
  const User* user = store_.user_by_id(it->second.user_id);
  if (!user) return problem(req, http::status::unauthorized, "token_invalido", "Invalid refresh token");
  std::optional<std::string> tenant = it->second.tenant_id;
  if (body.contains("tenant_id")) {
    if (!body["tenant_id"].is_string()) return bad_request(req);
    const auto wanted = body["tenant_id"].get<std::string>();
    if (std::find(user->tenant_ids.begin(), user->tenant_ids.end(), wanted) == user->tenant_ids.end()) {
      return problem(req, http::status::forbidden, "proibido", "Not a member of this customer account");
    }
    tenant = wanted;
  }
  if (it->second.first_used_at == 0) it->second.first_used_at = now;
  return json_response(req, http::status::ok, issue(*user, tenant));
}

Response AuthApi::revoke(const Request& req, const json& body) {
  const auto claims = signer_.verify(bearer_token(req));
  if (!claims) return problem(req, http::status::unauthorized, "token_invalido", "Invalid access token");
  if (!string_member(body, "refresh_token")) return bad_request(req);
  std::lock_guard lock(store_.mutex);
  const auto it = store_.refresh_tokens.find(body["refresh_token"].get<std::string>());
  if (it != store_.refresh_tokens.end() && it->second.user_id == claims->value("sub", "")) {
    it->second.revoked = true;
    store_.revocations.push_back({it->second.user_id, store_.now()});
  }
  return empty_response(req, http::status::no_content);
}

}  // namespace lab
