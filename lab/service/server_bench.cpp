// Figures of the lab server under load, through real sockets: the timing of
// sign-ins for known and unknown e-mails, a control call's latency during
// eight parallel sign-ins, threads with idle sockets, and how long idle and
// slow connections live under 1 s deadlines. Prints figures; asserts nothing.
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>

#include "passwords.h"
#include "routes.h"
#include "server.h"
#include "socket_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. With 15 values it returns index 7, the
// exact middle; an even count would give the upper of the two middles. The vector must not be
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Content-Length comes from the serialized text itself, so header and body can't disagree.
std::string login_request(const std::string& email, const std::string& password) {
  const std::string body = json{{"email", email}, {"password", password}}.dump();
  return "POST /v1/auth/login HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Linux lists one directory entry per thread of the process there, so the main thread counts too.
std::size_t threads() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Members are destroyed in reverse order: the password pool goes before the server, while the
// store, signer and keys outlive both.
struct Lab {
  lab::Store store;
  lab::TokenSigner signer;
  lab::AuthzKeys keys{lab::cose::KeyPair::generate(), std::time(nullptr)};
  lab::Server server;
  lab::PasswordChecker passwords{2};
  lab::AuthApi auth{store, signer, passwords};
  lab::AccountsApi accounts{store, signer, passwords};
  lab::TenantApi tenants{store, signer};
  unsigned short api = 0, control = 0;

  explicit Lab(const lab::ServerOptions& options) : server(options) {
    store.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    lab::load_seed(store, VORNA_LAB_SEED, passwords);
    // Port 0 lets the system pick a free port, which listen returns. Both listeners are set up on
    // a seeded store before start.
    api = server.listen(0, nullptr, lab::api_handler(store, auth, accounts, tenants, keys));
    control = server.listen(0, nullptr, lab::control_handler(store, keys, control));
    server.start();
  }
  // Times a whole sign-in on a new connection: connecting, sending, and waiting for the answer's
  // header, not its body.
  double sign_in_ms(const std::string& email) {
    {
      std::lock_guard lock(store.mutex);
      store.failures.clear();  // the figure is the hash, not the lock
    }
    const auto start = Clock::now();
    lab::SocketClient client(api);
    client.send(login_request(email, "errada"));
    client.read_until("\r\n\r\n", 10s);
    return ms_since(start);
  }
  // Sums the sign-ins still under way over all e-mails, which tells a caller when its parallel
  // requests have reached the server.
  int pending() {
    std::lock_guard lock(store.mutex);
    int n = 0;
    for (const auto& [_, f] : store.failures) n += f.pending;
    return n;
  }
};

// Known and unknown e-mails alternate, so a drift in the machine's load touches both medians
// alike. A ratio near 1 means the time taken does not reveal whether an e-mail exists.
void sign_in_timing(Lab& lab) {
  std::vector<double> known, unknown;
  for (int i = 0; i < 15; ++i) {
    known.push_back(lab.sign_in_ms("tecnica@lab.vorna.test"));
    unknown.push_back(lab.sign_in_ms("ninguem" + std::to_string(i) + "@lab.vorna.test"));
  }
  std::cout << "sign-in, wrong password, median of 15: known e-mail " << median(known)
            << " ms, unknown e-mail " << median(unknown) << " ms, ratio known/unknown "
            << median(known) / median(unknown) << '\n';
}

void control_during_sign_ins(Lab& lab) {
  std::vector<double> latencies;
  std::vector<std::uint64_t> done_at_answer;
  for (int round = 0; round < 5; ++round) {
    {
      std::lock_guard lock(lab.store.mutex);
      lab.store.failures.clear();
    }
    // The counter runs on across rounds, so each round subtracts its own starting value.
    const auto checks = lab.passwords.checks();
    std::vector<std::future<void>> sign_ins;
    for (int i = 0; i < 8; ++i) {
      // The async policy is needed: a deferred task would not run before get(), and the wait for
      // eight pending sign-ins would never end.
      sign_ins.push_back(std::async(std::launch::async, [&lab, i] {
        lab::SocketClient client(lab.api);
        client.send(login_request("par" + std::to_string(i) + "@lab.vorna.test", "errada"));
        client.read_until("\r\n\r\n", 20s);
      }));
    }
    while (lab.pending() < 8) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    lab::SocketClient control(lab.control);
    control.send("GET /users HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(lab.control) + "\r\n\r\n");
    control.read_until("\r\n\r\n", 10s);
    latencies.push_back(ms_since(start));
    // Read after the answer, so a check that ends in between is counted too: the figure can
    // overstate, not understate.
    done_at_answer.push_back(lab.passwords.checks() - checks);
    // Joins the round before the next one clears the failures; leftovers would otherwise count
    // towards its eight pending.
    for (auto& s : sign_ins) s.get();
  }
  std::cout << "control call during 8 parallel sign-ins, 5 rounds: median " << median(latencies)
            << " ms, max " << *std::max_element(latencies.begin(), latencies.end())
            << " ms; sign-ins finished when answered: max "
            << *std::max_element(done_at_answer.begin(), done_at_answer.end()) << " of 8\n";
}

// The sockets pile up from step to step: 50, then 150 more, then 200 more. Each count waits until
// the server reports that many open.
void threads_with_idle_sockets(Lab& lab) {
  std::cout << "threads of the process (server pool 2, password pool 2):";
  std::vector<std::unique_ptr<lab::SocketClient>> idle;
  for (std::size_t n : {0, 50, 200, 400}) {
    while (idle.size() < n) idle.push_back(std::make_unique<lab::SocketClient>(lab.api));
    while (lab.server.stats().open < n) std::this_thread::sleep_for(5ms);
    std::cout << ' ' << n << " idle: " << threads() << ';';
  }
  std::cout << '\n';
}

void closing_times(Lab& lab) {
  const struct {
    const char* name;
    std::string sent;
    bool trickle;
  } cases[] = {
      {"idle, no request", "", false},
      {"header a byte per 100 ms", "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ", true},
      {"half a body", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n01234", false},
      {"kept alive after an answer", "GET /v1/none HTTP/1.1\r\nHost: t\r\n\r\n", false},
  };
  std::cout << "closed by the server (all deadlines 1 s):";
  for (const auto& c : cases) {
    lab::SocketClient client(lab.api);
    client.send(c.sent);
    // Only the last case ends with a blank line, so only it waits for an answer; its time then
    // starts after that answer.
    if (c.sent.ends_with("\r\n\r\n")) client.read_until("}", 3s);
    const auto start = Clock::now();
    // closed_within also paces the loop: a slow sender waits 100 ms per byte, the others wait up
    // to 10 s in one go. A figure near 10000 ms means the server did not close.
    while (ms_since(start) < 10'000 && !client.closed_within(c.trickle ? 100ms : 10s)) {
      if (c.trickle) client.send("a");
    }
    std::cout << ' ' << c.name << ' ' << ms_since(start) << " ms;";
  }
  std::cout << '\n';
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  {
    // The block ends this lab, with its sockets and threads, before the strict one is built.
    Lab lab(lab::ServerOptions{});  // default deadlines: the idle sockets stay
    sign_in_timing(lab);
    control_during_sign_ins(lab);
    threads_with_idle_sockets(lab);
  }
  lab::ServerOptions strict;
  strict.handshake_timeout = strict.header_timeout = strict.body_timeout = strict.idle_timeout = 1000ms;
  Lab lab(strict);
  closing_times(lab);
}
