/*
 * Decides whether a request under the account prefix may run, and passes it to a handler from the
 * route table. After handle() has matched the prefix, answer() checks in a fixed order: token,
 * membership, route, identifiers, query, role, step-up and body. The store's mutex is held from
 * the token check until the handler returns, so handlers use the store without locking it
 * themselves. The remaining functions build the shared error answers and cut sorted lists into
 * pages joined by cursors.
 */
#include "tenant_api.h"

#include <algorithm>

#include "auth_api.h"
#include "cursor.h"
#include "tenant_ops.h"
#include "uri.h"

namespace lab {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPrefix = "/v1/tenants/";

// One bit per role, so a route can hold a set of them: kAdministrador | kGestor is 3, and a
// kTecnico (4) shares no bit with it.
enum Role : unsigned {
  kAdministrador = 1,
  kGestor = 2,
  kTecnico = 4,
  kVisualizador = 8,
  kEveryRole = kAdministrador | kGestor | kTecnico | kVisualizador,
};

unsigned role_of(const std::string& perfil) {
  if (perfil == "administrador") return kAdministrador;
  if (perfil == "gestor") return kGestor;
  if (perfil == "tecnico") return kTecnico;
  if (perfil == "visualizador") return kVisualizador;
  return 0;  // an unknown role may do nothing
}

struct Route {
  http::verb verb;
  // After /v1/tenants/{t}; {device}, {invitation} and {session} stand for one
  // identifier each. "METHOD /v1/tenants/{t}" and this path name the operation
  // for the step-up switch, e.g. "DELETE /v1/tenants/{t}/invitations/{invitation}".
  std::string_view path;
  unsigned roles;
  Response (*run)(const TenantCall&);
};

// Handlers read their identifiers by position, so the placeholders in a template must agree in
// number and order with what its handler expects.
constexpr Route kRoutes[] = {
    {http::verb::get, "/devices", kEveryRole, list_devices},
    {http::verb::post, "/devices/{device}/revocation", kAdministrador, revoke_device},
    {http::verb::post, "/pairing-lookups", kAdministrador | kGestor | kTecnico, lookup_pairing},
    {http::verb::post, "/pairing-confirmations", kAdministrador | kGestor | kTecnico, confirm_pairing},
    {http::verb::get, "/members", kEveryRole, list_members},
    {http::verb::get, "/invitations", kEveryRole, list_invitations},
    {http::verb::post, "/invitations", kAdministrador | kGestor, invite},
    {http::verb::delete_, "/invitations/{invitation}", kAdministrador | kGestor, revoke_invitation},
    {http::verb::get, "/sessions", kEveryRole, list_sessions},
    {http::verb::post, "/sessions/{session}/termination", kAdministrador | kGestor, terminate_session},
};

// Keeps empty pieces: "sessions/" gives "sessions" and "". There is at least one piece, even for
// an empty path. The pieces are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    // Without a further slash the length becomes huge, and substr cuts it to the end of the path.
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Whether the raw segments fit the template; the placeholders' segments go to `ids`.
bool matches(std::string_view templ, const std::vector<std::string_view>& segments,
             std::vector<std::string_view>& ids) {
  // The template's leading slash is dropped, because the request's segments were split after
  // theirs.
  const auto parts = split(templ.substr(1));
  if (parts.size() != segments.size()) return false;
  // Removes what an earlier template that matched only in part has left behind.
  ids.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].front() == '{') {
      if (segments[i].empty()) return false;
      ids.push_back(segments[i]);
    } else if (parts[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

Response bad_request(const Request& req) {
  return problem(req, http::status::bad_request, "requisicao_invalida", "Invalid request");
}

}  // namespace

Response not_found(const Request& req) { return problem(req, http::status::not_found, "nao_encontrado", "Not found"); }

Response invalid_data(const Request& req, const json& invalid_params) {
  return problem(req, http::status::unprocessable_entity, "dados_invalidos", "Invalid data", invalid_params);
}

// Sorts by position, the first half of each item, and continues strictly after the cursor.
// Positions must therefore be distinct: an item equal to the last one of a page would be skipped
// on the next.
Response page(const TenantCall& call, std::string_view list, std::vector<PageItem> items) {
  std::sort(items.begin(), items.end(), [](const PageItem& a, const PageItem& b) { return a.first < b.first; });
  auto start = items.begin();
  if (const auto it = call.query.find("cursor"); it != call.query.end()) {
    // The list's name and the account go into the check, so a cursor from another list or account
    // is refused.
    const auto after = read_cursor(call.store, list, call.tenant_id, it->second);
    if (!after) return problem(call.req, http::status::bad_request, "cursor_invalido", "Cursor not issued for this list");
    // Looks for the first later position, not for the item itself, so paging goes on even if that
    // item has since gone.
    start = std::upper_bound(items.begin(), items.end(), *after,
                             [](const std::string& position, const PageItem& item) { return position < item.first; });
  }
  // Exactly kPageSize remaining items still count as the last page and give no next cursor.
  const auto end = items.end() - start > static_cast<std::ptrdiff_t>(kPageSize) ? start + kPageSize : items.end();
  json records = json::array();
  // Only the record is moved out; the position stays, as the cursor below is made from it.
  for (auto it = start; it != end; ++it) records.push_back(std::move(it->second));
  const json next = end == items.end() ? json(nullptr) : json(issue_cursor(call.store, list, call.tenant_id, (end - 1)->first));
  return json_response(call.req, http::status::ok, {{"items", records}, {"next_cursor", next}});
}

bool TenantApi::handle(const Request& req, const Reply& reply) {
  const std::string_view target(req.target().data(), req.target().size());
  if (target.substr(0, kPrefix.size()) != kPrefix) return false;
  reply(answer(req));
  return true;
}

bool is_tenant_operation(std::string_view name) {
  return std::any_of(std::begin(kRoutes), std::end(kRoutes), [&](const Route& route) {
    return name == std::string(http::to_string(route.verb)) + " /v1/tenants/{t}" + std::string(route.path);
  });
}

Response TenantApi::answer(const Request& req) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto path = target.substr(0, target.find('?'));
  // Splitting comes before decoding, so an encoded slash stays inside its segment. handle() has
  // already checked the prefix, which makes this substr valid.
  const auto segments = split(path.substr(kPrefix.size()));
  const auto tenant = percent_decode(segments.front());
  const auto query = parse_query(target);

  std::lock_guard lock(store_.mutex);
  const auto claims = signer_.verify(bearer_token(req), store_.now());
  const User* user = claims ? store_.user_by_id(claims->value("sub", "")) : nullptr;
  if (!user) return problem(req, http::status::unauthorized, "token_invalido", "Invalid access token");
  // An account the token does not name, or whose member is not active, is
  // not found: its existence is not told.
  const Membership* membership = tenant ? store_.membership(user->id, *tenant) : nullptr;
  // The empty account is ruled out explicitly: a token without tenant_id reads as "" here and
  // would otherwise equal it.
  if (!tenant || tenant->empty() || claims->value("tenant_id", "") != *tenant || !membership ||
      membership->estado != "ativo") {
    return not_found(req);
  }

  const std::vector<std::string_view> rest(segments.begin() + 1, segments.end());
  const Route* route = nullptr;
  bool other_method = false;
  std::vector<std::string_view> raw_ids;
  for (const auto& r : kRoutes) {
    // raw_ids keeps the segments of the matching route, because the loop stops before another
    // template can clear it.
    if (!matches(r.path, rest, raw_ids)) continue;
    if (r.verb == req.method()) {
      route = &r;
      break;
    }
    // The path exists under another method; if no later route fits, the answer is 405 instead of
    // 404.
    other_method = true;
  }
  if (!route && other_method) {
    return problem(req, http::status::method_not_allowed, "metodo_nao_permitido", "Method not allowed");
  }
  if (!route) return not_found(req);
  std::vector<std::string> ids;
  for (const auto raw : raw_ids) {
    const auto id = percent_decode(raw);
    if (!id) return bad_request(req);
    ids.push_back(*id);
  }
  if (!query) return bad_request(req);

  // Comes before the step-up check, so a member is not asked for a second factor for something the
  // role forbids anyway.
  if (!(role_of(membership->perfil) & route->roles)) {
    return problem(req, http::status::forbidden, "proibido", "The member's role does not allow this operation");
  }
  // Must be spelled exactly as in is_tenant_operation, or a switched operation would not be found
  // in the set.
  const std::string op = std::string(req.method_string()) + " /v1/tenants/{t}" + std::string(route->path);
  if (store_.step_up_ops.count(op) && !claims->value("step_up", false)) {
    return problem(req, http::status::forbidden, "step_up_obrigatorio", "A fresh second factor is needed");
  }
  json body = nullptr;
  if (req.method() == http::verb::post) {
    // An empty body counts as {}. With exceptions off, malformed JSON parses to a discarded value,
    // which is no object, so it gets the same 400 as an array or a number. For other methods the
    // body stays null, whatever was sent.
    body = req.body().empty() ? json::object() : json::parse(req.body(), nullptr, false);
    if (!body.is_object()) return bad_request(req);
  }
  return route->run({req, store_, *tenant, *user, *membership, ids, *query, body});
}

}  // namespace lab
