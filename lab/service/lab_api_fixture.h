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
#include "socket_client.h"
#include "totp.h"

namespace lab {

struct Answer {
  int status = 0;
  std::string raw;  // the whole answer, head and body
  nlohmann::json body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class LabApiTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    store.now = [this] { return clock.load(); };
    load_seed(store, VORNA_LAB_SEED, passwords);
    api_port = server.listen(0, nullptr, api_handler(store, auth, accounts, tenants, keys));
    control_port = server.listen(0, nullptr, control_handler(store, keys));
    server.start();
  }

  static Answer call(unsigned short port, const std::string& method, const std::string& path,
                     const std::string& body = {}, const Headers& headers = {}) {
    using namespace std::chrono_literals;
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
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
  std::atomic<std::int64_t> clock{1'800'000'000};
  Store store;
  TokenSigner signer;
  AuthzKeys keys{cose::KeyPair::generate(), 1'800'000'000};
  Server server{ServerOptions{}};
  PasswordChecker passwords{2, HashCost::minimum()};  // declared after the server: gone before it
  AuthApi auth{store, signer, passwords};
  AccountsApi accounts{store, signer, passwords};
  TenantApi tenants{store, signer};
  unsigned short api_port = 0;
  unsigned short control_port = 0;
};

}  // namespace lab
