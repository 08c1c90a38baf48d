/*
 * Tests the one-time codes, the signed tokens and the HTTP answer helpers by calling them
 * directly, with no server or socket. Times are passed in as plain numbers, so expiry and code
 * steps are checked at exact seconds without waiting. The code vectors come from a file named at
 * build time.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "http.h"
#include "tokens.h"
#include "totp.h"

namespace lab {
namespace {

using json = nlohmann::json;

TEST(Totp, Rfc6238Vectors) {
  std::ifstream in(VORNA_TOTP_VECTORS);
  const auto vectors = json::parse(in).at("vectors");
  // Six times under three hash functions make 18; a shortened file fails here instead of passing
  // with fewer checks.
  ASSERT_GE(vectors.size(), 18u);
  for (const auto& v : vectors) {
    const auto alg = v.at("algorithm").get<std::string>();
    // Any name other than sha1 or sha256 is taken as sha512.
    const TotpHash hash = alg == "sha1" ? TotpHash::sha1 : alg == "sha256" ? TotpHash::sha256 : TotpHash::sha512;
    const auto secret_text = v.at("secret_ascii").get<std::string>();
    const Bytes secret(secret_text.begin(), secret_text.end());
    EXPECT_EQ(totp(secret, v.at("unix_time"), v.at("digits"), v.at("step_seconds"), hash), v.at("totp"))
        << alg << " " << v.at("unix_time");
  }
}

TEST(Totp, SixDigitsAreTheLastSixAndOneStepEitherSideMatches) {
  const Bytes secret = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
  EXPECT_EQ(totp(secret, 59), "287082");  // of 94287082
  // This is second 29 of step 37037036. Adding or taking 30 seconds lands in a neighbouring step,
  // while adding 61 reaches step 37037039, three ahead and outside the window.
  const std::int64_t t = 1111111109;
  const auto code = totp(secret, t);
  EXPECT_EQ(totp_match(secret, t, code), t / 30);
  // The result is the step the code belongs to, not the step of the current time.
  EXPECT_EQ(totp_match(secret, t + 30, code), t / 30);
  EXPECT_EQ(totp_match(secret, t - 30, code), t / 30);
  EXPECT_EQ(totp_match(secret, t + 61, code), -1);
  // Written as an equivalence, so it would also hold if the true code were 000000.
  EXPECT_EQ(totp_match(secret, t, "000000") == -1, code != "000000");
}

TEST(Tokens, SignedClaimsRoundTripAndTamperingFails) {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const TokenSigner signer;
  const json claims = {{"sub", "AAECAwQFBgcICQoLDA0ODw"}, {"tenant_id", "EBESExQVFhcYGRobHB0eHw"}, {"exp", 10}};
  const auto token = signer.sign(claims);
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
  // The claims expire at 10, so 9 is the last second at which they verify.
  EXPECT_EQ(signer.verify(token, 9), claims);
  // The middle part is what the client reads: plain base64url JSON.
  const auto middle = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  const auto payload = base64url_decode(middle);
  ASSERT_TRUE(payload);
  EXPECT_EQ(json::parse(payload->begin(), payload->end()), claims);

  auto tampered = token;
  // Changes the third character of the payload. JSON starting with {" and a lower-case letter
  // encodes as "eyJ" or "eyI", so the flipped bit still leaves a base64url character and the text
  // stays decodable.
  tampered[token.find('.') + 3] ^= 1;
  EXPECT_FALSE(signer.verify(tampered, 9));
  // A signer made separately must not accept this one's tokens.
  EXPECT_FALSE(TokenSigner().verify(token, 9));
  EXPECT_FALSE(signer.verify("a.b", 9));
}

TEST(Tokens, ExpiryIsCheckedOnEveryVerification) {
  const TokenSigner signer;
  const struct {
    const char* name;
    json claims;
    bool valid;
  } cases[] = {
      {"ahead", {{"sub", "s"}, {"exp", 101}}, true},
      {"now", {{"sub", "s"}, {"exp", 100}}, false},
      {"an hour ago", {{"sub", "s"}, {"exp", 100 - 3600}}, false},
      {"missing", {{"sub", "s"}}, false},
      {"a text", {{"sub", "s"}, {"exp", "101"}}, false},
      {"a fraction", {{"sub", "s"}, {"exp", 101.5}}, false},
  };
  // Checked at time 100: exp must be an integer greater than that, so 101 passes and 100 is
  // already expired. Signing takes the faulty claims as they are, which leaves the refusal to
  // verify.
  for (const auto& c : cases) EXPECT_EQ(signer.verify(signer.sign(c.claims), 100).has_value(), c.valid) << c.name;
}

Request request(http::verb verb, std::string target, std::string origin = {}) {
  Request req{verb, target, 11};
  // An empty origin leaves the header out altogether, as in a request that is not cross-origin.
  if (!origin.empty()) req.set(http::field::origin, origin);
  return req;
}

TEST(Http, ProblemDocuments) {
  const auto res = problem(request(http::verb::post, "/x"), http::status::too_many_requests, "muitas_tentativas", "T");
  EXPECT_EQ(res.result_int(), 429);
  EXPECT_EQ(res[http::field::content_type], "application/problem+json");
  EXPECT_EQ(json::parse(res.body()), (json{{"code", "muitas_tentativas"}, {"status", 429}, {"title", "T"}}));
}

// The match is on the exact text, so even the explicit default port 80 is refused.
TEST(Http, CorsOnlyForTheApplicationOrigin) {
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://vorna-desk.localhost", true},
      {"http://vorna-desk.localhost:80", false},
      {"https://vorna-desk.localhost", false},
      {"http://evil.localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Error answers carry the headers as successes do.
    const auto res = problem(request(http::verb::post, "/v1/auth/login", c.origin), http::status::unauthorized, "c", "t");
    const auto acao = res.find(http::field::access_control_allow_origin);
    EXPECT_EQ(acao != res.end(), c.allowed) << c.origin;
    if (c.allowed) {
      EXPECT_EQ(acao->value(), "http://vorna-desk.localhost");
      EXPECT_EQ(res[http::field::access_control_expose_headers], "Retry-After");
      EXPECT_EQ(res.find(http::field::access_control_allow_credentials), res.end());
    }
    const auto pre = preflight(request(http::verb::options, "/v1/auth/login", c.origin));
    // The status is 204 for a refused origin as well; only the headers tell the two cases apart.
    EXPECT_EQ(pre.result_int(), 204);
    EXPECT_EQ(pre.find(http::field::access_control_allow_methods) != pre.end(), c.allowed) << c.origin;
    if (c.allowed) {
      EXPECT_EQ(pre[http::field::access_control_allow_methods], "GET, POST, DELETE");
      EXPECT_EQ(pre[http::field::access_control_allow_headers],
                "Authorization, Content-Type, Accept, Accept-Language, Idempotency-Key");
    }
  }
}

}  // namespace
}  // namespace lab
