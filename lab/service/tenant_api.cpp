#include "tenant_api.h"

#include "auth_api.h"

namespace lab {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPrefix = "/v1/tenants/";

Response not_found(const Request& req) { return problem(req, http::status::not_found, "nao_encontrado", "Not found"); }

}  // namespace

bool TenantApi::handle(const Request& req, const Reply& reply) {
  const std::string_view target(req.target().data(), req.target().size());
  if (target.substr(0, kPrefix.size()) != kPrefix) return false;
  reply(answer(req));
  return true;
}

Response TenantApi::answer(const Request& req) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto path = target.substr(0, target.find('?'));
  const auto rest = path.substr(kPrefix.size());
  const auto slash = rest.find('/');
  const std::string tenant(rest.substr(0, slash));
  // The operation as the switch names it: method and path template.
  const std::string op = std::string(req.method_string()) + " /v1/tenants/{t}" +
                         (slash == std::string_view::npos ? "" : std::string(rest.substr(slash)));

  std::lock_guard lock(store_.mutex);
  const auto claims = signer_.verify(bearer_token(req), store_.now());
  const User* user = claims ? store_.user_by_id(claims->value("sub", "")) : nullptr;
  if (!user) return problem(req, http::status::unauthorized, "token_invalido", "Invalid access token");
  // Another account's identifier, or one the user is no active member of, is
  // not found: its existence is not told.
  const Membership* membership = store_.membership(user->id, tenant);
  if (tenant.empty() || claims->value("tenant_id", "") != tenant || !membership || membership->estado != "ativo") {
    return not_found(req);
  }
  if (store_.step_up_ops.count(op) && !claims->value("step_up", false)) {
    return problem(req, http::status::forbidden, "step_up_obrigatorio", "A fresh second factor is needed");
  }
  if (op == "GET /v1/tenants/{t}/members") return members(req, tenant);
  return not_found(req);
}

Response TenantApi::members(const Request& req, const std::string& tenant_id) {
  json items = json::array();
  for (const auto& m : store_.memberships) {
    const User* u = m.tenant_id == tenant_id ? store_.user_by_id(m.user_id) : nullptr;
    if (!u) continue;
    items.push_back({{"member_id", m.id},
                     {"nome", u->name.empty() ? json(nullptr) : json(u->name)},
                     {"email", u->email},
                     {"perfil", m.perfil},
                     {"estado", m.estado == "ativo" ? "ativo" : "desligado"},
                     {"mfa_ativo", u->mfa}});
  }
  return json_response(req, http::status::ok, {{"items", items}});
}

}  // namespace lab
