/*
 * Checks the parts of the browser backend one by one, with no browser running. URL routing, wait
 * statuses, window geometry, launch arguments and the close grace are compared with expected
 * values, and the message pipe is driven through two ordinary pipes whose far ends the test holds.
 * Wait statuses and time points are made up by the tests, so the results do not depend on how a
 * real process ends or on the wall clock.
 */
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "devtools_pipe.h"
#include "launch_args.h"
#include "browser_process.h"
#include "close_grace.h"
#include "origin_url.h"
#include "window_bounds.h"

namespace vorna::chromium {
namespace {

// The served path keeps its percent escapes but loses query and fragment, so
// /assets/a%2Fb.js?v=1#x gives /assets/a%2Fb.js. The application host with another scheme, port,
// user info (even empty) or a trailing dot fails, and so do its subdomains. A host that merely
// contains the name passes, as does a URL that holds it only in the query or before an @.
TEST(OriginUrl, Decision) {
  const AppOrigin origin = parse_app_origin("http://vorna-desk.localhost");
  const struct {
    const char* url;
    Route route;
    const char* path;
  } cases[] = {
      {"http://vorna-desk.localhost/", Route::kServe, "/"},
      {"http://vorna-desk.localhost", Route::kServe, "/"},
      {"http://vorna-desk.localhost/assets/a%2Fb.js?v=1#x", Route::kServe, "/assets/a%2Fb.js"},
      {"http://vorna-desk.localhost?x", Route::kServe, "/"},
      {"http://vorna-desk.localhost:80/sessoes", Route::kServe, "/sessoes"},
      {"http://VORNA-DESK.localhost/", Route::kServe, "/"},
      {"HTTP://vorna-desk.LOCALHOST/", Route::kServe, "/"},
      {"http://vorna-desk.localhost./", Route::kFail, ""},
      {"http://u@vorna-desk.localhost/", Route::kFail, ""},
      {"http://u:p@vorna-desk.localhost/", Route::kFail, ""},
      {"http://@vorna-desk.localhost/", Route::kFail, ""},
      {"http://vorna-desk.localhost:8080/", Route::kFail, ""},
      {"http://vorna-desk.localhost:/", Route::kServe, "/"},  // an empty port is the default one
      {"https://vorna-desk.localhost/", Route::kFail, ""},
      {"ws://vorna-desk.localhost/", Route::kFail, ""},
      {"wss://vorna-desk.localhost/", Route::kFail, ""},
      {"http://vorna%2Ddesk.localhost/", Route::kFail, ""},
      {"http://vorna-desk.localhost.evil.test/", Route::kPass, ""},
      {"http://x.vorna-desk.localhost/", Route::kFail, ""},
      {"http://a.b.VORNA-DESK.localhost./", Route::kFail, ""},
      {"http://xvorna-desk.localhost/", Route::kPass, ""},
      {"http://other.localhost/", Route::kPass, ""},
      {"http://evil.test/?u=http://vorna-desk.localhost/", Route::kPass, ""},
      {"http://vorna-desk.localhost@evil.test/", Route::kPass, ""},
      {"data:text/html,vorna-desk.localhost", Route::kPass, ""},
  };
  for (const auto& c : cases) {
    const auto d = decide(c.url, origin);
    EXPECT_EQ(d.route, c.route) << c.url;
    EXPECT_EQ(d.path, c.path) << c.url;
  }
}

TEST(BrowserEnd, FromWaitStatus) {
  EXPECT_EQ(browser_end_failure(0), std::nullopt);
  // Statuses are built by hand in the Linux layout: the exit code sits in the second byte, the
  // signal in the low seven bits, and 0x80 marks a core dump. So 3 << 8 is 768, which reads back
  // as exit code 3, and 11 | 0x80 is 139, whose low seven bits are 11 again.
  EXPECT_EQ(browser_end_failure(3 << 8), "the browser exited with code 3");
  EXPECT_EQ(browser_end_failure(SIGKILL), "the browser was ended by signal 9 (SIGKILL)");
  EXPECT_EQ(browser_end_failure(SIGSEGV | 0x80), "the browser was ended by signal 11 (SIGSEGV)");  // core dumped
  EXPECT_EQ(browser_end_failure(-1), "the browser's end could not be observed");
}

TEST(WindowBounds, CentredAndMinimum) {
  const Frame frame{0, 30};
  // The frame adds 30 to the height, so the outer window is 1280 by 830: x is (1920 - 1280) / 2 =
  // 320 and y is (1080 - 830) / 2 = 125.
  EXPECT_EQ(centred({0, 0, 1920, 1080}, 1280, 800, frame), (Bounds{320, 125, 1280, 830}));
  // A window larger than the area starts at the area's corner; plain centring would give x = 100 -
  // 140 = -40.
  EXPECT_EQ(centred({100, 0, 1000, 700}, 1280, 800, frame), (Bounds{100, 0, 1280, 830}));
  // The minimum applies to the content, so the outer height must reach 600 + 30 = 630. Each axis
  // is raised by itself and the position stays.
  EXPECT_EQ(enforce_minimum({5, 6, 800, 500}, 960, 600, frame), (Bounds{5, 6, 960, 630}));
  EXPECT_EQ(enforce_minimum({5, 6, 1200, 500}, 960, 600, frame), (Bounds{5, 6, 1200, 630}));
  // Exactly at the minimum there is nothing to change, which is told apart from new bounds by
  // std::nullopt.
  EXPECT_EQ(enforce_minimum({5, 6, 960, 630}, 960, 600, frame), std::nullopt);
}

TEST(LaunchArgs, StartsBlankAndDropsTheSandboxOnlyAsRoot) {
  WindowRecord record;
  record.profile_dir = "/p";
  const auto user = launch_args(record, false);
  const auto root = launch_args(record, true);
  // Compares whole arguments, so a flag with a different value does not count as present.
  const auto has = [](const std::vector<std::string>& a, const char* flag) {
    return std::find(a.begin(), a.end(), flag) != a.end();
  };
  EXPECT_TRUE(has(user, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(user, "--user-data-dir=/p"));
  EXPECT_TRUE(has(user, "--window-size=1280,800"));
  EXPECT_TRUE(has(user, "--app=data:text/html,"));  // nothing loads before interception is on
  EXPECT_FALSE(has(user, "--no-sandbox"));
  EXPECT_TRUE(has(root, "--no-sandbox"));
  // The application host resolves to nothing: only the interception answers it.
  EXPECT_TRUE(has(user, "--host-resolver-rules=MAP vorna-desk.localhost ~NOTFOUND, MAP vorna-desk.localhost. ~NOTFOUND, "
                       "MAP *.vorna-desk.localhost ~NOTFOUND, MAP *.vorna-desk.localhost. ~NOTFOUND"));
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_FALSE(std::any_of(user.begin(), user.end(),
                           [](const std::string& a) { return a.rfind("--app=http", 0) == 0; }));
}

// The browser closes a moment after the last window went: once, when the grace
// is over, never while a window opened since; the loop sleeps no longer than
// the grace has left, so the close is never later than the grace.
TEST(CloseGrace, ClosesOnceTheGraceIsOverUnlessAWindowOpened) {
  using std::chrono::microseconds, std::chrono::milliseconds;
  const CloseGrace::Clock::time_point t0{};
  constexpr milliseconds interval{250};
  // With the 1000 ms grace, a window gone at 0 is due at 1'000'000 µs. At 900'000 that leaves 100
  // ms; at 999'500 the remaining 500 µs round up to 1 ms. A window gone again at 800'000 is due at
  // 1'800'000, so at 1'000'000 there are 800 ms left, capped to the 250 ms interval.
  const struct {
    const char* name;
    std::vector<std::pair<bool, long>> events;  // at µs: the last window gone (true) or a window opened
    long at;                                    // µs
    long wait;                                  // ms
    bool expires;
  } cases[] = {
      {"nothing pending", {}, 5'000'000, 250, false},
      {"a window opened, none gone", {{false, 0}}, 5'000'000, 250, false},
      {"just gone", {{true, 0}}, 0, 250, false},
      {"late in the grace", {{true, 0}}, 900'000, 100, false},
      {"a fraction of a millisecond left is one", {{true, 0}}, 999'500, 1, false},
      {"over", {{true, 0}}, 1'000'000, 0, true},
      {"long over", {{true, 0}}, 3'000'000, 0, true},
      {"a window opened in the grace", {{true, 0}, {false, 500'000}}, 1'000'000, 250, false},
      {"gone again: a grace of its own",
       {{true, 0}, {false, 500'000}, {true, 800'000}},
       1'000'000,
       250,
       false},
      {"gone again, over", {{true, 0}, {false, 500'000}, {true, 800'000}}, 1'800'000, 0, true},
  };
  for (const auto& c : cases) {
    CloseGrace grace;
    for (const auto& [gone, at] : c.events) {
      if (gone)
        grace.last_window_gone(t0 + microseconds(at));
      else
        grace.window_opened();
    }
    const auto now = t0 + microseconds(c.at);
    // The wait is asked for first, because expire() clears the deadline once it is reached.
    EXPECT_EQ(grace.wait(now, interval), milliseconds(c.wait)) << c.name;
    EXPECT_EQ(grace.expire(now), c.expires) << c.name;
    // Once expired, nothing is pending: the loop goes back to its own pace instead of spinning.
    EXPECT_FALSE(grace.expire(now)) << c.name;
    EXPECT_EQ(grace.wait(now, interval), c.expires ? interval : milliseconds(c.wait)) << c.name;
  }
  // Sleeping as long as it says, the loop closes the browser when the grace is
  // over, whether it wakes more often than that or less.
  for (const milliseconds pace : {milliseconds(250), milliseconds(300), milliseconds(5000)}) {
    CloseGrace grace;
    auto now = t0 + microseconds(123);
    grace.last_window_gone(now);
    while (!grace.expire(now)) now += grace.wait(now, pace);
    // At a pace of 300 ms the sleeps are 300, 300, 300 and 100; at 5000 ms there is a single one
    // of 1000. Both end exactly on the deadline, and the 123 µs start shows that it counts from
    // when the window went.
    EXPECT_EQ(now - t0, microseconds(123) + kCloseGrace) << pace.count();
  }
}

// Messages split across reads and several in one read all arrive whole, each
// answer reaches its own caller, and events go to the event handler.
TEST(DevToolsPipe, FramingAndDispatch) {
  int to_browser[2], from_browser[2];
  ASSERT_EQ(pipe(to_browser), 0);
  ASSERT_EQ(pipe(from_browser), 0);
  std::vector<std::string> events;
  DevToolsPipe devtools(to_browser[1], from_browser[0],
                        [&](const Json& m) { events.push_back(m["method"].get<std::string>()); });
  std::vector<long> replies;
  ASSERT_TRUE(devtools.send("A.one", Json::object(), "", [&](const Json& m) { replies.push_back(m["result"]["v"]); }));
  ASSERT_TRUE(devtools.send("A.two", Json::object(), "s1", [&](const Json& m) { replies.push_back(m["result"]["v"]); }));

  char sent[256] = {};
  // send() has written both commands in full by now, so one read finds them together.
  const auto n = read(to_browser[0], sent, sizeof sent);
  const std::string wire(sent, static_cast<std::size_t>(n));
  EXPECT_EQ(std::count(wire.begin(), wire.end(), '\0'), 2);
  EXPECT_NE(wire.find(R"("sessionId":"s1")"), std::string::npos);

  // Ids are given out from 1 in sending order, so this answers A.two before A.one. The last
  // message is cut in the middle of its "result" key and has no NUL yet.
  const std::string answer = std::string(R"({"id":2,"result":{"v":20}})") + '\0' + R"({"method":"E.x","params":{}})" +
                             '\0' + R"({"id":1,"res)";
  ASSERT_EQ(write(from_browser[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  ASSERT_TRUE(devtools.pump(1000));
  EXPECT_EQ(replies, (std::vector<long>{20}));
  // Completes the answer to id 1, then adds a message that does not parse, which must be dropped
  // without closing the pipe.
  const std::string rest = std::string(R"(ult":{"v":10}})") + '\0' + "not json" + '\0';
  ASSERT_EQ(write(from_browser[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ASSERT_TRUE(devtools.pump(1000));
  EXPECT_EQ(replies, (std::vector<long>{20, 10}));
  EXPECT_EQ(events, (std::vector<std::string>{"E.x"}));

  // This is the only write end, so closing it makes the next read return 0.
  close(from_browser[1]);
  EXPECT_FALSE(devtools.pump(1000));  // the browser went away
  close(to_browser[0]);
  close(to_browser[1]);
  close(from_browser[0]);
}

}  // namespace
}  // namespace vorna::chromium
