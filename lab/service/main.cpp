// vorna-lab --port P --control-port C --state DIR [--seed FILE]
//           [--handshake-timeout S] [--header-timeout S] [--body-timeout S]
//           [--idle-timeout S] [--max-connections N] [--turn-port N | --no-turn]
//           [--fresh-run]
// The local stand-in of the remote-support service. Prints one JSON line with
// its ports and the hash of its certificate once it is ready.
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "passwords.h"
#include "routes.h"
#include "signaling.h"
#include "turn.h"
#include "server.h"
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
  bool turn = true;         // start the TURN server (--no-turn: STUN only)
  // --fresh-run: no running session taken up, one new authorization key in use at
  // once; accounts, devices, the history, the root and the certificate stay.
  bool fresh_run = false;
  unsigned short turn_port = 3478;
  lab::ServerOptions server;
};

std::chrono::milliseconds seconds(const std::string& value) {
  const double s = std::stod(value);
  if (!(s > 0)) throw std::runtime_error("a time-out must be positive");
  return std::chrono::milliseconds(static_cast<std::int64_t>(s * 1000));
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (auto [flag, field] : {std::pair{"--print-spki", &Options::print_spki}, {"--print-root", &Options::print_root},
                             {"--fresh-run", &Options::fresh_run}}) {
    if (auto it = std::find(args.begin(), args.end(), flag); it != args.end()) {
      o.*field = true;
      args.erase(it);
    }
  }
  if (auto it = std::find(args.begin(), args.end(), "--no-turn"); it != args.end()) {
    o.turn = false;
    args.erase(it);
  }
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--port") o.port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--control-port") o.control_port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--state") o.state = value;
    else if (flag == "--seed") o.seed = value;
    else if (flag == "--turn-port") o.turn_port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--handshake-timeout") o.server.handshake_timeout = seconds(value);
    else if (flag == "--header-timeout") o.server.header_timeout = seconds(value);
    else if (flag == "--body-timeout") o.server.body_timeout = seconds(value);
    else if (flag == "--idle-timeout") o.server.idle_timeout = seconds(value);
    else if (flag == "--max-connections") o.server.max_connections = static_cast<std::size_t>(std::stoul(value));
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
    // The state folder holds the root seed and the TLS key: made owner-only when
    // the lab makes it (a folder the user made is left as it is).
    if (const std::filesystem::path state = options.state; !std::filesystem::exists(state)) {
      if (state.has_parent_path()) std::filesystem::create_directories(state.parent_path());
      if (::mkdir(state.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + state.string() + ": " + std::strerror(errno));
    }
    if (options.print_spki) {
      std::cout << lab::spki_hash(lab::ensure_certificate(options.state).cert) << std::endl;
      return 0;
    }
    if (options.print_root) {
      std::cout << lab::base64url(lab::load_or_make_root(options.state).public_key) << std::endl;
      return 0;
    }
    lab::Server server(options.server);
    lab::PasswordChecker passwords;  // destroyed first: its last results go to the server's strands
    lab::Store store;
    store.now = unix_now;
    lab::load_seed(store, options.seed, passwords);
    // Accounts, devices, the history, idempotency records, the mailbox and the
    // running sessions' authorization chains outlive a restart, even a kill -9;
    // refresh tokens and sign-in challenges do not.
    std::filesystem::create_directories(options.state);
    store.state_file = std::filesystem::path(options.state) / "service-state.json";
    try {
      store.load_state();
    } catch (const std::exception& e) {
      std::cerr << "vorna-lab: state file unreadable (" << e.what() << "), starting from the seed\n";
      store.reset();
    }
    if (options.fresh_run) store.running = nlohmann::json::array();
    if (options.fresh_run || !std::filesystem::exists(store.state_file)) store.save();
    // Both derived from the root: access tokens and authorization keys stay valid across a restart.
    const auto root = lab::load_or_make_root(options.state);
    const lab::TokenSigner signer(lab::derived_seed(root, 0, "vdtokens"));
    lab::AuthzKeys authz_keys(root, unix_now(), std::filesystem::path(options.state) / "authz-keys.json");
    // Only at start: an agent already connected asks for the list at most every
    // few seconds, so a key swapped under it could go unrecognised.
    if (options.fresh_run) authz_keys.start_over(unix_now());

    const auto certificate = lab::ensure_certificate(options.state);
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
    lab::configure_tls(tls, certificate);

    lab::AuthApi auth(store, signer, passwords);
    lab::AccountsApi accounts(store, signer, passwords);
    lab::TenantApi tenants(store, signer);
    std::unique_ptr<lab::Turn> turn = options.turn ? std::make_unique<lab::Turn>(options.turn_port, std::filesystem::path(options.state) / "turn")
                                                   : std::make_unique<lab::Turn>();
    lab::Signaling signaling(store, authz_keys, server.context());
    lab::AppApi app(signaling, signer, *turn);
    const auto api_port = server.listen(options.port, &tls, lab::api_handler(store, auth, accounts, tenants, authz_keys, &app),
                                        lab::signaling_upgrade(signaling));
    signaling.set_port(api_port);
    unsigned short control_port = 0;
    control_port = server.listen(options.control_port, nullptr,
                                 lab::control_handler(store, authz_keys, control_port, &signaling));
    server.start();

    std::cout << nlohmann::json{{"port", api_port},
                                {"control_port", control_port},
                                {"host", lab::kLabHost},
                                {"spki", lab::spki_hash(certificate.cert)},
                                {"root", lab::base64url(authz_keys.root_public())},
                                {"turn", turn->running() ? nlohmann::json(turn->port()) : nlohmann::json(nullptr)}}
                     .dump()
              << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } catch (const std::exception& e) {
    std::cerr << "vorna-lab: " << e.what() << '\n';
    return 1;
  }
}
