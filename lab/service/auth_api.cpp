/*
 * Answers the five POST paths for accounts: sign-in, second factor, renewal, revocation and
 * step-up. handle picks the path and parses the body; login hands the hash to the password pool
 * and finish_login continues from its result, while the other paths answer at once. Sign-in ends
 * in a token set from issue or in a challenge that verify_mfa trades for one, and renew extends
 * the chain begun there. All state sits in the shared Store, read and changed under its mutex, and
 * wrong passwords and codes are counted in its failures table by locked_for, begin_attempt and
 * end_attempt.
 */
#include "auth_api.h"

#include <algorithm>

#include "totp.h"

namespace lab {
namespace {

using json = nlohmann::json;

// The contains test must come first: operator[] on a const json needs the key to exist.
bool string_member(const json& body, const char* name) { return body.contains(name) && body[name].is_string(); }

Response too_many(const Request& req, std::int64_t wait_s) {
  auto res = problem(req, http::status::too_many_requests, "muitas_tentativas", "Too many attempts");
  res.set(http::field::retry_after, std::to_string(wait_s));
  return res;
}

Response bad_request(const Request& req) {
  return problem(req, http::status::bad_request, "requisicao_invalida", "Invalid request");
}

Response invalid_token(const Request& req, const char* title) {
  return problem(req, http::status::unauthorized, "token_invalido", title);
}

// Seconds until `key` may try again; 0 when it may now (mutex held).
std::int64_t locked_for(Store& store, const std::string& key) {
  const auto it = store.failures.find(key);
  if (it == store.failures.end()) return 0;
  auto& f = it->second;
  const auto now = store.now();
  if (f.locked_until > now) return f.locked_until - now;
  // A lock that has run out, or a first failure older than the window, starts the count afresh,
  // but the hashes still running stay counted in pending.
  if (f.locked_until != 0 || (f.count > 0 && now - f.since > kFailureWindowS)) f = Failures{0, f.pending, 0, 0};
  // With a limit of 5, 3 known failures and 2 hashes running make 5, so the next try is told to
  // wait 1 second.
  if (f.count + f.pending >= kMaxFailures) return 1;  // the guesses in flight may still lock it
  if (f.count == 0 && f.pending == 0) store.failures.erase(it);
  return 0;
}

// Mutex held, in the same locked section as locked_for; each call needs one end_attempt, or the
// slot stays taken.
void begin_attempt(Store& store, const std::string& key) { ++store.failures[key].pending; }

// Mutex held. Callers that keep the lock from check to result skip begin_attempt and find pending
// at 0, which the guard below leaves alone.
void end_attempt(Store& store, const std::string& key, bool ok) {
  auto& f = store.failures[key];
  if (f.pending > 0) --f.pending;  // a reset may have come in between
  const auto now = store.now();
  if (ok) {
    f.count = 0;
    f.locked_until = 0;
  } else {
    if (f.count == 0) f.since = now;
    if (++f.count >= kMaxFailures) f.locked_until = now + kLockS;
  }
  if (f.count == 0 && f.pending == 0) store.failures.erase(key);
}

std::string mfa_key(const User& user) { return "mfa:" + user.id; }

}  // namespace

std::string bearer_token(const Request& req) {
  const auto it = req.find(http::field::authorization);
  if (it == req.end()) return {};
  const std::string value(it->value());
  // The scheme is matched with its exact case: "Bearer abc" gives "abc", "bearer abc" gives an
  // empty string.
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

bool AuthApi::handle(const Request& req, const Reply& reply) {
  const std::string target(req.target());
  static const char* kPaths[] = {"/v1/auth/login", "/v1/auth/mfa/verifications", "/v1/auth/tokens/renewals",
                                 "/v1/auth/tokens/revocations", "/v1/auth/step-up"};
  // The whole target is compared, so a path followed by a query string is not taken.
  if (std::find(std::begin(kPaths), std::end(kPaths), target) == std::end(kPaths)) return false;
  if (req.method() != http::verb::post) {
    reply(problem(req, http::status::method_not_allowed, "metodo_nao_permitido", "Method not allowed"));
    return true;
  }
  // With exceptions off, broken JSON yields a discarded value, which is no object and so ends in
  // the same 400 as an array.
  const json body = json::parse(req.body(), nullptr, false);
  if (!body.is_object()) reply(bad_request(req));
  else if (target == "/v1/auth/login") login(req, body, reply);
  else if (target == "/v1/auth/mfa/verifications") reply(verify_mfa(req, body));
  else if (target == "/v1/auth/tokens/renewals") reply(renew(req, body));
  else if (target == "/v1/auth/step-up") reply(step_up(req, body));
  else reply(revoke(req, body));
  return true;
}

json AuthApi::issue(const User& user, const std::optional<std::string>& tenant_id, const std::string& chain) {
  const auto now = store_.now();
  json claims = {{"iss", "vorna-lab"}, {"sub", user.id}, {"iat", now}, {"exp", now + store_.access_lifetime_s}};
  if (tenant_id) claims["tenant_id"] = *tenant_id;
  // The refresh token is random and means something only through its entry in the store; the
  // access token carries its claims under a signature. The 0 marks a token not used yet.
  const std::string refresh = base64url(random_bytes(32));
  store_.refresh_tokens[refresh] = RefreshToken{user.id, tenant_id, chain, now + store_.refresh_lifetime_s, 0, false};
  return {{"status", "authenticated"},
          {"access_token", signer_.sign(claims)},
          {"refresh_token", refresh},
          {"expires_at", iso8601(now + store_.access_lifetime_s)},
          {"refresh_expires_at", iso8601(now + store_.refresh_lifetime_s)}};
}

// The store's lock is never held across the hash: it runs on the password
// pool and its outcome comes back on the connection's strand. An unknown
// e-mail costs the same hash as a known one.
void AuthApi::login(const Request& req, const json& body, const Reply& reply) {
  if (!string_member(body, "email") || !string_member(body, "password")) return reply(bad_request(req));
  const auto email = body["email"].get<std::string>();
  std::string stored;
  {
    std::lock_guard lock(store_.mutex);
    // Check and reservation share one locked section, so parallel guesses can't all pass on the
    // same count.
    if (const auto wait = locked_for(store_, email)) return reply(too_many(req, wait));
    begin_attempt(store_, email);
    if (const User* user = store_.user_by_email(email)) stored = user->password_hash;
  }
  // The request, e-mail and reply are captured by value because this function returns before the
  // hash is done.
  passwords_.check(std::move(stored), body["password"].get<std::string>(), reply.executor(),
                   [this, req, email, reply](bool ok) { reply(finish_login(req, email, ok)); });
}

Response AuthApi::finish_login(const Request& req, const std::string& email, bool password_ok) {
  std::lock_guard lock(store_.mutex);
  // Looked up again, since the lock was released during the hash and the account may have changed
  // or gone.
  const User* user = store_.user_by_email(email);
  end_attempt(store_, email, password_ok && user);
  if (!password_ok || !user) {
    return problem(req, http::status::unauthorized, "credenciais_invalidas", "Invalid credentials");
  }
  if (!user->mfa) return json_response(req, http::status::ok, issue(*user, std::nullopt, new_id()));
  const std::string id = new_id();
  // A challenge made at 1000 still works at 1300 and is refused at 1301.
  store_.challenges[id] = Challenge{user->id, store_.now() + 300};
  return json_response(req, http::status::ok,
                       {{"status", "mfa_required"}, {"mfa_challenge_id", id}, {"methods", json::array({"totp"})}});
}

// Guesses are limited per account, not per challenge: a new challenge gives
// no new guesses.
Response AuthApi::verify_mfa(const Request& req, const json& body) {
  if (!string_member(body, "mfa_challenge_id") || !string_member(body, "proof")) return bad_request(req);
  if (body.contains("method") && !body["method"].is_string()) return bad_request(req);
  const auto id = body["mfa_challenge_id"].get<std::string>();
  std::lock_guard lock(store_.mutex);
  const auto it = store_.challenges.find(id);
  User* user = it == store_.challenges.end() ? nullptr : store_.user_by_id(it->second.user_id);
  // A challenge that isn't found leaves user null, so the iterator is read only when it points at
  // an entry.
  if (!user || it->second.expires_at < store_.now()) {
    return problem(req, http::status::unauthorized, "desafio_invalido", "Unknown or expired challenge");
  }
  const std::string key = mfa_key(*user);
  if (const auto wait = locked_for(store_, key)) return too_many(req, wait);
  // A method other than totp gives step -1 and is counted as a wrong code; a missing one means
  // totp.
  const std::int64_t step = body.value("method", "totp") == "totp"
                                ? totp_match(user->totp_secret, store_.now(), body["proof"].get<std::string>())
                                : -1;
  // Steps must rise: after step 100 is accepted, codes for 99 and 100 fail and 101 passes.
  const bool ok = step >= 0 && step > user->last_totp_step;
  end_attempt(store_, key, ok);
  if (!ok) return problem(req, http::status::unauthorized, "codigo_invalido", "Invalid code");
  user->last_totp_step = step;
  // A wrong code keeps the challenge for another try; the right one uses it up.
  store_.challenges.erase(it);
  return json_response(req, http::status::ok, issue(*user, std::nullopt, new_id()));
}

Response AuthApi::renew(const Request& req, const json& body) {
  const std::string token = bearer_token(req);
  std::lock_guard lock(store_.mutex);
  if (store_.fail_next_renewal) {
    store_.fail_next_renewal = false;
    return invalid_token(req, "Renewal refused");
  }
  const auto it = store_.refresh_tokens.find(token);
  const auto now = store_.now();
  if (it == store_.refresh_tokens.end() || it->second.revoked || it->second.expires_at < now) {
    return invalid_token(req, "Invalid refresh token");
  }
  // A token may serve twice within a few seconds (a scheduled renewal and a
  // customer-account selection racing). Later, a second use means a copy is
  // in other hands: the whole chain goes.
  if (it->second.first_used_at != 0 && now - it->second.first_used_at > kRefreshReuseS) {
    const std::string chain = it->second.chain;
    for (auto& [_, t] : store_.refresh_tokens) {
      if (t.chain == chain) t.revoked = true;
    }
    return invalid_token(req, "Invalid refresh token");
  }
  const User* user = store_.user_by_id(it->second.user_id);
  if (!user) return invalid_token(req, "Invalid refresh token");
  std::optional<std::string> tenant = it->second.tenant_id;
  if (body.contains("tenant_id")) {
    if (!body["tenant_id"].is_string()) return bad_request(req);
    const auto wanted = body["tenant_id"].get<std::string>();
    if (!store_.membership(user->id, wanted)) {
      return problem(req, http::status::forbidden, "proibido", "Not a member of this customer account");
    }
    tenant = wanted;
  }
  // Stamped only after the checks above, so a refused selection doesn't count as a use, and only
  // once, so repeated use can't stretch the window.
  if (it->second.first_used_at == 0) it->second.first_used_at = now;
  return json_response(req, http::status::ok, issue(*user, tenant, it->second.chain));
}

// A fresh code from the signed-in user, under the sign-in's rules: one step
// either side, each step once, and wrong codes count toward the account's
// second-factor limit. The elevated token has no refresh token.
Response AuthApi::step_up(const Request& req, const json& body) {
  std::lock_guard lock(store_.mutex);
  const auto claims = signer_.verify(bearer_token(req), store_.now());
  User* user = claims ? store_.user_by_id(claims->value("sub", "")) : nullptr;
  if (!user) return invalid_token(req, "Invalid access token");
  // Unlike verify_mfa, another method is refused here as a bad request and adds no failure.
  if (!string_member(body, "proof") || (body.contains("method") && body["method"] != "totp")) {
    return bad_request(req);
  }
  if (!user->mfa) return problem(req, http::status::forbidden, "mfa_nao_configurado", "No second factor");
  const std::string key = mfa_key(*user);
  if (const auto wait = locked_for(store_, key)) return too_many(req, wait);
  const auto now = store_.now();
  const std::int64_t step = totp_match(user->totp_secret, now, body["proof"].get<std::string>());
  // last_totp_step is shared with sign-in, so the code that signed the user in can't also raise
  // the token.
  const bool ok = step >= 0 && step > user->last_totp_step;
  end_attempt(store_, key, ok);
  if (!ok) return problem(req, http::status::unauthorized, "codigo_invalido", "Invalid code");
  user->last_totp_step = step;
  json elevated = {{"iss", "vorna-lab"}, {"sub", user->id}, {"iat", now}, {"exp", now + kElevatedS}, {"step_up", true}};
  if (claims->contains("tenant_id")) elevated["tenant_id"] = (*claims)["tenant_id"];
  return json_response(req, http::status::ok,
                       {{"access_token", signer_.sign(elevated)}, {"expires_at", iso8601(now + kElevatedS)}});
}

Response AuthApi::revoke(const Request& req, const json& body) {
  std::lock_guard lock(store_.mutex);
  const auto claims = signer_.verify(bearer_token(req), store_.now());
  if (!claims) return invalid_token(req, "Invalid access token");
  if (!string_member(body, "refresh_token")) return bad_request(req);
  const auto it = store_.refresh_tokens.find(body["refresh_token"].get<std::string>());
  // A token that is unknown or belongs to another user gets the same 204 as a revoked one, and
  // nothing changes. Only this token is marked, not its chain.
  if (it != store_.refresh_tokens.end() && it->second.user_id == claims->value("sub", "")) {
    it->second.revoked = true;
    store_.revocations.push_back({it->second.user_id, store_.now()});
  }
  return empty_response(req, http::status::no_content);
}

}  // namespace lab
