/*
 * Answers the sign-up requests: registration, e-mail verification, and listing or creating a
 * user's customer accounts. handle chooses by path and verb and replies at once, except that a
 * registration which passes its checks is answered later, from the callback of the password hash.
 * The methods take the store's mutex before they read or change it, and save changes before the
 * answer goes out. Registration mails a token and records its hash; verification finds that hash,
 * marks it used and confirms the user, which the account methods require.
 */
#include "accounts_api.h"

#include <sodium.h>

#include <algorithm>

#include "auth_api.h"
#include "validation.h"

namespace lab {
namespace {

using json = nlohmann::json;

// The token follows a #, and browsers do not send a URL's fragment to the server, so opening the
// link keeps the token out of that request.
constexpr const char* kVerifyLink = "http://vorna-desk.localhost/verificar-email#token=";
constexpr const char* kLocales[] = {"pt-BR", "en", "es"};

// Guards the string conversions below, which throw on another type. contains comes first because
// operator[] on a const object requires the key to exist.
bool string_member(const json& body, const char* name) { return body.contains(name) && body[name].is_string(); }

Response bad_request(const Request& req) {
  return problem(req, http::status::bad_request, "requisicao_invalida", "Invalid request");
}

json membership_json(const Membership& m, const Tenant& t) {
  return {{"tenant_id", t.id}, {"vinculo_id", m.id}, {"tipo", t.tipo},
          {"nome", t.nome},    {"perfil", m.perfil}, {"estado", t.estado}};
}

// An answer kept for replay: the same status and the same bytes.
Response stored_answer(const Request& req, const IdempotencyRecord& r) {
  Response res{static_cast<http::status>(r.status), req.version()};
  // The record holds only status and body, so the content type is worked out again: a stored 422
  // is a problem document, a stored 201 plain JSON.
  res.set(http::field::content_type, r.status >= 400 ? "application/problem+json" : "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = r.body;
  apply_cors(req, res);
  return res;
}

// The Idempotency-Key header: 1 to 255 visible ASCII characters.
std::optional<std::string> idempotency_key(const Request& req) {
  const auto it = req.find("Idempotency-Key");
  if (it == req.end()) return std::nullopt;
  const std::string key(it->value());
  // The bounds leave out the space (0x20) and DEL (0x7f) as well as control characters. Taking
  // each character as unsigned keeps bytes from 0x80 up from turning negative.
  if (key.empty() || key.size() > 255 ||
      !std::all_of(key.begin(), key.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; })) {
    return std::nullopt;
  }
  return key;
}

// Delivery to the lab mailbox, counted (mutex held).
void send_mail(Store& store, Mail mail) {
  store.mailbox.push_back(std::move(mail));
  ++store.mails_sent;
}

}  // namespace

// The 32-byte digest becomes 43 characters. It serves as the lookup key of verification tokens and
// as the fingerprint of request bodies.
std::string sha256_text(std::string_view text) {
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return base64url(out);
}

bool AccountsApi::handle(const Request& req, const Reply& reply) {
  // The target includes any query string, so the comparisons below match only a bare path.
  const std::string target(req.target());
  const bool post = req.method() == http::verb::post;
  if (target == "/v1/auth/contratantes") {
    if (req.method() == http::verb::get) reply(list_tenants(req));
    else if (post) reply(create_tenant(req));
    else reply(problem(req, http::status::method_not_allowed, "metodo_nao_permitido", "Method not allowed"));
    return true;
  }
  if (target != "/v1/auth/registrations" && target != "/v1/auth/email-verifications") return false;
  if (!post) {
    reply(problem(req, http::status::method_not_allowed, "metodo_nao_permitido", "Method not allowed"));
    return true;
  }
  // With exceptions off, unparsable text gives a discarded value. That is not an object, so it
  // gets the same 400 as an array or a number.
  const json body = json::parse(req.body(), nullptr, false);
  if (!body.is_object()) reply(bad_request(req));
  else if (target == "/v1/auth/registrations") register_user(req, body, reply);
  else reply(verify_email(req, body));
  return true;
}

// Whether the address is new, pending or confirmed, the answer is the same
// 202 and the work is the same: one password hash and one e-mail.
void AccountsApi::register_user(const Request& req, const json& body, const Reply& reply) {
  {
    // The lock covers only this switch; validation runs without it, and finish_registration takes
    // it again.
    std::lock_guard lock(store_.mutex);
    if (store_.registrations_limited) {
      auto res = problem(req, http::status::too_many_requests, "muitas_tentativas", "Too many attempts");
      res.set(http::field::retry_after, "60");
      return reply(res);
    }
  }
  // Faults are gathered before answering, so a single 422 can name several members.
  json invalid = json::array();
  const std::string email = string_member(body, "email") ? body["email"].get<std::string>() : "";
  if (!email_shape_ok(email) || !code_points(email)) invalid.push_back(invalid_param("email", "formato"));
  const std::string name = string_member(body, "nome") ? trim(body["nome"].get<std::string>()) : "";
  const auto name_length = code_points(name);
  if (!name_length || *name_length < 1 || *name_length > 120) invalid.push_back(invalid_param("nome", "tamanho"));
  const std::string password = string_member(body, "password") ? body["password"].get<std::string>() : "";
  // The password is measured as sent, without trimming, and in code points: eight emoji of four
  // bytes each pass the minimum, seven digits do not.
  const auto password_length = code_points(password);
  if (!password_length || *password_length < 8 || *password_length > 1024) {
    invalid.push_back(invalid_param("password", "tamanho"));
  }
  if (!string_member(body, "termos_versao") || body["termos_versao"] != "1.0") {
    invalid.push_back(invalid_param("termos_versao", "versao"));
  }
  if (!string_member(body, "locale") ||
      std::find(std::begin(kLocales), std::end(kLocales), body["locale"].get<std::string>()) == std::end(kLocales)) {
    invalid.push_back(invalid_param("locale", "valor"));
  }
  if (!invalid.empty()) {
    return reply(problem(req, http::status::unprocessable_entity, "dados_invalidos", "Invalid registration", invalid));
  }
  if (!password_policy_ok(password, email)) {
    return reply(problem(req, http::status::unprocessable_entity, "politica_senha", "Password refused by the policy",
                         json::array({invalid_param("password", "politica")})));
  }
  // The callback keeps copies of the request, address, name and reply, since the caller's may be
  // gone when the hash is ready. It also holds this, so the object must outlive pending hashes.
  passwords_.hash_later(password, reply.executor(), [this, req, email, name, reply](std::string hash) {
    reply(finish_registration(req, email, name, std::move(hash)));
  });
}

Response AccountsApi::finish_registration(const Request& req, const std::string& email, const std::string& name,
                                          std::string hash) {
  std::lock_guard lock(store_.mutex);
  // The lookup waits until the hash is done and the lock is held, so an address confirmed in the
  // meantime is treated as confirmed.
  User* user = store_.user_by_email(email);
  if (user && user->verified) {
    // The owner learns that someone tried; nobody else learns anything.
    send_mail(store_, {email, "Sua conta VORNA DESK já existe", std::nullopt, false});
  } else {
    if (!user) {
      User fresh;
      fresh.id = new_id();
      fresh.email = email;
      fresh.verified = false;
      store_.users.push_back(std::move(fresh));
      // The pointer must lead to the stored element, since fresh has been moved from and ends with
      // this block.
      user = &store_.users.back();
    }
    // A pending user takes the name and password of the latest registration.
    user->name = name;
    user->password_hash = std::move(hash);
    // This runs before the new record is added, or the fresh link would be retired too. The
    // records are marked, not erased, because an erased one would answer 404.
    for (auto& [_, v] : store_.verifications) {
      if (v.user_id == user->id) v.used = true;  // older links answer 410
    }
    const std::string token = base64url(random_bytes(32));
    store_.verifications[sha256_text(token)] = {user->id, store_.now() + kVerificationS, false};
    send_mail(store_, {email, "Confirme seu e-mail no VORNA DESK", kVerifyLink + token, true});
  }
  store_.save();
  return empty_response(req, http::status::accepted);
}

Response AccountsApi::verify_email(const Request& req, const json& body) {
  if (!string_member(body, "verification_token")) return bad_request(req);
  std::lock_guard lock(store_.mutex);
  const auto it = store_.verifications.find(sha256_text(body["verification_token"].get<std::string>()));
  if (it == store_.verifications.end()) return problem(req, http::status::not_found, "nao_encontrado", "Unknown link");
  User* user = store_.user_by_id(it->second.user_id);
  // A link still works in the second expires_at itself and fails one second later. A record whose
  // user is gone counts as expired.
  if (it->second.used || it->second.expires_at < store_.now() || !user) {
    return problem(req, http::status::gone, "link_expirado", "Link used or expired");
  }
  it->second.used = true;
  user->verified = true;
  store_.save();
  return empty_response(req, http::status::no_content);
}

// Either returns a user and leaves refusal empty, or returns null and fills it, so callers may
// dereference refusal on null. The pointer leads into the store and is good only while the caller
// holds the lock.
const User* AccountsApi::signed_in_user(const Request& req, std::optional<Response>& refusal) {
  const auto claims = signer_.verify(bearer_token(req), store_.now());
  const User* user = claims ? store_.user_by_id(claims->value("sub", "")) : nullptr;
  if (!user) {
    refusal = problem(req, http::status::unauthorized, "token_invalido", "Invalid access token");
  } else if (!user->verified) {
    refusal = problem(req, http::status::forbidden, "email_nao_verificado", "E-mail not confirmed");
    user = nullptr;
  }
  return user;
}

Response AccountsApi::list_tenants(const Request& req) {
  std::lock_guard lock(store_.mutex);
  std::optional<Response> refusal;
  const User* user = signed_in_user(req, refusal);
  if (!user) return *refusal;
  json items = json::array();
  for (const auto& m : store_.memberships) {
    // Other users' memberships skip the lookup, and one whose tenant is missing is left out of the
    // list.
    const Tenant* t = m.user_id == user->id ? store_.tenant_by_id(m.tenant_id) : nullptr;
    if (t) items.push_back(membership_json(m, *t));
  }
  return json_response(req, http::status::ok, {{"items", items}});
}

// The first answer to a user's key is kept for a day and replayed byte for
// byte to the same body; another body under that key is a conflict.
Response AccountsApi::create_tenant(const Request& req) {
  std::lock_guard lock(store_.mutex);
  std::optional<Response> refusal;
  const User* user = signed_in_user(req, refusal);
  if (!user) return *refusal;
  const auto key = idempotency_key(req);
  if (!key) {
    return problem(req, http::status::bad_request, "requisicao_invalida", "Idempotency-Key expected",
                   json::array({invalid_param("Idempotency-Key", "ausente")}));
  }
  // An accepted key contains no space, so the last space marks where the user's id ends, and equal
  // keys of two users stay apart.
  const std::string record_key = user->id + " " + *key;
  // The hash covers the raw bytes: the same JSON with other spacing counts as another request.
  const std::string request_hash = sha256_text(req.body());
  const auto now = store_.now();
  // A record serves up to and including an age of kIdempotencyS; an older one is passed over here
  // and replaced when a new answer is stored.
  if (const auto it = store_.idempotency.find(record_key);
      it != store_.idempotency.end() && now - it->second.at <= kIdempotencyS) {
    if (it->second.request_hash == request_hash) return stored_answer(req, it->second);
    return problem(req, http::status::conflict, "idempotencia_conflito", "Key already used for another request");
  }

  const json body = json::parse(req.body(), nullptr, false);
  // This return leaves no record, so the key stays free, unlike after the 422 below.
  if (!body.is_object()) return bad_request(req);
  json invalid = json::array();
  const std::string tipo = string_member(body, "tipo") ? body["tipo"].get<std::string>() : "";
  if (tipo != "PF" && tipo != "PJ") invalid.push_back(invalid_param("tipo", "valor"));
  const std::string nome = string_member(body, "nome") ? trim(body["nome"].get<std::string>()) : "";
  const auto nome_length = code_points(nome);
  if (!nome_length || *nome_length < 2 || *nome_length > 120) invalid.push_back(invalid_param("nome", "tamanho"));
  const std::string documento = string_member(body, "documento") ? body["documento"].get<std::string>() : "";
  // Any tipo other than PJ takes the CPF check, so with an unknown tipo the document is still
  // judged.
  const bool document_ok = tipo == "PJ" ? cnpj_ok(documento) : cpf_ok(documento);
  if (!document_ok) invalid.push_back(invalid_param("documento", tipo == "PJ" ? "cnpj" : "cpf"));

  Response answer;
  if (!invalid.empty()) {
    // documento_invalido is for a document that is the only fault; with a nome that is also too
    // short the code is dados_invalidos.
    answer = problem(req, http::status::unprocessable_entity,
                     invalid.size() == 1 && !document_ok ? "documento_invalido" : "dados_invalidos",
                     "Invalid customer account", invalid);
  } else {
    Tenant tenant{new_id(), tipo, nome, documento, "ativo"};
    Membership membership{new_id(), user->id, tenant.id, "administrador", "ativo"};
    // The answer is built before the moves below, which leave both objects' strings unspecified.
    answer = json_response(req, http::status::created, membership_json(membership, tenant));
    store_.tenants.push_back(std::move(tenant));
    store_.memberships.push_back(std::move(membership));
  }
  // A 422 is recorded as well: the same body gets it again under this key, and a corrected body
  // needs a new key. One save then covers the account and its record.
  store_.idempotency[record_key] = {request_hash, static_cast<int>(answer.result_int()), answer.body(), now};
  store_.save();
  return answer;
}

}  // namespace lab
