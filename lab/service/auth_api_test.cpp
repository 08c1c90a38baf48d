// The account face against a seeded store with a clock the test moves.
#include "auth_api.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/io_context.hpp>

#include "totp.h"

namespace lab {
namespace {

using json = nlohmann::json;

// Accounts the seed loaded in SetUp must contain: the first with a second factor, the other with a
// password only.
constexpr const char* kMfaEmail = "tecnica@lab.vorna.test";
constexpr const char* kMfaPassword = "Lab-Vorna-2026!";
constexpr const char* kPlainEmail = "semfator@lab.vorna.test";
constexpr const char* kPlainPassword = "Lab-Sem-Fator-2026!";
constexpr const char* kOwnTenant = "EBESExQVFhcYGRobHB0eHw";    // the MFA user's one account
constexpr const char* kOtherTenant = "ICEiIyQlJicoKSorLC0uLw";  // not hers

// Each test talks to AuthApi through post, as a client would, and reads or changes the store
// directly where an answer can't show the state. Time stands still unless a test moves clock, so
// expiries and locks can be hit to the second.
class AuthApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // The store reads the member on each call, so adding to clock moves time for the store at
    // once.
    store.now = [this] { return clock; };
    load_seed(store, VORNA_LAB_SEED, passwords);
  }
  // One request through the handler, answered (maybe from the password pool)
  // on a private io_context.
  Response post(const std::string& path, const json& body, const std::string& bearer = {}) {
    Request req{http::verb::post, path, 11};
    req.set(http::field::origin, kAppOrigin);
    if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
    req.body() = body.dump();
    boost::asio::io_context io;
    std::optional<Response> out;
    // The reply may come inside handle, as for a refusal, or only while io.run() runs. Both calls
    // end before the locals captured by reference go, and value() throws if no reply came.
    EXPECT_TRUE(api.handle(req, Reply(io.get_executor(), [&](Response r) { out = std::move(r); })));
    io.run();
    return out.value();
  }
  json body(const Response& r) { return json::parse(r.body()); }
  json login(const std::string& email, const std::string& password) {
    return body(post("/v1/auth/login", {{"email", email}, {"password", password}}));
  }
  std::string code() { return totp(store.user_by_email(kMfaEmail)->totp_secret, clock); }
  // A fixed wrong code would be right for a secret whose current code is 000000, so that case
  // takes another.
  std::string wrong_code() { return code() == "000000" ? "111111" : "000000"; }
  Response verify(const json& challenge, const std::string& proof) {
    return post("/v1/auth/mfa/verifications",
                {{"mfa_challenge_id", challenge["mfa_challenge_id"]}, {"method", "totp"}, {"proof", proof}});
  }

  std::int64_t clock = 1'800'000'000;
  Store store;
  TokenSigner signer;
  PasswordChecker passwords{2, HashCost::minimum()};  // these tests count hashes, they do not time them
  // AuthApi keeps references to the three objects above it, so they must be declared before it and
  // outlive it.
  AuthApi api{store, signer, passwords};
};

TEST_F(AuthApiTest, SignInWithSecondFactorThenRenewAndRevoke) {
  const auto challenge = login(kMfaEmail, kMfaPassword);
  EXPECT_EQ(challenge["status"], "mfa_required");
  // The wrong code must not use up the challenge: the next line sends the right one to the same.
  EXPECT_EQ(verify(challenge, wrong_code()).result_int(), 401);
  auto r = verify(challenge, code());
  ASSERT_EQ(r.result_int(), 200);
  const auto session = body(r);
  EXPECT_EQ(session["status"], "authenticated");
  const auto claims = signer.verify(session["access_token"], clock);
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["sub"], store.user_by_email(kMfaEmail)->id);
  // No customer account is chosen at sign-in, so the claim is absent until a renewal names one.
  EXPECT_FALSE(claims->contains("tenant_id"));

  // Selecting a customer account names it; the same refresh token serves twice within 10 s.
  r = post("/v1/auth/tokens/renewals", {{"tenant_id", kOwnTenant}}, session["refresh_token"]);
  ASSERT_EQ(r.result_int(), 200);
  EXPECT_EQ((*signer.verify(body(r)["access_token"], clock))["tenant_id"], kOwnTenant);
  clock += 5;
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), session["refresh_token"]).result_int(), 200);
  EXPECT_EQ(
      post("/v1/auth/tokens/renewals", {{"tenant_id", kOtherTenant}}, body(r)["refresh_token"])
          .result_int(),
      403);

  // A later renewal keeps the selected account.
  const auto latest = body(post("/v1/auth/tokens/renewals", json::object(), body(r)["refresh_token"]));
  EXPECT_EQ((*signer.verify(latest["access_token"], clock))["tenant_id"], kOwnTenant);
  EXPECT_EQ(post("/v1/auth/tokens/revocations", {{"refresh_token", latest["refresh_token"]}},
                 latest["access_token"])
                .result_int(),
            204);
  EXPECT_EQ(store.revocations.size(), 1u);
  // Without the revocation this token would still serve: it is unused and unexpired.
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), latest["refresh_token"]).result_int(), 401);
}

TEST_F(AuthApiTest, ReuseAfterTheGraceWindowRevokesTheWholeChain) {
  const auto first = login(kPlainEmail, kPlainPassword);
  const auto other = login(kPlainEmail, kPlainPassword);  // another sign-in, another chain
  // The three tokens form one chain: first gives second, second gives third, and third is never
  // used before the window ends.
  const auto second = body(post("/v1/auth/tokens/renewals", json::object(), first["refresh_token"]));
  const auto third = body(post("/v1/auth/tokens/renewals", json::object(), second["refresh_token"]));
  // The first token was used when it made the second, so one second past the window its next use
  // is a reuse, and that takes the third down too. The other sign-in has its own chain and goes
  // on.
  clock += kRefreshReuseS + 1;
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), first["refresh_token"]).result_int(), 401);
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), third["refresh_token"]).result_int(), 401);
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), other["refresh_token"]).result_int(), 200);
}

TEST_F(AuthApiTest, AnExpiredAccessTokenRevokesNothing) {
  const auto session = login(kPlainEmail, kPlainPassword);
  // The clock stands exactly at the token's exp, which already counts as expired.
  clock += store.access_lifetime_s;
  EXPECT_EQ(post("/v1/auth/tokens/revocations", {{"refresh_token", session["refresh_token"]}},
                 session["access_token"])
                .result_int(),
            401);
  EXPECT_TRUE(store.revocations.empty());
  EXPECT_EQ(post("/v1/auth/tokens/renewals", json::object(), session["refresh_token"]).result_int(), 200);
}

TEST_F(AuthApiTest, CodesAreGoodOnce) {
  const auto good = code();
  // The second round gets a fresh challenge, yet the code's step is no longer above the last one
  // accepted.
  for (int expected : {200, 401}) {
    EXPECT_EQ(verify(login(kMfaEmail, kMfaPassword), good).result_int(), expected);
  }
}

// The lock lasts kLockS from the failure that reached the limit, and
// Retry-After says how much of it is left.
TEST_F(AuthApiTest, RepeatedFailuresLockTheEmailForTheWindowRetryAfterNames) {
  for (int i = 0; i < kMaxFailures; ++i)
    EXPECT_EQ(post("/v1/auth/login", {{"email", kPlainEmail}, {"password", "x"}}).result_int(), 401);
  clock += 100;
  auto r = post("/v1/auth/login", {{"email", kPlainEmail}, {"password", kPlainPassword}});
  EXPECT_EQ(r.result_int(), 429);
  EXPECT_EQ(r[http::field::retry_after], std::to_string(kLockS - 100));
  EXPECT_EQ(r[http::field::access_control_allow_origin], kAppOrigin);
  // The clock has now moved 100 + (kLockS - 101) = kLockS - 1 seconds, which leaves the last
  // second of the lock.
  clock += kLockS - 101;
  EXPECT_EQ(post("/v1/auth/login",
                 {{"email", kPlainEmail}, {"password", kPlainPassword}})[http::field::retry_after],
            "1");
  // At locked_until itself the lock is over, so the sign-in goes through and the count starts
  // afresh.
  clock += 1;
  EXPECT_EQ(login(kPlainEmail, kPlainPassword)["status"], "authenticated");
}

// Guesses still being hashed count: a burst cannot get past the limit before
// the first failures are known.
TEST_F(AuthApiTest, GuessesInFlightCountTowardsTheLimit) {
  boost::asio::io_context io;
  std::vector<int> statuses;
  Request req{http::verb::post, "/v1/auth/login", 11};
  req.body() = json{{"email", kPlainEmail}, {"password", "x"}}.dump();
  // One request more than the limit, all sent before io.run(), so no result has been delivered in
  // between.
  for (int i = 0; i <= kMaxFailures; ++i) {
    api.handle(req, Reply(io.get_executor(), [&](Response r) { statuses.push_back(r.result_int()); }));
  }
  // The first five hold the pending slots; the sixth finds 0 failures + 5 pending and is turned
  // away on the spot, which is why its 429 comes first.
  EXPECT_EQ(statuses, std::vector<int>{429});  // before any hash result has come back
  io.run();
  EXPECT_EQ(statuses, (std::vector<int>{429, 401, 401, 401, 401, 401}));
  EXPECT_EQ(post("/v1/auth/login", {{"email", kPlainEmail}, {"password", kPlainPassword}}).result_int(), 429);
}

TEST_F(AuthApiTest, SecondFactorGuessesAreLimitedPerAccountAcrossChallenges) {
  // Five wrong guesses spread over three challenges.
  json challenge;
  for (int i = 0; i < kMaxFailures; ++i) {
    // New challenges start at i = 0, 2 and 4; the count must carry over between them.
    if (i % 2 == 0) challenge = login(kMfaEmail, kMfaPassword);
    EXPECT_EQ(verify(challenge, wrong_code()).result_int(), 401);
  }
  const auto fresh = login(kMfaEmail, kMfaPassword);
  // The lock sits on the second factor alone, so the password step still answers.
  ASSERT_EQ(fresh["status"], "mfa_required");
  const auto r = verify(fresh, code());
  EXPECT_EQ(r.result_int(), 429);
  EXPECT_EQ(r[http::field::retry_after], std::to_string(kLockS));
  // A reset (between tests) lifts the lock; the challenge is gone with it.
  store.reset();
  // The answer is 401, not 429: the lock is lifted and the challenge unknown.
  EXPECT_EQ(verify(fresh, code()).result_int(), 401);
  EXPECT_EQ(verify(login(kMfaEmail, kMfaPassword), code()).result_int(), 200);
}

// Known and unknown e-mails cost one hash verification each, so timing cannot
// tell them apart; a locked e-mail costs none.
TEST_F(AuthApiTest, EverySignInCostsExactlyOneHashVerification) {
  // The last case pairs an unknown e-mail with a password that is right for another account, which
  // must not help.
  const struct {
    const char* email;
    const char* password;
    int status;
  } cases[] = {
      {kPlainEmail, kPlainPassword, 200},
      {kPlainEmail, "wrong", 401},
      {"ninguem@lab.vorna.test", "wrong", 401},
      {"ninguem@lab.vorna.test", kPlainPassword, 401},
  };
  for (const auto& c : cases) {
    const auto before = passwords.checks();
    EXPECT_EQ(post("/v1/auth/login", {{"email", c.email}, {"password", c.password}}).result_int(), c.status)
        << c.email;
    EXPECT_EQ(passwords.checks() - before, 1u) << c.email << " " << c.password;
  }
  // The table above already left 2 failures on this e-mail, so the lock comes within this loop and
  // its last requests are refused.
  for (int i = 0; i < kMaxFailures; ++i)
    post("/v1/auth/login", {{"email", "ninguem@lab.vorna.test"}, {"password", "x"}});
  const auto before = passwords.checks();
  EXPECT_EQ(post("/v1/auth/login", {{"email", "ninguem@lab.vorna.test"}, {"password", "x"}}).result_int(),
            429);
  EXPECT_EQ(passwords.checks(), before);
}

TEST_F(AuthApiTest, EveryTableForgetsWhatHasExpired) {
  // The calls up to the first sweep put something in each table checked below; that sweep, with
  // nothing expired, shows that live entries stay.
  const auto challenge = login(kMfaEmail, kMfaPassword);
  verify(challenge, wrong_code());
  login(kPlainEmail, kPlainPassword);
  post("/v1/auth/login", {{"email", "ninguem@lab.vorna.test"}, {"password", "x"}});
  store.add_log({clock, "GET", "/", ""});
  store.revocations.push_back({"u", clock});
  store.sweep();
  EXPECT_FALSE(store.refresh_tokens.empty());
  EXPECT_FALSE(store.challenges.empty());
  EXPECT_FALSE(store.failures.empty());
  // One second past the end of the refresh tokens, which by then has to clear the other tables as
  // well.
  clock += store.refresh_lifetime_s + 1;
  store.sweep();
  EXPECT_TRUE(store.refresh_tokens.empty());
  EXPECT_TRUE(store.challenges.empty());
  EXPECT_TRUE(store.failures.empty());
  EXPECT_TRUE(store.revocations.empty());
  EXPECT_TRUE(store.log.empty());
}

TEST_F(AuthApiTest, MalformedRequests) {
  // In the last two cases the body is well formed and only the bearer is bad, hence 401 and not
  // 400.
  const struct {
    const char* path;
    json body;
    const char* bearer;
    int status;
  } cases[] = {
      {"/v1/auth/login", json::array(), "", 400},
      {"/v1/auth/login", {{"email", 1}, {"password", "x"}}, "", 400},
      {"/v1/auth/mfa/verifications", {{"mfa_challenge_id", "x"}, {"method", 1}, {"proof", "1"}}, "", 400},
      {"/v1/auth/mfa/verifications",
       {{"mfa_challenge_id", "x"}, {"method", nullptr}, {"proof", "1"}},
       "",
       400},
      {"/v1/auth/tokens/renewals", json::object(), "nope", 401},
      {"/v1/auth/tokens/revocations", {{"refresh_token", "x"}}, "not.a.token", 401},
  };
  for (const auto& c : cases)
    EXPECT_EQ(post(c.path, c.body, c.bearer).result_int(), c.status) << c.path << c.body;
  // A method the account does not have is a wrong code, counted as one.
  const auto challenge = login(kMfaEmail, kMfaPassword);
  // The code is right, and only the method makes it fail.
  EXPECT_EQ(post("/v1/auth/mfa/verifications",
                 {{"mfa_challenge_id", challenge["mfa_challenge_id"]}, {"method", "sms"}, {"proof", code()}})
                .result_int(),
            401);
  EXPECT_EQ(store.failures.at("mfa:" + store.user_by_email(kMfaEmail)->id).count, 1);
  EXPECT_EQ(store.failures.at("mfa:" + store.user_by_email(kMfaEmail)->id).pending, 0);
  boost::asio::io_context io;
  // A path outside the account face is left alone: handle returns false and sends no answer.
  EXPECT_FALSE(
      api.handle(Request{http::verb::get, "/v1/other", 11}, Reply(io.get_executor(), [](Response) {})));
}

}  // namespace
}  // namespace lab
