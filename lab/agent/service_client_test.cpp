// The key-list request never holds the agent's one thread: a service that
// takes the connection and then says nothing is given up on at the deadline,
// while everything else on that thread goes on.
#include "service_client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace agent {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(KeyListFetch, GivesUpByItsDeadlineWithoutHoldingTheThread) {
  const struct {
    const char* name;
    bool listening;  // accepts and stays silent; otherwise nothing listens
    Clock::duration at_least;
  } cases[] = {
      {"a silent service", true, 300ms},
      {"no service", false, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket held(io);
    ServiceOptions service;
    service.port = acceptor.local_endpoint().port();
    service.spki = "pinned";
    if (c.listening)
      acceptor.async_accept(held, [](boost::system::error_code) {});
    else
      acceptor.close();

    const auto start = Clock::now();
    std::optional<Clock::duration> answered, ticked;
    bool envelope = true;
    fetch_key_list(io, service, 300ms, [&](std::optional<lab::Bytes> e) {
      answered = Clock::now() - start;
      envelope = e.has_value();
    });
    asio::steady_timer tick(io, 50ms);
    tick.async_wait([&](boost::system::error_code) { ticked = Clock::now() - start; });
    io.run_for(5s);

    ASSERT_TRUE(answered);
    EXPECT_FALSE(envelope);
    EXPECT_GE(*answered, c.at_least);
    EXPECT_LT(*answered, 2s);
    ASSERT_TRUE(ticked);  // the thread served others meanwhile
    if (c.listening) EXPECT_LT(*ticked, *answered);
  }
}

}  // namespace
}  // namespace agent
