/*
 * Puts a running lab under four kinds of load: parallel sign-ins, many TLS connections held open
 * together, requests that are slow, too big or unreadable, and broken WebSocket frames. Each phase
 * opens its own connections to the lab's port, measures with the steady clock, and leaves its
 * results in the Report as figures and checks. A wrong answer becomes a failed check, so the rest
 * of the phase still runs. Where threads share results, they merge them under a mutex or count
 * them in atomics, and the report is written after they have been joined.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "phases.h"
#include "raw_frames.h"
#include "tls_conn.h"

namespace lab::load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Seeded users without a second factor: the sign-ins spread over them.
const std::pair<const char*, const char*> kUsers[] = {
    {"tecnico@lab.vorna.test", "Lab-Tecnico-2026!"},
    {"visualizador@lab.vorna.test", "Lab-Visualizador-2026!"},
    {"semfator@lab.vorna.test", "Lab-Sem-Fator-2026!"},
    {"novo@lab.vorna.test", "Lab-Novo-2026!"},
};

// A TCP connection that never starts TLS: the lab ends it at its handshake deadline.
double silent_tcp_lasts_ms(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  // Stays -1 when the connection fails, when the lab sends a byte instead of closing, or when 20 s
  // pass without an end; the caller's check for a value above zero turns each of these into a
  // failure.
  double lasted = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    // poll also wakes for a close: recv then gives 0 for an orderly end and a negative value for a
    // reset, and both count as ended.
    if (::poll(&p, 1, 20'000) == 1 && ::recv(fd, &byte, 1, 0) <= 0) lasted = ms_since(start);
  }
  ::close(fd);
  return lasted;
}

}  // namespace

void sign_ins(const Lab& lab, int count, Report& report) {
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<double> latencies;
  int ok = 0, other = 0;
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      // The shared counter hands each number to one client only, and the number picks the user: 0
      // to 3 take the four users in turn and 4 starts again with the first. The time limit is
      // tested before a sign-in starts, so one already under way is still finished and counted.
      for (int i; (i = next++) < count && Clock::now() - start < 45s;) {
        const auto& [email, password] = kUsers[i % std::size(kUsers)];
        const auto answer = https(lab.port, "POST", "/v1/auth/login", json{{"email", email}, {"password", password}}.dump());
        // Parsing without exceptions turns an unreadable body into a discarded value, for which
        // contains() is false, so it counts as not signed in.
        const bool signed_in = answer.status == 200 && json::parse(answer.body, nullptr, false).contains("access_token");
        std::lock_guard lock(mutex);
        latencies.push_back(answer.ms);
        ++(signed_in ? ok : other);
      }
    });
  }
  for (auto& c : clients) c.join();
  const double seconds = ms_since(start) / 1000;
  report.figure("sign-ins done", ok + other, "");
  report.figure("sign-ins per second", (ok + other) / seconds, "/s");
  report.figure("sign-in latency p50", percentile(latencies, 50), "ms");
  report.figure("sign-in latency p99", percentile(latencies, 99), "ms");
  report.check(other == 0, "every sign-in signed in (" + std::to_string(other) + " did not)");
  // The percentile of no values is 0, which would pass the time limit; asking for at least one
  // success keeps an empty run from passing.
  report.check(ok > 0 && percentile(latencies, 99) < 20'000, "sign-ins answered within 20 s");
}

void connections(const Lab& lab, int count, Report& report) {
  constexpr int kThreads = 8;
  std::atomic<int> opened{0}, failed{0}, answered{0};
  std::mutex mutex;
  std::vector<double> handshakes, requests;
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      std::vector<std::unique_ptr<TlsConn>> held;
      std::vector<double> mine;
      // Each thread takes every eighth number from its own index: with a count of 500, threads 0
      // to 3 open 63 connections and threads 4 to 7 open 62. Failures are counted too, because the
      // wait below ends when opened and failed together reach the count; a failure left out would
      // hold every thread until the 40 s mark.
      for (int i = t; i < count; i += kThreads) {
        const auto begun = Clock::now();
        try {
          held.push_back(std::make_unique<TlsConn>(lab.port, 20s));
          mine.push_back(ms_since(begun));
          ++opened;
        } catch (const std::exception&) {
          ++failed;
        }
      }
      // All open at once before any is used.
      while (opened + failed < count && Clock::now() - start < 40s) std::this_thread::sleep_for(5ms);
      std::vector<double> asked;
      // A thread asks on its connections one after the other, so the last one held sits idle until
      // those before it are done; the lab's header deadline has to be long enough for that.
      for (auto& conn : held) {
        const auto begun = Clock::now();
        conn->send("GET /v1/auth/authz-keys HTTP/1.1\r\nHost: api.lab.localhost\r\nConnection: close\r\n\r\n");
        // The marker is text the answer does not contain, so the read goes on until the lab
        // closes, as the request asks, or 20 s pass. The time recorded therefore covers the whole
        // answer and the close.
        const auto text = conn->read_until("\x01 never sent", 20s);
        if (text.rfind("HTTP/1.1 200 ", 0) == 0) ++answered;
        asked.push_back(ms_since(begun));
      }
      std::lock_guard lock(mutex);
      handshakes.insert(handshakes.end(), mine.begin(), mine.end());
      requests.insert(requests.end(), asked.begin(), asked.end());
    });
  }
  for (auto& c : clients) c.join();
  const double seconds = ms_since(start) / 1000;
  report.figure("connections open at once", opened, "");
  report.figure("connections answered", answered, "");
  report.figure("connection TLS handshake p50", percentile(handshakes, 50), "ms");
  report.figure("connection TLS handshake p99", percentile(handshakes, 99), "ms");
  report.figure("request on an open connection p50", percentile(requests, 50), "ms");
  report.figure("request on an open connection p99", percentile(requests, 99), "ms");
  report.figure("connections phase", seconds, "s");
  report.check(opened == count && answered == count, "every connection was accepted and answered");
  report.check(seconds < 60, "the connections phase ended within 60 s");
}

void slow_and_oversized(const Lab& lab, Report& report) {
  struct Case {
    const char* name;
    std::string sent;
    bool trickle;         // then a header byte every 200 ms
    const char* status;   // the answer expected; null: none, the connection ends
    double within_ms;     // from the first byte sent to the end of the connection
  };
  const std::string big_header = "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
  // Slack beyond a deadline: the lab's timers and this machine's load.
  const double slack = 2000, header = kDeadlines.header_s * 1000.0, body = kDeadlines.body_s * 1000.0;
  // With the deadlines in kDeadlines, the first two cases may last 30000 + 2000 = 32000 ms and the
  // half body 5000 + 2000 = 7000 ms, while the refusals have only the 2000 ms of slack. The chunk
  // size 11170 is hexadecimal for 70000, the same size as the body announced in the case before
  // it.
  const Case cases[] = {
      {"a request that never comes", "", false, nullptr, header + slack},
      {"a header a byte every 200 ms", "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ", true, nullptr, header + slack},
      {"half a body", "POST /v1/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{\"e", false,
       nullptr, body + slack},
      {"a header of 20 KB", big_header, false, "431", slack},
      {"a body of 70 KB announced", "POST /v1/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 70000\r\n\r\n",
       false, "413", slack},
      {"a chunk over the limit",
       "POST /v1/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\nab", false, "413",
       slack},
      {"not HTTP", "HELLO\x01 THERE\r\n\r\n", false, "400", slack},
  };
  std::vector<std::future<std::pair<std::string, double>>> runs;
  for (const auto& c : cases) {
    // The async policy is needed for the cases to overlap; a deferred task would start only at its
    // get(). The tasks hold references into cases, which is declared before runs: the futures are
    // destroyed first and wait for their tasks, even if an exception leaves this function.
    runs.push_back(std::async(std::launch::async, [&lab, &c] {
      TlsConn conn(lab.port, 10s);
      const auto start = Clock::now();
      conn.send(c.sent);
      std::string got;
      // 30 + 10 = 40 s, beyond the longest time a case may last, so a lab that never closes ends
      // in a failed check and not in an endless loop.
      const auto limit = std::chrono::seconds(kDeadlines.header_s + 10);
      while (Clock::now() - start < limit) {
        // For the trickling case this 200 ms read is also the pause between two bytes; the others
        // wait here for the end of an answer's header.
        got += conn.read_until("\r\n\r\n", c.trickle ? std::chrono::milliseconds(200) : limit);
        if (conn.closed_within(c.trickle ? std::chrono::milliseconds(1) : limit)) break;
        if (c.trickle) conn.send("a");
      }
      // Twelve characters hold exactly the protocol and the status, as in "HTTP/1.1 431".
      return std::pair{got.substr(0, 12), ms_since(start)};
    }));
  }
  // A plain request while they are all held.
  std::this_thread::sleep_for(500ms);
  // The half second lets the held requests get going first, so this one measures the lab while it
  // is busy with them.
  const auto meanwhile = https(lab.port, "GET", "/v1/auth/authz-keys");
  const double tcp_ms = silent_tcp_lasts_ms(lab.port);
  int refused = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto [head, ms] = runs[i].get();
    const auto& c = cases[i];
    report.figure(std::string(c.name) + (c.status ? ": " + std::string(c.status) + ", closed after" : ": closed after"),
                  ms, "ms");
    // A refusal must begin with its status; a case with a null status must end without a single
    // byte, so a late error answer fails it too.
    const bool answered = c.status ? head.rfind(std::string("HTTP/1.1 ") + c.status, 0) == 0 : head.empty();
    report.check(answered && ms <= c.within_ms, std::string(c.name) + (c.status ? " is refused and closed" : " is closed at its deadline"));
    refused += c.status && answered;
  }
  report.figure("a TLS handshake never started: closed after", tcp_ms, "ms");
  report.check(tcp_ms > 0 && tcp_ms <= kDeadlines.handshake_s * 1000.0 + 2000,
               "a TLS handshake never started is closed at its deadline");
  report.figure("refusals of bad requests (4xx, then closed)", refused, "");
  report.figure("a plain request meanwhile", meanwhile.ms, "ms");
  report.check(meanwhile.status == 200 && meanwhile.ms < 2000, "a plain request is answered meanwhile within 2 s");
}

void malformed_frames(const Lab& lab, Report& report) {
  int right = 0;
  std::string wrong;
  const auto start = Clock::now();
  // The qualified name picks the list of cases; unqualified, the name would mean this function.
  for (const auto& c : lab::malformed_frames()) {
    TlsConn conn(lab.port, 10s);
    conn.send(agent_upgrade_request("NQkLIQNIXUT7uVn3LnL2FA"));
    std::string bytes = conn.read_until("\r\n\r\n", 5s);
    for (const auto& f : c.frames) conn.send(encode(f));
    bytes += conn.read_until("\x01 never sent", 5s);
    // The 101 proves that the upgrade took place, so a plain HTTP refusal cannot pass for a close.
    // The upgrade answer and what follows are kept in one string because a read may bring bytes of
    // both.
    if (bytes.find(" 101 ") != std::string::npos && close_code(bytes) == c.code) {
      ++right;
    } else {
      wrong += std::string(wrong.empty() ? "" : ", ") + c.name;
    }
  }
  report.figure("malformed WebSocket frames closed with their code", right, "");
  report.figure("malformed frames phase", ms_since(start), "ms");
  report.check(wrong.empty(), "every malformed frame got its close code" + (wrong.empty() ? "" : " (not: " + wrong + ")"));
}

}  // namespace lab::load
