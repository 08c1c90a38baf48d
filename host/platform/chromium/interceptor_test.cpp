// The backend's request handling driven through a fake debugging pipe: what
// the host sends back for paused requests, with the real embedded client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/app_context.h"
#include "core/base64.h"
#include "interceptor.h"

#include <tuple>
#include <vector>

namespace vorna::chromium {
namespace {

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=" the values
// are 19, 22 and 4: after W there are 12 bits, giving 0x4d and leaving 4; after E there are 10,
// giving 0x61, so the result is "Ma". Older bits shifted out of the unsigned value do no harm, as
// only the low ones are used.
std::string base64_decode(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : in) {
    if (c == '=') break;
    value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

// Plays the browser's side on the same thread as the host's. It owns both ends of two pipes:
// pause() writes an event into one, pumps the real DevToolsPipe so that the interceptor answers,
// and reads the command from the other.
class FakeBrowser {
 public:
  FakeBrowser() {
    EXPECT_EQ(pipe(to_host_), 0);
    EXPECT_EQ(pipe(from_host_), 0);
    // Room for the whole client script in one answer, as nobody reads while the host writes.
    EXPECT_GE(fcntl(from_host_[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    // The interceptor needs the pipe to exist first, so the handler looks it up when an event
    // arrives; until intercept() has run, events are ignored.
    devtools_ = std::make_unique<DevToolsPipe>(from_host_[1], to_host_[0], [this](const Json& m) {
      if (interceptor_) interceptor_->on_event(m);
    });
  }
  // DevToolsPipe does not close the descriptors it is given, so all four are closed here.
  ~FakeBrowser() {
    for (int fd : {to_host_[0], to_host_[1], from_host_[0], from_host_[1]}) close(fd);
  }
  void intercept(platform::OriginHandler handler, DocumentHook on_document = {}) {
    interceptor_ = std::make_unique<Interceptor>(*devtools_, "http://vorna-desk.localhost", std::move(handler),
                                                 std::move(on_document));
  }
  // Sends Fetch.requestPaused for `url` and returns the command the host answered with.
  Json pause(const std::string& url, const std::string& method = "GET", const std::string& resource_type = "Fetch",
             const std::string& frame = "F") {
    const Json event = {{"method", "Fetch.requestPaused"},
                        {"sessionId", "S"},
                        {"params", {{"requestId", "R" + std::to_string(++n_)},
                                    {"resourceType", resource_type},
                                    {"frameId", frame},
                                    {"request", {{"url", url}, {"method", method}}}}}};
    // The added NUL is what makes the message complete for pump().
    const std::string text = event.dump() + '\0';
    EXPECT_EQ(write(to_host_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The event is handled inside this call, so the answer is already in the pipe when the loop
    // below starts reading. intercept() must have been called before, or that read would block:
    // the write end stays open in this object.
    EXPECT_TRUE(devtools_->pump(1000));
    std::string sent;
    char c;
    while (read(from_host_[0], &c, 1) == 1 && c != '\0') sent.push_back(c);
    const Json command = Json::parse(sent);
    // Both ids must come back unchanged, as the browser uses them to find the paused request. The
    // counter gives each request its own id, so an answer to an earlier one would show.
    EXPECT_EQ(command["sessionId"], "S");
    EXPECT_EQ(command["params"]["requestId"], "R" + std::to_string(n_));
    return command;
  }

 private:
  int to_host_[2], from_host_[2];
  int n_ = 0;
  std::unique_ptr<DevToolsPipe> devtools_;
  std::unique_ptr<Interceptor> interceptor_;
};

// Meant for Fetch.fulfillRequest commands, which carry responseHeaders. The name is compared
// exactly, and std::nullopt tells a missing header from an empty one.
std::optional<std::string> header(const Json& command, const std::string& name) {
  for (const auto& h : command["params"]["responseHeaders"]) {
    if (h["name"] == name) return h["value"].get<std::string>();
  }
  return std::nullopt;
}

TEST(Interceptor, AnswersTheEmbeddedClientWithThePolicyOnHtmlOnly) {
  const auto context = build_app_context([](std::string_view) { return std::nullopt; }, [](std::string_view) {});
  FakeBrowser browser;
  browser.intercept([&](std::string_view path) { return context.assets->answer(path); });

  const Json index = browser.pause("http://vorna-desk.localhost/");
  ASSERT_EQ(index["method"], "Fetch.fulfillRequest");
  EXPECT_EQ(index["params"]["responseCode"], 200);
  EXPECT_EQ(header(index, "Content-Type"), "text/html");
  const auto policy = header(index, "Content-Security-Policy");
  ASSERT_TRUE(policy);
  const std::string html = base64_decode(index["params"]["body"].get<std::string>());
  // Adding 5 skips src=" and lands on the slash, so the substring up to the next quote is the
  // script's path. Taking it from the page keeps the test independent of the file's name.
  const auto src_at = html.find("src=\"/assets/") + 5;
  const std::string script_path = html.substr(src_at, html.find('"', src_at) - src_at);

  // A client route gets the same start document and policy, whatever the method.
  const Json route = browser.pause("http://vorna-desk.localhost/sessoes?x=1", "POST");
  EXPECT_EQ(route["params"]["body"], index["params"]["body"]);
  EXPECT_EQ(header(route, "Content-Security-Policy"), policy);

  const Json script = browser.pause("http://vorna-desk.localhost" + script_path);
  EXPECT_EQ(header(script, "Content-Type"), "text/javascript");
  EXPECT_EQ(header(script, "Content-Security-Policy"), std::nullopt);
  // The decoded body must equal what the assets give directly, byte for byte, which covers the
  // base64 step and the JSON transport.
  const std::string bytes = base64_decode(script["params"]["body"].get<std::string>());
  const auto served = context.assets->answer(script_path);
  EXPECT_EQ(bytes, std::string(served.body.begin(), served.body.end()));
  // The policy admits exactly the script that is served.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  ASSERT_TRUE(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr));
  // A policy names a script by the base64 of its SHA-256 in single quotes. The hash is taken over
  // the bytes the browser would get, so a policy computed from other content would not match.
  const std::string source = "'sha256-" + base64_encode({digest, length}) + "'";
  EXPECT_NE(policy->find("script-src 'self' " + source), std::string::npos) << *policy;
}

// Wrong user info, scheme or port on the application host fails, while another name under
// localhost passes, even with its own port. Text that is not a URL is left to the browser too. The
// count staying at 0 shows that the handler runs only for served requests.
TEST(Interceptor, FailsTheApplicationHostOffTheOriginAndPassesOtherHosts) {
  FakeBrowser browser;
  int asked = 0;
  browser.intercept([&](std::string_view) {
    ++asked;
    return Response{200, "text/html", {}, std::nullopt};
  });
  EXPECT_EQ(browser.pause("http://u@vorna-desk.localhost/")["method"], "Fetch.failRequest");
  EXPECT_EQ(browser.pause("https://vorna-desk.localhost/")["method"], "Fetch.failRequest");
  EXPECT_EQ(browser.pause("http://vorna-desk.localhost:8080/")["method"], "Fetch.failRequest");
  EXPECT_EQ(browser.pause("https://api.lab.localhost:8443/v1/x")["method"], "Fetch.continueRequest");
  EXPECT_EQ(browser.pause("not a url")["method"], "Fetch.continueRequest");
  EXPECT_EQ(asked, 0);
}

// The hook says true for frame W alone, and the list records what it was told. The same outside
// document fails in W and continues in I. The script in W continues without the hook being asked,
// and the application's own document is served although the hook says true.
TEST(Interceptor, LetsTheWindowRuleFailDocumentsThatLeaveTheOrigin) {
  FakeBrowser browser;
  std::vector<std::tuple<std::string, std::string, Route>> told;
  browser.intercept([](std::string_view) { return Response{200, "text/html", {}, std::nullopt}; },
                    [&](const std::string& frame, const std::string& url, Route route) {
                      told.emplace_back(frame, url, route);
                      return frame == "W";
                    });
  // Only documents are put to the rule, and only a request that would leave is failed.
  EXPECT_EQ(browser.pause("https://site.example/t", "GET", "Document", "W")["method"], "Fetch.failRequest");
  EXPECT_EQ(browser.pause("https://site.example/t", "GET", "Document", "I")["method"], "Fetch.continueRequest");
  EXPECT_EQ(browser.pause("https://site.example/x.js", "GET", "Script", "W")["method"], "Fetch.continueRequest");
  EXPECT_EQ(browser.pause("http://vorna-desk.localhost/", "GET", "Document", "W")["method"], "Fetch.fulfillRequest");
  // Three entries for four requests: the script is absent, and the served document is reported
  // with its own route.
  const std::vector<std::tuple<std::string, std::string, Route>> expected = {
      {"W", "https://site.example/t", Route::kPass},
      {"I", "https://site.example/t", Route::kPass},
      {"W", "http://vorna-desk.localhost/", Route::kServe}};
  EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace vorna::chromium
