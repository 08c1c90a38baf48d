#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "devtools_pipe.h"
#include "launch_args.h"
#include "origin_path.h"

namespace vorna::chromium {
namespace {

TEST(OriginPath, Table) {
  const std::string_view origin = "http://vorna-desk.localhost";
  const struct {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"http://vorna-desk.localhost/", "/"},
      {"http://vorna-desk.localhost", "/"},
      {"http://vorna-desk.localhost/assets/a%2Fb.js?v=1#x", "/assets/a%2Fb.js"},
      {"http://vorna-desk.localhost?x", "/"},
      {"http://vorna-desk.localhost.evil.test/", std::nullopt},
      {"http://vorna-desk.localhost:8080/", std::nullopt},
      {"https://vorna-desk.localhost/", std::nullopt},
      {"http://other.localhost/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_on_origin(c.url, origin), c.path) << c.url;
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
  EXPECT_FALSE(std::any_of(user.begin(), user.end(),
                           [](const std::string& a) { return a.find("vorna-desk.localhost") != std::string::npos; }));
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
