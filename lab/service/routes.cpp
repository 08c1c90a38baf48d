/*
 * Builds the callables the server runs for each request; they hold the objects passed in by
 * reference or pointer, so those must outlive them. An API request is logged, then offered to one
 * face after another until one takes it.
 */
#include "routes.h"

#include "control_api.h"

namespace lab {

namespace {

// The store's mutex is released on return, before any face runs.
void log_request(Store& store, const Request& req) {
  std::lock_guard lock(store.mutex);
  store.sweep();
  const auto origin = req.find(http::field::origin);
  store.add_log({store.now(), std::string(req.method_string()), std::string(req.target()),
                 origin == req.end() ? "" : std::string(origin->value())});
}

}  // namespace

Handler api_handler(Store& store, AuthApi& auth, AccountsApi& accounts, TenantApi& tenants, AuthzKeys& keys,
                    AppApi* app) {
  return [&store, &auth, &accounts, &tenants, &keys, app](Request req, Reply reply) {
    log_request(store, req);
    if (req.method() == http::verb::options) return reply(preflight(req));
    // The first face to return true ends the chain, so order decides who gets a path two could
    // take.
    if (auth.handle(req, reply) || accounts.handle(req, reply) || tenants.handle(req, reply)) return;
    if (app && app->handle(req, reply)) return;
    // Compares the whole target: with a query string it falls through to the 404.
    if (req.target() == "/v1/auth/authz-keys" && req.method() == http::verb::get) {
      return reply(
          json_response(req, http::status::ok, {{"signed_list", base64url(keys.signed_list(store.now()))}}));
    }
    reply(problem(req, http::status::not_found, "nao_encontrado", "Not found"));
  };
}

UpgradeHandler signaling_upgrade(Signaling& hub) {
  return [&hub](const Request& req) {
    // Logged before the hub decides, so refused upgrades appear too.
    log_request(hub.store, req);
    return hub.upgrade(req);
  };
}

Handler control_handler(Store& store, AuthzKeys& keys, const unsigned short& port, Signaling* hub) {
  // Copying `port` here would freeze its value from before the bind.
  return sync_handler(
      [&store, &keys, &port, hub](const Request& req) { return control(store, keys, req, port, hub); });
}

}  // namespace lab
