// vorna-lab --port P --control-port C --state DIR [--seed FILE]
// The local stand-in of the remote-support service. Prints one JSON line with
// its ports and the hash of its certificate once it is ready.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "auth_api.h"
#include "authz.h"
#include "control_api.h"
#include "http.h"
#include "tls.h"

#ifndef VORNA_LAB_SEED
#define VORNA_LAB_SEED "lab/seed.json"
#endif

namespace {

struct Options {
  unsigned short port = 8443;
  unsigned short control_port = 8444;
  std::string state = "lab-state";
  std::string seed = VORNA_LAB_SEED;
  bool print_spki = false;  // make the certificate if needed, print its hash, exit
  bool print_root = false;  // make the root key if needed, print its public half, exit
};

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (auto [flag, field] : {std::pair{"--print-spki", &Options::print_spki}, {"--print-root", &Options::print_root}}) {
    if (auto it = std::find(args.begin(), args.end(), flag); it != args.end()) {
      o.*field = true;
      args.erase(it);
    }
  }
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--port") o.port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--control-port") o.control_port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--state") o.state = value;
    else if (flag == "--seed") o.seed = value;
    else throw std::runtime_error("unknown option " + flag);
  }
  if (args.size() % 2 != 0) throw std::runtime_error("every option takes a value");
  return o;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    const Options options = parse(argc, argv);
    if (options.print_spki) {
      std::cout << lab::spki_hash(lab::ensure_certificate(options.state).cert) << std::endl;
      return 0;
    }
    if (options.print_root) {
      std::cout << lab::base64url(lab::load_or_make_root(options.state).public_key) << std::endl;
      return 0;
    }
    lab::Store store;
    store.now = unix_now;
    lab::load_seed(store, options.seed);
    const lab::TokenSigner signer;
    lab::AuthApi auth(store, signer);
    lab::AuthzKeys authz_keys(lab::load_or_make_root(options.state), unix_now());

    const auto certificate = lab::ensure_certificate(options.state);
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
    lab::configure_tls(tls, certificate);

    const auto api_port = lab::serve(options.port, &tls, [&](const lab::Request& req) {
      {
        std::lock_guard lock(store.mutex);
        const auto origin = req.find(lab::http::field::origin);
        store.log.push_back({std::string(req.method_string()), std::string(req.target()),
                             origin == req.end() ? "" : std::string(origin->value())});
      }
      if (req.method() == lab::http::verb::options) return lab::preflight(req);
      if (auto res = auth.handle(req)) return *res;
      if (req.target() == "/v1/auth/authz-keys" && req.method() == lab::http::verb::get) {
        return lab::json_response(req, lab::http::status::ok,
                                  {{"signed_list", lab::base64url(authz_keys.signed_list(unix_now()))}});
      }
      return lab::problem(req, lab::http::status::not_found, "nao_encontrado", "Not found");
    });
    const auto control_port =
        lab::serve(options.control_port, nullptr, [&](const lab::Request& req) { return lab::control(store, authz_keys, req); });

    std::cout << nlohmann::json{{"port", api_port},
                                {"control_port", control_port},
                                {"host", lab::kLabHost},
                                {"spki", lab::spki_hash(certificate.cert)},
                                {"root", lab::base64url(authz_keys.root_public())}}
                     .dump()
              << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } catch (const std::exception& e) {
    std::cerr << "vorna-lab: " << e.what() << '\n';
    return 1;
  }
}
