// The session API against a stand-in agent: the operator's proofs, the
// device's checks, idempotency, the history record, fresh grants.
#include "remote_fixture.h"

namespace lab {
namespace {

// Follows one session from request to cancellation and checks each view of it: the operator's
// answer, the agent's message, the history and the control port.
TEST_F(RemoteTest, ASessionStartsForTheConnectedAgentAndShowsInTheHistory) {
  Side a = agent(kSupervised);
  // The agent must be authenticated first; a request for a device whose agent is not connected
  // gets 409.
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  const auto answer = request_session();
  ASSERT_EQ(answer.status, 202) << answer.raw;
  EXPECT_NE(answer.raw.find("Cache-Control: no-store"), std::string::npos);
  const std::string id = answer.body["session_id"];
  const json& grant = answer.body["signaling"];
  EXPECT_EQ(grant["url"],
            "wss://api.lab.localhost:" + std::to_string(api_port) + "/v1/signaling/sessions/" + id);
  // The token is text for 32 bytes, so the length is checked after decoding.
  EXPECT_EQ(base64url_decode(grant["token"].get<std::string>())->size(), 32u);
  // The grant lasts 60 seconds on the test's clock, which does not move here.
  EXPECT_EQ(grant["expires_at"], iso8601(clock + 60));
  // Compares the whole message, so an extra or missing field fails as well.
  EXPECT_EQ(a.next(), Msg({{"type", "session_request"}, {"session_id", id}, {"scope", "host"}}));
  EXPECT_EQ(history_state(id), "em_andamento running");
  const auto sessions = control("GET", "/sessions").body;
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["id"], id);
  EXPECT_EQ(sessions[0]["access_mode"], "supervised");
  // Its operator reads and cancels it; the history shows its end.
  EXPECT_EQ(api("GET", "/v1/app/sessions/" + id, nullptr, token).body["state"], "solicitada");
  EXPECT_EQ(api("POST", "/v1/app/sessions/" + id + "/cancellation", json::object(), token).status, 200);
  EXPECT_EQ(history_state(id), "encerrada ended");
  // The cancellation has to reach the agent too, with the reason that names the operator.
  EXPECT_EQ(a.until("session_end")["reason"], "ended_by_operator");
}

// Each case departs from a valid request in one respect, so its status and code belong to that
// fault. The case names tell which field of the proof a number in changes replaces.
TEST_F(RemoteTest, SessionRequestsAreRefusedForTheDevicesAndProofsThatDoNotFit) {
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  const struct {
    const char* name;
    Ask ask;
    int status;
    const char* code;
  } cases[] = {
      {"another audience", {.audience = "https://api.lab.localhost:1"}, 403, "prova_invalida"},
      {"another key signed it", {.signer = cose::KeyPair::generate()}, 403, "prova_invalida"},
      {"unattended where it is not allowed", {.access_mode = "unattended"}, 403, "proibido"},
      {"the agent is not connected", {.device_id = kUnattended}, 409, "dispositivo_offline"},
      {"a revoked device", {.device_id = "72GDWI0scfJ9cHJtIF086w"}, 409, "dispositivo_indisponivel"},
      {"another account's device", {.device_id = "eTDCxJZcZ9zHx0Vm4PVfqw"}, 404, "nao_encontrado"},
      {"permissions out of order", {.permissions = {"view", "keyboard"}}, 400, "requisicao_invalida"},
      {"an Idempotency-Key other than the request id",
       {.idempotency_key = new_id()},
       400,
       "requisicao_invalida"},
      {"a proof of another request", {.changes = {{3, random_bytes(16)}}}, 403, "prova_invalida"},
      {"a proof by another user", {.changes = {{4, random_bytes(16)}}}, 403, "prova_invalida"},
      {"a stale proof", {.changes = {{6, clock - 121}}}, 403, "prova_invalida"},
      {"a proof for another account",
       {.changes = {{8, *base64url_decode(kOtherTenant)}}},
       403,
       "prova_invalida"},
      {"a proof for another device",
       {.changes = {{9, *base64url_decode(kUnattended)}}},
       403,
       "prova_invalida"},
      {"a proof for another mode", {.changes = {{10, "unattended"}}}, 403, "prova_invalida"},
      {"a proof for fewer permissions", {.changes = {{11, cbor::Array{"view"}}}}, 403, "prova_invalida"},
  };
  // The table runs before the second agent connects, since the offline case needs the unattended
  // device without one.
  for (const auto& c : cases) {
    const auto answer = request_session(c.ask);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // The empty default turns an answer without a code into a failed comparison instead of an
    // exception.
    EXPECT_EQ(answer.body.value("code", ""), c.code) << c.name;
  }
  // None of the refusals may leave a session behind, not even one refused late.
  EXPECT_EQ(control("GET", "/sessions").body.size(), 0u);
  // The unattended lab device allows it, once its agent is there.
  Side b = agent(kUnattended);
  ASSERT_EQ(b.next()["type"], "device_auth_ok");
  EXPECT_EQ(request_session({.device_id = kUnattended, .access_mode = "unattended"}).status, 202);
}

// Only the operator who asked, signed in to the account it asked in, reaches
// a session: anyone else meets what an unknown session answers.
TEST_F(RemoteTest, TheSessionApiAnswersOnlyItsOwnOperatorInItsOwnAccount) {
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  // request_session and signaling_token use the fixture's token, so the test swaps that member and
  // must put the operator's own back.
  const std::string own = token;
  // Signs a token directly, without a sign-in, so it can pair the operator with an account the
  // operator does not belong to. The signature is good and it lasts 900 seconds, so a refusal must
  // come from the account check.
  const auto minted = [this](const std::string& sub, const std::string& tenant) {
    return signer.sign({{"iss", "vorna-lab"}, {"sub", sub}, {"iat", clock.load()}, {"exp", clock + 900},
                        {"tenant_id", tenant}});
  };
  const struct {
    const char* name;
    std::string bearer;
    int status;
    const char* code;
  } asks[] = {
      {"no access token", "", 401, "token_invalido"},
      {"a token the lab did not sign", "e30.e30.c2ln", 401, "token_invalido"},
      {"a viewer of the account", access(kVisualizador, kDemoTenant), 403, "proibido"},
      {"the operator's token for another account", minted(kOperator, kOtherTenant), 403, "proibido"},
  };
  for (const auto& c : asks) {
    token = c.bearer;
    const auto answer = request_session();
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body.value("code", ""), c.code) << c.name;
  }
  token = own;
  const std::string id = request_session().body["session_id"];
  // One is another user in the same account, the other the same user in another account, so
  // matching only the user or only the account is not enough.
  const std::string others[] = {access(kGestor, kDemoTenant), minted(kOperator, kOtherTenant)};
  for (const auto& other : others) {
    token = other;
    EXPECT_EQ(api("GET", "/v1/app/sessions/" + id, nullptr, token).status, 404);
    EXPECT_EQ(signaling_token(id).status, 404);
    EXPECT_EQ(api("POST", "/v1/app/sessions/" + id + "/cancellation", json::object(), token).status, 404);
  }
  token = own;
  // Shows that the refused cancellations changed nothing: the session still runs.
  EXPECT_EQ(history_state(id), "em_andamento running");
  EXPECT_EQ(api("GET", "/v1/app/sessions/" + id, nullptr, token).status, 200);
}

TEST_F(RemoteTest, ARepeatedRequestReplaysItsSessionWithAFreshGrant) {
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  // Kept in a variable because a repeat must carry the same request id; a newly built Ask starts a
  // new session.
  Ask ask;
  const auto first = request_session(ask);
  const auto again = request_session(ask);
  ASSERT_EQ(first.status, 202);
  EXPECT_EQ(again.status, 202);
  EXPECT_EQ(again.body["session_id"], first.body["session_id"]);
  // The replay returns the same session but not a stored copy of the answer: its token is new.
  EXPECT_NE(again.body["signaling"]["token"], first.body["signaling"]["token"]);
  EXPECT_EQ(control("GET", "/sessions").body.size(), 1u);
  // The key stays while the permissions change, so the server has to compare the body and not just
  // look up the key.
  ask.permissions = {"view"};  // another body under the same key
  const auto other = request_session(ask);
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body["code"], "idempotencia_conflito");
}

TEST_F(RemoteTest, FreshGrantsNeedTheSessionsKeyAFreshNonceAndALiveSession) {
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  // All three requests go to the same device and each takes over from the one before, so only the
  // last session is live. The first serves as the ended session, the second as a wrong id inside a
  // proof.
  const std::string id = request_session().body["session_id"];
  const std::string other = request_session({.device_id = kSupervised}).body["session_id"];  // takes it over
  const std::string fresh = request_session().body["session_id"];
  // Shared by the first two cases, which must run in that order: the first uses the nonce up, the
  // second repeats it.
  const Bytes nonce = random_bytes(16);
  const struct {
    const char* name;
    // Held as functions so that each request is sent when the loop reaches it, not while the table
    // is being built.
    std::function<Answer()> ask;
    int status;
  } cases[] = {
      {"a good one", [&] { return signaling_token(fresh, "", std::nullopt, nonce); }, 201},
      {"the same nonce again", [&] { return signaling_token(fresh, "", std::nullopt, nonce); }, 409},
      {"a proof for another session", [&] { return signaling_token(fresh, other); }, 403},
      {"another key", [&] { return signaling_token(fresh, "", cose::KeyPair::generate()); }, 403},
      {"a proof by another user",
       [&] {
         // The nonce is new in each of these cases; a used one would give 409 and hide the refusal
         // under test.
         return signaling_token(fresh, "", std::nullopt, random_bytes(16), {{4, random_bytes(16)}});
       },
       403},
      {"a stale proof",
       [&] {
         // One second past the window: a proof 120 seconds old still passes, one of 121 does not.
         return signaling_token(fresh, "", std::nullopt, random_bytes(16), {{6, clock - 121}});
       },
       403},
      {"a proof for another account",
       [&] {
         // The numbering differs from the session request's proof: the account is 7 here and 8
         // there, while 8 here is the nonce.
         return signaling_token(fresh, "", std::nullopt, random_bytes(16),
                                {{7, *base64url_decode(kOtherTenant)}});
       },
       403},
      {"a proof of another nonce",
       [&] {
         // Two separate draws: the request carries the first nonce and the proof the second, so
         // they disagree.
         return signaling_token(fresh, "", std::nullopt, random_bytes(16), {{8, random_bytes(16)}});
       },
       403},
      {"an ended session", [&] { return signaling_token(id); }, 409},
      {"an unknown session", [&] { return signaling_token(new_id()); }, 404},
  };
  for (const auto& c : cases) {
    const auto answer = c.ask();
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.raw.substr(0, 200);
    if (answer.status == 201) {
      EXPECT_NE(answer.raw.find("Cache-Control: no-store"), std::string::npos);
      // A fresh grant answers with the signaling part alone, without repeating the session id.
      EXPECT_EQ(answer.body.size(), 1u);
      EXPECT_EQ(answer.body["signaling"]["url"].get<std::string>().substr(0, 6), "wss://");
    }
  }
}

// A nonce is remembered only while a proof of its time could still pass.
TEST_F(RemoteTest, SeenNoncesAreForgottenOnceTheirProofsLapse) {
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  const std::string id = request_session().body["session_id"];
  const Bytes nonce = random_bytes(16);
  ASSERT_EQ(signaling_token(id, "", std::nullopt, nonce).status, 201);
  EXPECT_EQ(signaling_token(id, "", std::nullopt, nonce).status, 409);
  clock += 120;  // the first proof could still pass: its nonce is still known
  EXPECT_EQ(signaling_token(id, "", std::nullopt, nonce).status, 409);
  clock += 1;  // past the freshness window of the first proof
  // This call brings a nonce of its own, and handling it is what drops the lapsed one.
  ASSERT_EQ(signaling_token(id).status, 201);
  std::lock_guard lock(store.mutex);
  // Only the newest nonce is left. Had the refused repeat at 120 seconds renewed the old one,
  // there would be 2.
  EXPECT_EQ(signaling.find(id)->request_nonces.size(), 1u);
}

}  // namespace
}  // namespace lab
