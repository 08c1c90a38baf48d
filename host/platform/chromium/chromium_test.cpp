#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "devtools_pipe.h"
#include "launch_args.h"
#include "browser_process.h"
#include "origin_url.h"
#include "window_bounds.h"

namespace vorna::chromium {
namespace {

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
  EXPECT_EQ(browser_end_failure(3 << 8), "the browser exited with code 3");
  EXPECT_EQ(browser_end_failure(SIGKILL), "the browser was ended by signal 9 (SIGKILL)");
  EXPECT_EQ(browser_end_failure(SIGSEGV | 0x80), "the browser was ended by signal 11 (SIGSEGV)");  // core dumped
  EXPECT_EQ(browser_end_failure(-1), "the browser's end could not be observed");
}

TEST(WindowBounds, CentredAndMinimum) {
  const Frame frame{0, 30};
  EXPECT_EQ(centred({0, 0, 1920, 1080}, 1280, 800, frame), (Bounds{320, 125, 1280, 830}));
  EXPECT_EQ(centred({100, 0, 1000, 700}, 1280, 800, frame), (Bounds{100, 0, 1280, 830}));
  EXPECT_EQ(enforce_minimum({5, 6, 800, 500}, 960, 600, frame), (Bounds{5, 6, 960, 630}));
  EXPECT_EQ(enforce_minimum({5, 6, 1200, 500}, 960, 600, frame), (Bounds{5, 6, 1200, 630}));
  EXPECT_EQ(enforce_minimum({5, 6, 960, 630}, 960, 600, frame), std::nullopt);
}

TEST(LaunchArgs, StartsBlankAndDropsTheSandboxOnlyAsRoot) {
  WindowRecord record;
  record.profile_dir = "/p";
  const auto user = launch_args(record, false);
  const auto root = launch_args(record, true);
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
  EXPECT_FALSE(std::any_of(user.begin(), user.end(),
                           [](const std::string& a) { return a.rfind("--app=http", 0) == 0; }));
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
  const auto n = read(to_browser[0], sent, sizeof sent);
  const std::string wire(sent, static_cast<std::size_t>(n));
  EXPECT_EQ(std::count(wire.begin(), wire.end(), '\0'), 2);
  EXPECT_NE(wire.find(R"("sessionId":"s1")"), std::string::npos);

  const std::string answer = std::string(R"({"id":2,"result":{"v":20}})") + '\0' + R"({"method":"E.x","params":{}})" +
                             '\0' + R"({"id":1,"res)";
  ASSERT_EQ(write(from_browser[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  ASSERT_TRUE(devtools.pump(1000));
  EXPECT_EQ(replies, (std::vector<long>{20}));
  const std::string rest = std::string(R"(ult":{"v":10}})") + '\0' + "not json" + '\0';
  ASSERT_EQ(write(from_browser[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ASSERT_TRUE(devtools.pump(1000));
  EXPECT_EQ(replies, (std::vector<long>{20, 10}));
  EXPECT_EQ(events, (std::vector<std::string>{"E.x"}));

  close(from_browser[1]);
  EXPECT_FALSE(devtools.pump(1000));  // the browser went away
  close(to_browser[0]);
  close(to_browser[1]);
  close(from_browser[0]);
}

}  // namespace
}  // namespace vorna::chromium
