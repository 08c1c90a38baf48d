#include "startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <stdexcept>

namespace vorna {
namespace {

AppContext good_context() { return AppContext{}; }

TEST(Startup, ExitCodesAndMessages) {
  // Reports failure without calling the body, as a real runner does when thread creation fails.
  const ThreadRunner no_thread = [](std::size_t, const std::function<void()>&) { return false; };
  const struct {
    const char* name;
    ContextFactory factory;
    AppRunner runner;
    ThreadRunner thread;
    int code;
    // Compared in full, so a successful run must also write nothing to the error stream.
    std::string err;
  } cases[] = {
      {"window closed", good_context, [](const AppContext&) { return std::optional<std::string>(); },
       run_on_sized_thread, 0, ""},
      {"context throws", [] () -> AppContext { throw std::runtime_error("table broken"); },
       [](const AppContext&) { return std::optional<std::string>(); }, run_on_sized_thread, 101,
       "VORNA DESK: the generated application context panicked during creation: table broken\n"},
      {"no thread", good_context, [](const AppContext&) { return std::optional<std::string>(); },
       no_thread, 101, "unable to create thread with 8MiB stack\n"},
      {"window fails", good_context,
       [](const AppContext&) { return std::optional<std::string>("no browser"); }, run_on_sized_thread,
       1, "VORNA DESK: não foi possível abrir a janela: no browser\n"},
      {"window throws while running", good_context,
       [](const AppContext&) -> std::optional<std::string> { throw std::runtime_error("bad event"); },
       run_on_sized_thread, 1, "VORNA DESK: não foi possível abrir a janela: bad event\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(start(c.factory, c.runner, err, c.thread), c.code) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
  }
}

// The runner copies the flag at the moment it is called; had the window started before the factory
// ran, the copy would be false.
TEST(Startup, WindowRunsOnlyAfterTheContextThreadJoined) {
  bool context_done = false;
  bool runner_saw_context = false;
  std::ostringstream err;
  start([&] { context_done = true; return AppContext{}; },
        [&](const AppContext&) { runner_saw_context = context_done; return std::optional<std::string>(); },
        err);
  EXPECT_TRUE(runner_saw_context);
}

TEST(Startup, ContextThreadHasAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto main_thread = pthread_self();
  ASSERT_TRUE(run_on_sized_thread(kContextStackBytes, [&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, not those requested, so the test sees the stack
    // size actually in force. The call is a non-portable extension and fills an attribute object
    // that must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Shows that the body did not simply run on the caller's thread; gtest's own thread is the one
    // recorded above.
    other_thread = !pthread_equal(pthread_self(), main_thread);
  }));
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_TRUE(other_thread);
}

}  // namespace
}  // namespace vorna
