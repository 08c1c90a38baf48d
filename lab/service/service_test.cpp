// The lab's two ports on one server, as vorna-lab wires them, through sockets.
#include <gtest/gtest.h>
#include <sodium.h>

#include <future>

#include "passwords.h"
#include "routes.h"
#include "server.h"
#include "socket_client.h"

namespace lab {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::string post(const std::string& path, const json& body) {
  const std::string text = body.dump();
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

// In "HTTP/1.1 200 OK" the code starts at index 9 and has three digits. An answer too short to
// hold one, such as an empty one after a timeout, gives 0, which matches no expected status.
int status_of(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // The clock stands still at the second the keys are created with, so no result depends on when
    // the test runs.
    store.now = [] { return std::int64_t{1'800'000'000}; };
    load_seed(store, VORNA_LAB_SEED, passwords);
    api_port = server.listen(0, nullptr, api_handler(store, auth, accounts, tenants, keys));
    control_port = server.listen(0, nullptr, control_handler(store, keys, control_port));
    server.start();
  }
  // Each call opens its own connection, so several threads can sign in at once.
  int sign_in(const std::string& email, const std::string& password) {
    SocketClient client(api_port);
    client.send(post("/v1/auth/login", {{"email", email}, {"password", password}}));
    return status_of(client.read_until("\r\n\r\n", 10s));
  }
  int pending_sign_ins() {
    std::lock_guard lock(store.mutex);
    int n = 0;
    for (const auto& [_, f] : store.failures) n += f.pending;
    return n;
  }

  Store store;
  TokenSigner signer;
  AuthzKeys keys{cose::KeyPair::generate(), 1'800'000'000};
  Server server{ServerOptions{}};
  PasswordChecker passwords{2};  // declared after the server: gone before it
  AuthApi auth{store, signer, passwords};
  AccountsApi accounts{store, signer, passwords};
  TenantApi tenants{store, signer};
  unsigned short api_port = 0;
  unsigned short control_port = 0;
};

// Hashing runs beside the connections' threads and outside the store's lock:
// a control call is answered while all eight sign-ins still wait for theirs.
TEST_F(ServiceTest, AControlCallIsAnsweredDuringEightParallelSignIns) {
  std::vector<std::future<int>> sign_ins;
  for (int i = 0; i < 8; ++i) {
    // Forces a thread per sign-in; deferred tasks would leave the count of pending ones at 0.
    sign_ins.push_back(std::async(std::launch::async, [this, i] {
      return sign_in("ninguem" + std::to_string(i) + "@lab.vorna.test", "x");
    }));
  }
  // Waits at least a second if need be, 500 rounds of 2 ms, then lets the assertion fail instead
  // of hanging.
  for (int i = 0; i < 500 && pending_sign_ins() < 8; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(pending_sign_ins(), 8);
  SocketClient control(control_port);
  control.send("GET /users HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(control_port) + "\r\n\r\n");
  EXPECT_EQ(status_of(control.read_until("\r\n\r\n", 5s)), 200);
  // Fewer than eight checks done after the control answer shows that it did not wait for all the
  // hashing.
  EXPECT_LT(passwords.checks(), 8u);
  // Collecting every answer first makes the exact count below reliable.
  for (auto& s : sign_ins) EXPECT_EQ(s.get(), 401);
  EXPECT_EQ(passwords.checks(), 8u);
}

// Counts verifications instead of measuring time, so a busy machine can't upset it. A right
// password, a wrong one and an unknown e-mail must each add exactly 1.
TEST_F(ServiceTest, AnUnknownEmailCostsOneHashVerificationLikeAKnownOne) {
  const struct {
    const char* email;
    const char* password;
    int status;
  } cases[] = {
      {"semfator@lab.vorna.test", "Lab-Sem-Fator-2026!", 200},
      {"semfator@lab.vorna.test", "errada", 401},
      {"ninguem@lab.vorna.test", "errada", 401},
  };
  for (const auto& c : cases) {
    // The counter is cumulative, so each case compares with its own start.
    const auto before = passwords.checks();
    EXPECT_EQ(sign_in(c.email, c.password), c.status) << c.email;
    EXPECT_EQ(passwords.checks() - before, 1u) << c.email;
  }
}

}  // namespace
}  // namespace lab
