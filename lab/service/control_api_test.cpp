// The control port's own rules, and the keys it lets a test sign with.
#include "control_api.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "cose.h"
#include "readers.h"

namespace lab {
namespace {

using json = nlohmann::json;

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    store.now = [this] { return clock; };
  }
  Response call(http::verb verb, const std::string& path, const std::string& body = "{}",
                const std::string& content_type = "application/json", const std::string& origin = "",
                const std::string& host = "127.0.0.1:8444") {
    Request req{verb, path, 11};
    if (!host.empty()) req.set(http::field::host, host);
    if (!content_type.empty()) req.set(http::field::content_type, content_type);
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (verb == http::verb::post) req.body() = body;
    return control(store, keys, req, 8444);
  }
  // The kid of the key that signed a session authorization issued with `signer`, or the status.
  std::string signed_by(const std::string& signer) {
    const auto r = call(http::verb::post, "/session-authz",
                        json{{"audience", "https://api.lab.localhost:8443"}, {"signer", signer}}.dump());
    if (r.result_int() != 200) return std::to_string(r.result_int());
    const auto envelope = base64url_decode(json::parse(r.body())["envelope"].get<std::string>());
    return base64url(cose::parse1(*envelope).kid);
  }
  std::string rotate(std::int64_t valid_for_s = kKeyLifetimeS) {
    const auto r = call(http::verb::post, "/authz-keys/rotate", json{{"valid_for_s", valid_for_s}}.dump());
    return json::parse(r.body())["kid"].get<std::string>();
  }

  std::int64_t clock = 1'800'000'000;
  Store store;
  AuthzKeys keys{cose::KeyPair::generate(), clock};
};

// A web page cannot drive the control port: browsers name the page's origin,
// and a page can only send a JSON content type after a preflight.
TEST_F(ControlTest, RequestsFromWebPagesAreRefused) {
  const struct {
    http::verb verb;
    const char* content_type;
    const char* origin;
    int status;
  } cases[] = {
      {http::verb::post, "application/json", "", 204},
      {http::verb::post, "Application/JSON; charset=utf-8", "", 204},
      {http::verb::post, "text/plain", "", 415},
      {http::verb::post, "application/x-www-form-urlencoded", "", 415},
      {http::verb::post, "application/jsonx", "", 415},
      {http::verb::post, "", "", 415},
      {http::verb::post, "application/json", "http://evil.localhost", 403},
      {http::verb::post, "application/json", "null", 403},
      {http::verb::get, "", "", 200},
      {http::verb::get, "", "http://vorna-desk.localhost", 403},
  };
  for (const auto& c : cases) {
    const std::string path = c.verb == http::verb::get ? "/log" : "/reset";
    EXPECT_EQ(call(c.verb, path, "{}", c.content_type, c.origin).result_int(), c.status)
        << path << " [" << c.content_type << "] [" << c.origin << "]";
  }
}

// A page on a rebound name reaches 127.0.0.1 as its own origin and names its
// own host: only this port's loopback names are served.
TEST_F(ControlTest, OnlyTheLoopbackNamesOfThePortAreServed) {
  const struct {
    const char* host;
    int status;
  } cases[] = {
      {"127.0.0.1:8444", 200}, {"localhost:8444", 200},        {"evil.example:8444", 403}, {"127.0.0.1", 403},
      {"localhost", 403},      {"127.0.0.1:8443", 403},        {"127.0.0.1:84440", 403},   {"", 403},
      {"LOCALHOST:8444", 403}, {"127.0.0.1.nip.io:8444", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(http::verb::get, "/users", "", "", "", c.host).result_int(), c.status) << c.host;
    EXPECT_EQ(
        call(http::verb::get, "/totp?email=tecnica@lab.vorna.test", "", "", "", c.host).result_int() == 403,
        c.status == 403)
        << c.host;
  }
}

TEST_F(ControlTest, SessionAuthorizationsNameTheirSigner) {
  const auto first = signed_by("current");
  const auto fresh = rotate();
  EXPECT_EQ(signed_by("current"), first);  // the fresh key is listed, not yet used
  EXPECT_EQ(signed_by("newest"), fresh);
  EXPECT_EQ(signed_by("retired"), "409");
  EXPECT_EQ(signed_by("expired"), "409");
  clock += kListedBeforeUseS;
  EXPECT_EQ(signed_by("current"), fresh);

  ASSERT_EQ(call(http::verb::post, "/authz-keys/retire").result_int(), 204);
  EXPECT_EQ(signed_by("retired"), first);
  const auto ended = rotate(-1);
  EXPECT_EQ(signed_by("expired"), ended);
  const auto unlisted = signed_by("unlisted");
  EXPECT_NE(unlisted, first);
  EXPECT_NE(unlisted, fresh);
  EXPECT_NE(unlisted, ended);
  EXPECT_EQ(signed_by("nobody"), "400");
  EXPECT_EQ(
      call(http::verb::post, "/session-authz", R"({"audience":"https://api.lab.localhost:8443","signer":1})")
          .result_int(),
      400);
}

// A new key put in use at once lets the one in use retire without a gap; a
// forged list verifies under no root but the forger's, until /reset.
TEST_F(ControlTest, KeysCanBeSwappedAtOnceAndTheListForged) {
  const auto first = signed_by("current");
  ASSERT_EQ(call(http::verb::post, "/authz-keys/rotate", R"({"in_use_now":true})").result_int(), 200);
  ASSERT_EQ(call(http::verb::post, "/authz-keys/retire").result_int(), 204);
  EXPECT_NE(signed_by("current"), "409");
  EXPECT_EQ(signed_by("retired"), first);
  EXPECT_EQ(call(http::verb::post, "/authz-keys/rotate", R"({"in_use_now":1})").result_int(), 400);

  const auto verifies = [&] {
    try {
      readers::read_key_list(keys.signed_list(clock), keys.root_public());
      return true;
    } catch (const cbor::ProtocolError&) {
      return false;
    }
  };
  EXPECT_TRUE(verifies());
  ASSERT_EQ(call(http::verb::post, "/authz-keys/forge-list").result_int(), 204);
  EXPECT_FALSE(verifies());
  ASSERT_EQ(call(http::verb::post, "/authz-keys/forge-list", R"({"on":false})").result_int(), 204);
  EXPECT_TRUE(verifies());
  ASSERT_EQ(call(http::verb::post, "/authz-keys/forge-list", R"({"on":"yes"})").result_int(), 400);
}

}  // namespace
}  // namespace lab
