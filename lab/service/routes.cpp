#include "routes.h"

#include "control_api.h"

namespace lab {

Handler api_handler(Store& store, AuthApi& auth, AccountsApi& accounts, TenantApi& tenants, AuthzKeys& keys) {
  return [&store, &auth, &accounts, &tenants, &keys](Request req, Reply reply) {
    {
      std::lock_guard lock(store.mutex);
      store.sweep();
      const auto origin = req.find(http::field::origin);
      store.add_log({store.now(), std::string(req.method_string()), std::string(req.target()),
                     origin == req.end() ? "" : std::string(origin->value())});
    }
    if (req.method() == http::verb::options) return reply(preflight(req));
    if (auth.handle(req, reply) || accounts.handle(req, reply) || tenants.handle(req, reply)) return;
    if (req.target() == "/v1/auth/authz-keys" && req.method() == http::verb::get) {
      return reply(
          json_response(req, http::status::ok, {{"signed_list", base64url(keys.signed_list(store.now()))}}));
    }
    reply(problem(req, http::status::not_found, "nao_encontrado", "Not found"));
  };
}

Handler control_handler(Store& store, AuthzKeys& keys) {
  return sync_handler([&store, &keys](const Request& req) { return control(store, keys, req); });
}

}  // namespace lab
