// The server through real sockets: deadlines, answers to bad requests, the
// connection bound, a fixed thread count, running out of descriptors.
#include "server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include "socket_client.h"
#include "tls.h"
#include "ws_client.h"

namespace lab {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Distinct deadlines, so a phase bounded by the wrong one shows.
ServerOptions short_deadlines() {
  ServerOptions o;
  o.handshake_timeout = 1000ms;
  o.header_timeout = 1000ms;
  o.body_timeout = 2000ms;
  o.idle_timeout = 2000ms;
  return o;
}

Handler answer_done() {
  return sync_handler([](const Request& req) {
    Response res{http::status::ok, req.version()};
    res.body() = "done.";
    return res;
  });
}

// Sends every message back as it came; the text "close N" closes with code N,
// "burst N" sends N frames of 64 KiB at once, "throw" fails.
class Echo : public WsEndpoint {
 public:
  void on_open(std::shared_ptr<WsLink> link) override {
    link_ = std::move(link);
    link_->authenticated();  // no handshake of its own
  }
  void on_message(std::string data, bool binary) override {
    if (data.rfind("close ", 0) == 0)
      return link_->close(static_cast<std::uint16_t>(std::stoi(data.substr(6))));
    if (data == "throw") throw std::runtime_error("what the peer sent");
    if (data.rfind("burst ", 0) == 0) {
      for (int i = std::stoi(data.substr(6)); i > 0; --i) link_->send(std::string(65536, 'b'));
      return;
    }
    link_->send(std::move(data), binary);
  }
  void on_close(std::uint16_t) override { link_.reset(); }

 private:
  std::shared_ptr<WsLink> link_;
};

// Upgrades at /echo selecting the subprotocol offered; refuses every other path.
UpgradeHandler echo_upgrade() {
  return [](const Request& req) {
    if (req.target() != "/echo")
      return Upgrade{nullptr, {}, problem(req, http::status::not_found, "nao_encontrado", "")};
    return Upgrade{std::make_shared<Echo>(), std::string(req[http::field::sec_websocket_protocol]), {}};
  };
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Waits (a bounded while) until `ready` holds.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!state.empty()) std::filesystem::remove_all(state);
  }
  boost::asio::ssl::context& tls() {
    state = std::filesystem::temp_directory_path() / ("vorna-server-" + std::to_string(::getpid()));
    configure_tls(tls_, ensure_certificate(state));
    return tls_;
  }
  std::filesystem::path state;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
};

TEST_F(ServerTest, IdleAndSlowConnectionsAreClosedAtTheirDeadline) {
  const ServerOptions options = short_deadlines();
  Server server(options);
  const auto plain = server.listen(0, nullptr, answer_done());
  const auto secure = server.listen(0, &tls(), answer_done());
  server.start();
  const struct {
    const char* name;
    bool tls;
    std::string sent;
    bool trickle;   // then one more header byte every 100 ms
    bool answered;  // the deadline runs from the answer on
    milliseconds deadline;
  } cases[] = {
      {"TLS handshake never finished", true, "", false, false, options.handshake_timeout},
      {"no request at all", false, "", false, false, options.header_timeout},
      {"a header that stops", false, "GET / HTTP/1.1\r\nHost: t\r\n", false, false, options.header_timeout},
      {"a header a byte at a time", false, "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ", true, false,
       options.header_timeout},
      {"half a body", false, "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789", false,
       false, options.body_timeout},
      {"kept alive after an answer", false, "GET / HTTP/1.1\r\nHost: t\r\n\r\n", false, true,
       options.idle_timeout},
  };
  std::vector<std::future<milliseconds>> closed;
  for (const auto& c : cases) {
    closed.push_back(std::async(std::launch::async, [&c, port = c.tls ? secure : plain] {
      SocketClient client(port);
      client.send(c.sent);
      if (c.answered) {
        EXPECT_NE(client.read_until("done.", 3s).find("done."), std::string::npos) << c.name;
      }
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < 6s) {
        if (client.closed_within(c.trickle ? 100ms : 6s)) break;
        if (c.trickle) client.send("a");
      }
      return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }));
  }
  for (std::size_t i = 0; i < closed.size(); ++i) {
    const auto after = closed[i].get();
    EXPECT_GE(after, cases[i].deadline - 200ms) << cases[i].name;
    EXPECT_LE(after, cases[i].deadline + 1500ms) << cases[i].name;
  }
}

TEST_F(ServerTest, BadRequestsAreAnsweredThenClosed) {
  Server server(short_deadlines());
  const auto port = server.listen(0, nullptr, answer_done());
  server.start();
  const struct {
    const char* name;
    std::string sent;
    const char* status_line;
  } cases[] = {
      {"oversized header", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"not HTTP", "HELLO\x01 THERE\r\n\r\n", "HTTP/1.1 400 "},
      {"a space in a field name", "GET / HTTP/1.1\r\nHost: t\r\nBad Field: x\r\n\r\n", "HTTP/1.1 400 "},
      {"a length that is no number", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: ten\r\n\r\n",
       "HTTP/1.1 400 "},
      {"a body over the limit", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 70000\r\n\r\n",
       "HTTP/1.1 413 "},
      {"a chunk over the limit",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\nab", "HTTP/1.1 413 "},
  };
  for (const auto& c : cases) {
    SocketClient client(port);
    client.send(c.sent);
    const auto answer = client.read_until("\r\n\r\n", 3s);
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.name << ": " << answer.substr(0, 40);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_TRUE(client.closed_within(3s)) << c.name;
  }
}

TEST_F(ServerTest, IdleConnectionsDoNotAddThreads) {
  Server server(ServerOptions{});
  const auto port = server.listen(0, nullptr, answer_done());
  server.start();
  const auto before = thread_count();
  std::vector<std::unique_ptr<SocketClient>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<SocketClient>(port));
  ASSERT_TRUE(eventually([&] { return server.stats().open == 200; }))
      << server.stats().open << " " << server.stats().accepted;
  EXPECT_EQ(thread_count(), before);
  SocketClient client(port);
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(client.read_until("done.", 3s).find("done."), std::string::npos);  // still served
}

TEST_F(ServerTest, ConnectionsBeyondTheBoundWaitForAFreeSlot) {
  ServerOptions options;
  options.max_connections = 3;
  Server server(options);
  const auto port = server.listen(0, nullptr, answer_done());
  server.start();
  std::vector<std::unique_ptr<SocketClient>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<SocketClient>(port));
  ASSERT_TRUE(eventually([&] { return server.stats().open == 3; }));
  SocketClient waiting(port);
  waiting.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(waiting.read_until("done.", 500ms), "");
  EXPECT_EQ(server.stats().open, 3u);
  idle.pop_back();
  EXPECT_NE(waiting.read_until("done.", 3s).find("done."), std::string::npos);
}

// With no descriptor left, accept fails and the connection stays queued: the
// listener must wait between attempts instead of spinning, and recover.
TEST_F(ServerTest, RunningOutOfDescriptorsNeitherSpinsNorStopsTheListener) {
  Server server(ServerOptions{});
  const auto port = server.listen(0, nullptr, answer_done());
  server.start();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  ::close(filler.back());  // one left: the client's own socket
  filler.pop_back();
  SocketClient client(port);
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  std::this_thread::sleep_for(1000ms);
  const auto failures = server.stats().accept_failures;
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 10u);  // backing off, not thousands of attempts
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_NE(client.read_until("done.", 3s).find("done."), std::string::npos);
}

TEST_F(ServerTest, WebSocketUpgradesAreHandedOverOnTheSameConnection) {
  Server server(short_deadlines());
  const auto secure = server.listen(0, &tls(), answer_done(), echo_upgrade());
  const auto plain = server.listen(0, nullptr, answer_done(), echo_upgrade());
  server.start();
  for (const bool over_tls : {true, false}) {
    const auto port = over_tls ? secure : plain;
    WsClient ws(port, "/echo", over_tls, "vorna-desk.f5.v1");
    EXPECT_EQ(ws.subprotocol(), "vorna-desk.f5.v1");
    ws.send(R"({"type":"hello"})");
    EXPECT_EQ(ws.read(), R"({"type":"hello"})");
    EXPECT_FALSE(ws.last_binary());
    ws.send("\x01\x02", true);
    EXPECT_EQ(ws.read(), "\x01\x02");
    EXPECT_TRUE(ws.last_binary());
    const std::string big(270'000, 'x');  // far beyond one read of the stream
    ws.send(big);
    EXPECT_EQ(ws.read(), big);
    ws.send("close 4001");
    EXPECT_EQ(ws.closed(), 4001);
    EXPECT_THROW(WsClient(port, "/other", over_tls), std::runtime_error);
  }
  const struct {
    const char* request;
    const char* status_line;
  } plain_cases[] = {
      {"GET /other HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 404 "},
      {"GET /echo HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 200 "},  // no upgrade: the handler's
  };
  for (const auto& c : plain_cases) {
    SocketClient client(plain);
    client.send(c.request);
    EXPECT_EQ(client.read_until("\r\n\r\n", 3s).rfind(c.status_line, 0), 0u) << c.request;
  }
}

// A peer that goes while frames are still being written to it takes them with it, once.
TEST_F(ServerTest, AWebSocketThatEndsMidWriteLeavesTheServerRunning) {
  Server server(ServerOptions{});
  const auto port = server.listen(0, nullptr, answer_done(), echo_upgrade());
  server.start();
  for (int i = 0; i < 30; ++i) {
    WsClient ws(port, "/echo");
    ws.send("burst 40");
    EXPECT_EQ(ws.read()->size(), 65536u);
  }  // each cut with frames still queued
  WsClient ws(port, "/echo");
  ws.send("still here");
  EXPECT_EQ(ws.read(), "still here");
}

// A peer that does not read what it is sent is closed with 1008 once the
// frames waiting for it pass the bound, instead of piling up.
TEST_F(ServerTest, AWebSocketPeerThatFallsBehindIsClosed) {
  ServerOptions options;
  options.write_queue_limit = 256 * 1024;
  Server server(options);
  const auto port = server.listen(0, nullptr, answer_done(), echo_upgrade());
  server.start();
  WsClient ws(port, "/echo");
  ws.send("burst 40");  // 2.5 MiB at once
  int got = 0;
  while (ws.read(1000ms)) ++got;
  EXPECT_LE(got, 4);
  EXPECT_EQ(ws.closed(), 1008);
  WsClient within(port, "/echo");
  within.send("burst 4");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(within.read()->size(), 65536u);
  EXPECT_EQ(within.closed(300ms), std::nullopt);
}

// A handler that fails closes its connection with 1011; the lab goes on.
TEST_F(ServerTest, AFailingWebSocketHandlerClosesItsConnectionOnly) {
  Server server(ServerOptions{});
  const auto port = server.listen(0, nullptr, answer_done(), echo_upgrade());
  server.start();
  WsClient failing(port, "/echo");
  failing.send("throw");
  EXPECT_EQ(failing.closed(), 1011);
  WsClient next(port, "/echo");
  next.send("still here");
  EXPECT_EQ(next.read(), "still here");
}

TEST_F(ServerTest, WebSocketsKeepTheirDeadlinesAndTheirSlots) {
  ServerOptions options = short_deadlines();
  options.max_connections = 2;
  options.message_limit = 1000;
  Server server(options);
  const auto port = server.listen(0, nullptr, answer_done(), echo_upgrade());
  server.start();
  // A peer that never answers the server's pings is closed at the idle deadline.
  SocketClient silent(port);
  silent.send(
      "GET /echo HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  ASSERT_NE(silent.read_until("\r\n\r\n", 3s).find("101 Switching Protocols"), std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  // Meanwhile the bound counts both WebSocket connections.
  WsClient live(port, "/echo");
  ASSERT_TRUE(eventually([&] { return server.stats().open == 2; }));
  SocketClient waiting(port);
  waiting.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(waiting.read_until("done.", 500ms), "");
  // A live peer answers the pings (while it reads) and stays past the idle deadline.
  auto silent_closed = std::async(std::launch::async, [&] { return silent.closed_within(4s); });
  while (silent_closed.wait_for(0ms) != std::future_status::ready) EXPECT_EQ(live.read(50ms), std::nullopt);
  EXPECT_TRUE(silent_closed.get());
  const auto after = std::chrono::steady_clock::now() - start;
  EXPECT_GE(after, options.idle_timeout - 300ms);
  EXPECT_LE(after, options.idle_timeout + 1500ms);
  EXPECT_NE(waiting.read_until("done.", 3s).find("done."), std::string::npos);  // the freed slot
  live.send("still here");
  EXPECT_EQ(live.read(), "still here");
  // A message over the limit ends the connection (1009: too big).
  live.send(std::string(1001, 'x'));
  EXPECT_EQ(live.closed(), 1009);
}

}  // namespace
}  // namespace lab
