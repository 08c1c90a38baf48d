// The lab's API and control port on real sockets, over the seed, with a clock
// the test moves; shared by the tests of the account and customer-account faces.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "passwords.h"
#include "routes.h"
#include "server.h"
#include "signaling.h"
#include "turn.h"
#include "socket_client.h"
#include "totp.h"

namespace lab {

struct Answer {
  int status = 0;
  std::string raw;  // the whole answer, head and body
  nlohmann::json body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Seeded customer accounts and one user per role in the demo account.
inline constexpr const char* kDemoTenant = "EBESExQVFhcYGRobHB0eHw";
inline constexpr const char* kOtherTenant = "ICEiIyQlJicoKSorLC0uLw";  // varios@ is its administrator
inline constexpr const char* kSuspendedTenant = "MDEyMzQ1Njc4OTo7PD0-Pw";  // varios@ is a technician there

struct SeededUser {
  const char* email;
  const char* password;
};
inline constexpr SeededUser kAdministrador{"tecnica@lab.vorna.test", "Lab-Vorna-2026!"};
inline constexpr SeededUser kGestor{"varios@lab.vorna.test", "Lab-Varios-2026!"};
inline constexpr SeededUser kTecnico{"tecnico@lab.vorna.test", "Lab-Tecnico-2026!"};
inline constexpr SeededUser kVisualizador{"visualizador@lab.vorna.test", "Lab-Visualizador-2026!"};

class LabApiTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    store.now = [this] { return clock.load(); };
    load_seed(store, VORNA_LAB_SEED, passwords);
    api_port = server.listen(0, nullptr, api_handler(store, auth, accounts, tenants, keys, &app),
                             signaling_upgrade(signaling));
    signaling.set_port(api_port);
    control_port = server.listen(0, nullptr, control_handler(store, keys, control_port, &signaling));
    server.start();
  }
  // The server's threads end before the objects their handlers use.
  void TearDown() override { server.stop(); }

  static Answer call(unsigned short port, const std::string& method, const std::string& path,
                     const std::string& body = {}, const Headers& headers = {}) {
    using namespace std::chrono_literals;
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (method == "POST") text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    SocketClient client(port);
    client.send(text);
    Answer a;
    a.raw = client.read_until("\x01 never sent", 10s);  // until the server closes
    if (a.raw.size() > 12) a.status = std::stoi(a.raw.substr(9, 3));
    const auto head_end = a.raw.find("\r\n\r\n");
    if (head_end != std::string::npos) a.body = json::parse(a.raw.substr(head_end + 4), nullptr, false);
    return a;
  }
  Answer api(const std::string& method, const std::string& path, const json& body = nullptr,
             const std::string& bearer = {}, Headers headers = {}) {
    if (!bearer.empty()) headers.emplace_back("Authorization", "Bearer " + bearer);
    return call(api_port, method, path, body.is_null() ? "" : body.dump(), headers);
  }
  Answer control(const std::string& method, const std::string& path, const json& body = nullptr) {
    return call(control_port, method, path, body.is_null() ? "" : body.dump());
  }

  std::string code(const std::string& email) { return totp(store.user_by_email(email)->totp_secret, clock); }
  // The token set of a sign-in (with the second factor when the user has one).
  json sign_in(const std::string& email, const std::string& password) {
    auto answer = api("POST", "/v1/auth/login", {{"email", email}, {"password", password}}).body;
    if (answer["status"] == "mfa_required") {
      answer = api("POST", "/v1/auth/mfa/verifications",
                   {{"mfa_challenge_id", answer["mfa_challenge_id"]}, {"method", "totp"}, {"proof", code(email)}})
                   .body;
      clock += 30;  // the next code is a new one
    }
    return answer;
  }
  json select(const json& session, const std::string& tenant) {
    return api("POST", "/v1/auth/tokens/renewals", {{"tenant_id", tenant}}, session["refresh_token"]).body;
  }
  std::optional<json> claims(const std::string& token) { return signer.verify(token, clock); }
  // An access token of `user` for `tenant`.
  std::string access(const SeededUser& user, const std::string& tenant) {
    return select(sign_in(user.email, user.password), tenant)["access_token"];
  }
  // The customer-account records as the state file keeps them, to show that
  // a refused request changed nothing.
  std::string records() {
    std::lock_guard lock(store.mutex);
    json out = json::array();
    for (const auto& d : store.devices) out.push_back(device_state(d));
    for (const auto& i : store.invitations) out.push_back(invitation_state(i));
    for (const auto& r : store.sessions) out.push_back(session_state(r));
    for (const auto& [hash, p] : store.pairings) out.push_back(pairing_json(p));
    out.push_back(store.mailbox.size());
    return out.dump();
  }

  std::atomic<std::int64_t> clock{1'800'000'000};
  Store store;
  TokenSigner signer;
  AuthzKeys keys{cose::KeyPair::generate(), 1'800'000'000};
  Server server{ServerOptions{}};
  PasswordChecker passwords{2, HashCost::minimum()};  // declared after the server: gone before it
  AuthApi auth{store, signer, passwords};
  AccountsApi accounts{store, signer, passwords};
  TenantApi tenants{store, signer};
  Turn turn;  // none: STUN only
  Signaling signaling{store, keys, server.context()};
  AppApi app{signaling, signer, turn};
  unsigned short api_port = 0;
  unsigned short control_port = 0;
};

}  // namespace lab
