#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "auth_api.h"
#include "http.h"
#include "tokens.h"
#include "totp.h"

namespace lab {
namespace {

using json = nlohmann::json;

TEST(Totp, Rfc6238Vectors) {
  std::ifstream in(VORNA_TOTP_VECTORS);
  const auto vectors = json::parse(in).at("vectors");
  ASSERT_GE(vectors.size(), 18u);
  for (const auto& v : vectors) {
    const auto alg = v.at("algorithm").get<std::string>();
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
  const std::int64_t t = 1111111109;
  const auto code = totp(secret, t);
  EXPECT_EQ(totp_match(secret, t, code), t / 30);
  EXPECT_EQ(totp_match(secret, t + 30, code), t / 30);
  EXPECT_EQ(totp_match(secret, t - 30, code), t / 30);
  EXPECT_EQ(totp_match(secret, t + 61, code), -1);
  EXPECT_EQ(totp_match(secret, t, "000000") == -1, code != "000000");
}

TEST(Tokens, SignedClaimsRoundTripAndTamperingFails) {
  ASSERT_GE(sodium_init(), 0);
  const TokenSigner signer;
  const json claims = {{"sub", "AAECAwQFBgcICQoLDA0ODw"}, {"tenant_id", "EBESExQVFhcYGRobHB0eHw"}, {"exp", 10}};
  const auto token = signer.sign(claims);
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
  EXPECT_EQ(signer.verify(token), claims);
  // The middle part is what the client reads: plain base64url JSON.
  const auto middle = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  const auto payload = base64url_decode(middle);
  ASSERT_TRUE(payload);
  EXPECT_EQ(json::parse(payload->begin(), payload->end()), claims);

  auto tampered = token;
  tampered[token.find('.') + 3] ^= 1;
  EXPECT_FALSE(signer.verify(tampered));
  EXPECT_FALSE(TokenSigner().verify(token));
  EXPECT_FALSE(signer.verify("a.b"));
}

Request request(http::verb verb, std::string target, std::string origin = {}) {
  Request req{verb, target, 11};
  if (!origin.empty()) req.set(http::field::origin, origin);
  return req;
}

TEST(Http, ProblemDocuments) {
  const auto res = problem(request(http::verb::post, "/x"), http::status::too_many_requests, "muitas_tentativas", "T");
  EXPECT_EQ(res.result_int(), 429);
  EXPECT_EQ(res[http::field::content_type], "application/problem+json");
  EXPECT_EQ(json::parse(res.body()), (json{{"code", "muitas_tentativas"}, {"status", 429}, {"title", "T"}}));
}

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
    EXPECT_EQ(pre.result_int(), 204);
    EXPECT_EQ(pre.find(http::field::access_control_allow_methods) != pre.end(), c.allowed) << c.origin;
    if (c.allowed) {
      EXPECT_EQ(pre[http::field::access_control_allow_methods], "GET, POST, DELETE");
      EXPECT_EQ(pre[http::field::access_control_allow_headers],
                "Authorization, Content-Type, Accept, Accept-Language, Idempotency-Key");
    }
  }
}

// The account face against a seeded store with a clock the test moves.
class AuthApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    store.now = [this] { return clock; };
    load_seed(store, VORNA_LAB_SEED);
  }
  Response post(const std::string& path, const json& body, const std::string& bearer = {}) {
    auto req = request(http::verb::post, path, "http://vorna-desk.localhost");
    if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
    req.body() = body.dump();
    return *api.handle(req);
  }
  json body(const Response& r) { return json::parse(r.body()); }

  std::int64_t clock = 1'800'000'000;
  Store store;
  TokenSigner signer;
  AuthApi api{store, signer};
};

TEST_F(AuthApiTest, SignInWithSecondFactorThenRenewAndRevoke) {
  auto r = post("/v1/auth/login", {{"email", "tecnica@lab.vorna.test"}, {"password", "Lab-Vorna-2026!"}});
  ASSERT_EQ(r.result_int(), 200);
  const auto challenge = body(r);
  EXPECT_EQ(challenge["status"], "mfa_required");
  const auto* user = store.user_by_email("tecnica@lab.vorna.test");
  const auto code = totp(user->totp_secret, clock);

  r = post("/v1/auth/mfa/verifications", {{"mfa_challenge_id", challenge["mfa_challenge_id"]}, {"method", "totp"}, {"proof", "000000" == code ? "111111" : "000000"}});
  EXPECT_EQ(r.result_int(), 401);
  r = post("/v1/auth/mfa/verifications", {{"mfa_challenge_id", challenge["mfa_challenge_id"]}, {"method", "totp"}, {"proof", code}});
  ASSERT_EQ(r.result_int(), 200);
  const auto session = body(r);
  EXPECT_EQ(session["status"], "authenticated");
  const auto claims = signer.verify(session["access_token"]);
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["sub"], user->id);
  EXPECT_FALSE(claims->contains("tenant_id"));

  // Selecting a customer account names it; the same refresh token serves twice within 10 s.
  r = post("/v1/auth/tokens/renewals", {{"tenant_id", "ICEiIyQlJicoKSorLC0uLw"}}, session["refresh_token"]);
  ASSERT_EQ(r.result_int(), 200);
  EXPECT_EQ((*signer.verify(body(r)["access_token"]))["tenant_id"], "ICEiIyQlJicoKSorLC0uLw");
  clock += 5;
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), session["refresh_token"]).result_int(), 200);
  clock += 6;
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), session["refresh_token"]).result_int(), 401);
  EXPECT_EQ(post("/v1/auth/tokens/renewals", {{"tenant_id", "QEFCQ0RFRkdISUpLTE1OTw"}}, body(r)["refresh_token"]).result_int(), 403);

  const auto latest = body(post("/v1/auth/tokens/renewals", json::object(), body(r)["refresh_token"]));
  EXPECT_EQ(post("/v1/auth/tokens/revocations", {{"refresh_token", latest["refresh_token"]}}, latest["access_token"]).result_int(), 204);
  EXPECT_EQ(store.revocations.size(), 1u);
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), latest["refresh_token"]).result_int(), 401);
}

TEST_F(AuthApiTest, CodesAreGoodOnce) {
  const auto* user = store.user_by_email("tecnica@lab.vorna.test");
  const auto code = totp(user->totp_secret, clock);
  for (int expected : {200, 401}) {
    const auto challenge = body(post("/v1/auth/login", {{"email", user->email}, {"password", "Lab-Vorna-2026!"}}));
    EXPECT_EQ(post("/v1/auth/mfa/verifications", {{"mfa_challenge_id", challenge["mfa_challenge_id"]}, {"method", "totp"}, {"proof", code}}).result_int(), expected);
  }
}

TEST_F(AuthApiTest, RepeatedFailuresAreRateLimited) {
  for (int i = 0; i < kMaxFailures; ++i) {
    EXPECT_EQ(post("/v1/auth/login", {{"email", "semfator@lab.vorna.test"}, {"password", "x"}}).result_int(), 401);
  }
  const auto r = post("/v1/auth/login", {{"email", "semfator@lab.vorna.test"}, {"password", "Lab-Sem-Fator-2026!"}});
  EXPECT_EQ(r.result_int(), 429);
  EXPECT_EQ(r[http::field::retry_after], "60");
  EXPECT_EQ(r[http::field::access_control_allow_origin], "http://vorna-desk.localhost");
  clock += kFailureWindowS + 1;
  EXPECT_EQ(body(post("/v1/auth/login", {{"email", "semfator@lab.vorna.test"}, {"password", "Lab-Sem-Fator-2026!"}}))["status"], "authenticated");
}

TEST_F(AuthApiTest, MalformedRequests) {
  EXPECT_EQ(post("/v1/auth/login", json::array()).result_int(), 400);
  EXPECT_EQ(post("/v1/auth/login", {{"email", 1}, {"password", "x"}}).result_int(), 400);
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), "nope").result_int(), 401);
  EXPECT_EQ(post("/v1/auth/tokens/revocations", {{"refresh_token", "x"}}, "not.a.token").result_int(), 401);
  EXPECT_FALSE(api.handle(request(http::verb::get, "/v1/other")));
}

}  // namespace
}  // namespace lab
