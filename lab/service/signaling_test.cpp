// Signaling against a stand-in agent: both handshakes, single-use grants,
// relay with its checks, consent and the authorizations it brings, renewal,
// take-over, and the ends (consent refused or late, the history's termination).
#include <thread>

#include "remote_fixture.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

TEST_F(RemoteTest, AGrantOpensOneConnectionAndOnlyWithAProofForThisSession) {
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  const auto taken_over = request_session();  // its grant now names an ended session
  const auto answer = request_session();
  const std::string id = answer.body["session_id"];
  const std::string other = new_id();
  const struct {
    const char* name;
    Join how;
    const json* grant;  // null: a fresh grant of this session
  } refused[] = {
      {"a proof for another session", {.proof_session = other}, nullptr},
      {"a proof for another audience", {.audience = "https://api.lab.localhost:1"}, nullptr},
      {"a proof with another key", {.signer = cose::KeyPair::generate()}, nullptr},
      {"a proof of another challenge", {.changes = {{4, random_bytes(32)}}}, nullptr},
      {"a proof of another token", {.changes = {{5, random_bytes(32)}}}, nullptr},
      {"a proof by another operator", {.changes = {{9, random_bytes(16)}}}, nullptr},
      {"a stale proof", {.changes = {{7, clock - 121}}}, nullptr},
      {"a proof of another protocol version", {.changes = {{10, 2}}}, nullptr},
      {"another session's grant", {}, &taken_over.body["signaling"]},
  };
  for (const auto& c : refused) {
    const json grant = c.grant ? *c.grant : signaling_token(id).body["signaling"];
    Side o = join(id, grant, c.how);
    EXPECT_EQ(o.ws->closed(), 1008) << c.name;
  }
  const json lapsing = signaling_token(id).body["signaling"];
  Side first = join(id, answer.body["signaling"]);
  EXPECT_EQ(first.next(), Msg({{"type", "operator_auth_ok"}, {"session_id", id}}));
  Side again = join(id, answer.body["signaling"]);  // the same grant once more
  EXPECT_EQ(again.ws->closed(), 1008);
  EXPECT_EQ(first.next(200ms), Msg());  // still open
  clock += 61;                          // a grant lives 60 s
  EXPECT_EQ(join(id, lapsing).ws->closed(), 1008);
}

TEST_F(RemoteTest, AHandshakeLeftUnfinishedIsClosedAtItsDeadline) {
  control("POST", "/signaling/timing", {{"handshake_s", 0.5}});
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  const std::string id = request_session().body["session_id"];
  ASSERT_EQ(a.next()["type"], "session_request");
  for (const std::string path :
       {"/v1/signaling/devices/" + std::string(kUnattended), "/v1/signaling/sessions/" + id}) {
    WsClient silent(api_port, path);
    silent.send(
        messages::write({{"type", "hello"},
                         {"protocol_version", 1},
                         {"role", path.find("devices") != std::string::npos ? "agent" : "operator"}}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.closed(3s), 1008) << path;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << path;
  }
  EXPECT_EQ(a.next(800ms), Msg());  // an authenticated connection stays
}

// Frames are capped at 8192 bytes until the handshake is done, by the
// connection itself (1009: too big, never read in full): a hello padded to the
// cap is read, one byte more is not. Then frames up to 278528 bytes are read.
TEST_F(RemoteTest, HandshakeFramesStopAt8192Bytes) {
  for (const std::size_t size : {std::size_t{8192}, std::size_t{8193}}) {
    WsClient ws(api_port, "/v1/signaling/devices/" + std::string(kSupervised));
    std::string hello = R"({"type":"hello","protocol_version":1,"role":"agent"})";
    hello.insert(1, size - hello.size(), ' ');
    ws.send(hello);
    if (size == 8192) {
      EXPECT_EQ(parse(ws.read())["type"], "hello_ack");
    } else {
      EXPECT_EQ(ws.closed(), 1009);
    }
  }
  Running r = running();
  r.op.ws->send(std::string(messages::kSessionCap, ' '));  // no message, but read
  EXPECT_EQ(r.op.next()["code"], "mensagem_invalida");
  r.op.ws->send(std::string(messages::kSessionCap + 1, ' '));
  EXPECT_EQ(r.op.ws->closed(), 1009);
}

TEST_F(RemoteTest, OnlyTheDeviceWithItsKeyJoinsItsSessions) {
  const struct {
    const char* name;
    DeviceProof how;
  } impostors[] = {
      {"another key", {.key = cose::KeyPair::generate()}},
      {"another device's id", {.changes = {{3, *base64url_decode(kUnattended)}}}},
      {"another challenge", {.changes = {{4, random_bytes(32)}}}},
      {"a stale proof", {.changes = {{6, clock - 121}}}},
      {"a proof for another audience", {.changes = {{5, "https://api.lab.localhost:1"}}}},
  };
  for (const auto& c : impostors) {
    Side impostor = agent(kSupervised, c.how);
    EXPECT_EQ(impostor.ws->closed(), 1008) << c.name;
  }
  Running r = running();
  Side other = agent(kUnattended);
  ASSERT_EQ(other.next()["type"], "device_auth_ok");
  other.send({{"type", "authorization_challenge"}, {"session_id", r.id}, {"nonce_agent", nonce_agent}});
  EXPECT_EQ(other.next()["code"], "sessao_desconhecida");
  other.send({{"type", "consent"},
              {"session_id", r.id},
              {"decision", "accepted"},
              {"accepted_permissions", {"view"}}});
  EXPECT_EQ(other.next()["code"], "sessao_desconhecida");
  other.send({{"type", "sdp_answer"}, {"session_id", r.id}, {"sdp", "v=0"}, {"nonce_agent", nonce_agent}});
  EXPECT_EQ(other.next()["code"], "sessao_desconhecida");
  EXPECT_EQ(r.op.next(300ms), Msg());
  EXPECT_EQ(control("GET", "/sessions").body[0]["state"], "solicitada");
}

// The operator hears of the consent before it holds the authorization: given
// the authorization first, it would offer, then offer again at the consent.
TEST_F(RemoteTest, ConsentReachesTheOperatorThenOneAuthorizationBothSides) {
  Running r = running({"clipboard", "keyboard", "mouse", "view"});
  consent(r, {"view", "mouse", "file_transfer"});
  const Msg to_agent = r.agent.next();
  const std::string agent_text = *r.agent.last;
  const Msg consented = r.op.next();
  EXPECT_EQ(consented["type"], "consent");
  EXPECT_EQ(consented["decision"], "accepted");
  const Msg to_operator = r.op.next();
  EXPECT_EQ(to_operator["type"], "authorization");
  EXPECT_EQ(*r.op.last, agent_text);  // byte for byte
  const cbor::Value authz = authorization(to_operator);
  ASSERT_NE(authz.find(3), nullptr) << "not signed by the service for this audience";
  EXPECT_EQ(*authz.find(4)->as<Bytes>(), *base64url_decode(r.id));
  EXPECT_EQ(*authz.find(9)->as<Bytes>(), *base64url_decode(nonce_agent));
  EXPECT_EQ(*authz.find(10)->find(2)->as<Bytes>(), operator_key.public_key);
  EXPECT_EQ(*authz.find(12)->find(2)->as<Bytes>(), cose::key_id(device_key(kSupervised).public_key));
  EXPECT_EQ(authz.find(13)->as<cbor::Array>()->size(), 2u);  // asked ∩ accepted: mouse, view
  EXPECT_EQ(*(*authz.find(13)->as<cbor::Array>())[0].as<std::string>(), "mouse");
  std::int64_t iat = 0, exp = 0, renew_by = 0;
  authz.find(7)->small_int(iat);
  authz.find(8)->small_int(exp);
  authz.find(22)->small_int(renew_by);
  EXPECT_EQ(exp - iat, 120);
  EXPECT_EQ(renew_by - iat, 90);
  EXPECT_EQ(authz.find(21), nullptr);  // the first of its chain
  const auto listed = control("GET", "/sessions").body[0];
  EXPECT_EQ(listed["state"], "autorizada");
  EXPECT_EQ(listed["granted"], json({"mouse", "view"}));
  EXPECT_EQ(listed["authz_ids"], json({base64url(*authz.find(3)->as<Bytes>())}));
}

TEST_F(RemoteTest, RelayCarriesWhatEachSideMaySendForItsOwnSession) {
  Running r = running();
  const std::string offer = messages::write(
      {{"type", "sdp_offer"}, {"session_id", r.id}, {"sdp", "v=0 ção"}, {"nonce_operator", new_id()}});
  r.op.ws->send(offer);
  EXPECT_EQ(r.agent.next()["type"], "sdp_offer");
  EXPECT_EQ(*r.agent.last, offer);
  const struct {
    const char* name;
    std::string frame;
    const char* code;
  } refused[] = {
      {"another session's",
       messages::write({{"type", "ice_candidate"},
                        {"session_id", new_id()},
                        {"candidate", ""},
                        {"sdp_mid", nullptr},
                        {"sdp_mline_index", 0}}),
       "sessao_divergente"},
      {"an extra member", R"({"type":"session_end","session_id":")" + r.id + R"(","reason":"expired","x":1})",
       "mensagem_invalida"},
      {"not JSON", "{", "mensagem_invalida"},
      {"an agent's message",
       messages::write({{"type", "consent"},
                        {"session_id", r.id},
                        {"decision", "accepted"},
                        {"accepted_permissions", json::array()}}),
       "mensagem_nao_permitida"},
  };
  for (const auto& c : refused) {
    r.op.ws->send(c.frame);
    const Msg error = r.op.next();
    EXPECT_EQ(error["type"], "error") << c.name;
    EXPECT_EQ(error["code"], c.code) << c.name;
  }
  EXPECT_EQ(r.agent.next(300ms), Msg());  // none of them was relayed
  const auto sent = control("GET", "/signaling/latest/from-operator").body;
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], offer);
  const std::string answer = messages::write(
      {{"type", "sdp_answer"}, {"session_id", r.id}, {"sdp", "v=0"}, {"nonce_agent", new_id()}});
  r.agent.ws->send(answer);
  EXPECT_EQ(r.op.next()["type"], "sdp_answer");
  EXPECT_EQ(*r.op.last, answer);
}

// The man in the middle of /tamper: only the type named, only as many times as
// asked, every occurrence within a message, in either direction.
TEST_F(RemoteTest, TamperingAltersTheNamedMessagesOnly) {
  Running r = running();
  const auto answer = [&](const std::string& sdp) {
    r.agent.ws->send(messages::write(
        {{"type", "sdp_answer"}, {"session_id", r.id}, {"sdp", sdp}, {"nonce_agent", new_id()}}));
    return r.op.next()["sdp"].get<std::string>();
  };
  ASSERT_EQ(control("POST", "/signaling/latest/tamper", {{"type", "sdp_answer"}, {"replace", {"AA", "BB"}}}).status,
            204);
  EXPECT_EQ(answer("fp AA:AA"), "fp BB:BB");
  EXPECT_EQ(answer("fp AA:AA"), "fp AA:AA");  // once by default
  control("POST", "/signaling/latest/tamper",
          {{"type", "sdp_offer"}, {"replace", {"v=0", "v=1"}}, {"times", -1}});
  for (int i = 0; i < 2; ++i) {
    r.op.ws->send(messages::write(
        {{"type", "sdp_offer"}, {"session_id", r.id}, {"sdp", "v=0"}, {"nonce_operator", new_id()}}));
    EXPECT_EQ(r.agent.next()["sdp"], "v=1");
  }
  EXPECT_EQ(answer("fp AA"), "fp AA");  // another type
  for (const json& bad : {json{{"type", "sdp_offer"}}, json{{"type", "sdp_offer"}, {"replace", {"", "x"}}},
                          json{{"type", "sdp_offer"}, {"replace", {"a", "b"}}, {"times", 1.5}}}) {
    EXPECT_EQ(control("POST", "/signaling/latest/tamper", bad).status, 400) << bad.dump();
  }
}

// A frame goes on as the message that was checked, written anew: a member sent
// twice arrives once, with the value checked; texts inside members arrive intact.
TEST_F(RemoteTest, RelayedFramesCarryTheMessageAsChecked) {
  Running r = running();
  const std::string id = R"("session_id":")" + r.id + R"(")";
  const std::string nonce = R"(")" + new_id() + R"(")";
  const struct {
    const char* name;
    bool from_operator;
    std::string frame;
  } cases[] = {
      {"an offer with its SDP twice", true,
       R"({"type":"sdp_offer",)" + id + R"(,"sdp":"v=0 checked","nonce_operator":)" + nonce +
           R"(,"sdp":"v=0 smuggled"})"},
      {"an answer with its nonce twice", false,
       R"({"type":"sdp_answer",)" + id + R"(,"nonce_agent":)" + nonce + R"(,"sdp":"v=0","nonce_agent":)" +
           nonce + R"(})"},
      {"an SDP with escapes and spacing", true,
       R"({ "type" : "sdp_offer", )" + id + R"(, "sdp" : "v=0\r\na=x:\u00e7 \/ \ud83d\ude00\t\"q\"",)" +
           R"( "nonce_operator" : )" + nonce + "}"},
  };
  for (const auto& c : cases) {
    (c.from_operator ? r.op : r.agent).ws->send(c.frame);
    Side& to = c.from_operator ? r.agent : r.op;
    ASSERT_FALSE(to.next().is_null()) << c.name;
    EXPECT_EQ(json::parse(*to.last), json::parse(c.frame)) << c.name;  // the same members and values
    EXPECT_EQ(*to.last, messages::write(Msg::parse(c.frame))) << c.name;
  }
  EXPECT_EQ(Msg::parse(cases[0].frame)["sdp"], "v=0 smuggled");  // the value checked: the last
}

// Either side's session_end reaches the other once and ends the session there and in the history.
TEST_F(RemoteTest, AnEndFromEitherSideReachesTheOtherOnce) {
  for (const bool by_agent : {false, true}) {
    Running r = running();
    Side& from = by_agent ? r.agent : r.op;
    Side& to = by_agent ? r.op : r.agent;
    const std::string end = messages::write({{"type", "session_end"},
                                             {"session_id", r.id},
                                             {"reason", by_agent ? "ended_by_agent" : "ended_by_operator"}});
    from.ws->send(end);
    EXPECT_EQ(to.until("session_end"), Msg::parse(end));
    EXPECT_EQ(to.until("session_end", 300ms), Msg()) << "twice";
    EXPECT_EQ(from.until("session_end", 300ms), Msg()) << "echoed";
    EXPECT_EQ(history_state(r.id), "encerrada ended");
    EXPECT_EQ(r.op.ws->closed(), 1000);  // whoever ended it
  }
}

TEST_F(RemoteTest, ARefusedOrLateConsentEndsTheSessionOnBothSides) {
  for (const bool late : {false, true}) {
    control("POST", "/signaling/timing", {{"consent_timeout_s", late ? 0.3 : 120}});
    Running r = running();
    if (late) {
      r.agent.send({{"type", "authorization_challenge"}, {"session_id", r.id}, {"nonce_agent", nonce_agent}});
    } else {
      consent(r, {"view"}, "rejected");
    }
    const char* reason = late ? "consent_timeout" : "consent_rejected";
    EXPECT_EQ(r.op.until("session_end", 2s)["reason"], reason);
    EXPECT_EQ(r.agent.until("session_end", 2s)["reason"], reason);
    EXPECT_EQ(r.op.ws->closed(), 1000);
    EXPECT_EQ(history_state(r.id), std::string(late ? "expirada" : "recusada") + " ended");
  }
}

// A connection that only records what it is sent.
struct Recorder : WsLink {
  void send(std::string data, bool) override { sent.push_back(std::move(data)); }
  void close(std::uint16_t) override {}
  void authenticated() override {}
  std::vector<std::string> sent;
};

// A frame already read from a connection (the operator's or the agent's) that
// another one supersedes before the frame is handled (the lab's mutex held
// meanwhile) is dropped.
TEST_F(RemoteTest, FramesOfASupersededConnectionAreDropped) {
  for (const bool agent_side : {false, true}) {
    Running r = running();
    Side& from = agent_side ? r.agent : r.op;
    Side& other = agent_side ? r.op : r.agent;
    const std::string frame =
        agent_side
            ? messages::write(
                  {{"type", "sdp_answer"}, {"session_id", r.id}, {"sdp", "v=0"}, {"nonce_agent", new_id()}})
            : messages::write({{"type", "sdp_offer"},
                               {"session_id", r.id},
                               {"sdp", "v=0"},
                               {"nonce_operator", new_id()}});
    {
      std::lock_guard lock(store.mutex);
      from.ws->send(frame);
      std::this_thread::sleep_for(300ms);  // the frame waits for the mutex
      if (agent_side) {
        signaling.agent_joined(kSupervised, std::make_shared<Recorder>());
      } else {
        signaling.operator_joined(*signaling.find(r.id), std::make_shared<Recorder>());
      }
    }
    EXPECT_EQ(other.next(500ms), Msg()) << agent_side;
  }
}

TEST_F(RemoteTest, AConsentWithoutAChallengeBringsNoAuthorization) {
  Running r = running();
  r.agent.send({{"type", "consent"},
                {"session_id", r.id},
                {"decision", "accepted"},
                {"accepted_permissions", {"view"}}});
  EXPECT_EQ(r.agent.next()["code"], "desafio_ausente");
  EXPECT_EQ(r.op.next(300ms), Msg());
  EXPECT_EQ(control("GET", "/sessions").body[0]["authz_ids"], json::array());
}

TEST_F(RemoteTest, RenewalsComeChainedAfterEachPeriodAndEachReconnection) {
  control("POST", "/signaling/timing", {{"reauthorize_every_s", 0.4}});
  Running r = running();
  consent(r, {"view"});
  const Msg first = r.op.until("authorization");
  const Msg periodic = r.op.until("reauthorization_required", 2s);
  EXPECT_EQ(periodic["reason"], "periodic");
  const Msg renewed = r.op.next();
  EXPECT_EQ(renewed["type"], "authorization");
  EXPECT_EQ(*authorization(renewed).find(21)->as<Bytes>(), *authorization(first).find(3)->as<Bytes>());
  control("POST", "/signaling/timing", {{"reauthorize_every_s", 0}});
  // A new connection of the operator takes over (4001) and gets a renewal of its own.
  Side again = join(r.id, signaling_token(r.id).body["signaling"]);
  EXPECT_EQ(again.next()["type"], "operator_auth_ok");
  EXPECT_EQ(r.op.ws->closed(), 4001);
  EXPECT_EQ(again.next()["reason"], "reconnection");
  const cbor::Value latest = authorization(again.next());
  ASSERT_NE(latest.find(21), nullptr);
  const auto ids = control("GET", "/sessions").body[0]["authz_ids"];
  EXPECT_EQ(base64url(*latest.find(21)->as<Bytes>()), ids[ids.size() - 2]);
}

// No renewal is issued while the operator is away, so the chain it gets never
// passes through an authorization it did not see.
TEST_F(RemoteTest, RenewalsWaitForTheOperator) {
  control("POST", "/signaling/timing", {{"reauthorize_every_s", 0.2}});
  // Dropped across renewal ticks: the reconnection's authorization chains to the one it saw.
  Running r = running();
  consent(r, {"view"});
  const Msg seen = r.op.until("authorization");
  r.op.ws->close();
  std::this_thread::sleep_for(700ms);
  control("POST", "/signaling/timing", {{"reauthorize_every_s", 0}});
  Side back = join(r.id, signaling_token(r.id).body["signaling"]);
  EXPECT_EQ(back.until("reauthorization_required")["reason"], "reconnection");
  const cbor::Value renewed = authorization(back.next());
  ASSERT_NE(renewed.find(21), nullptr);
  EXPECT_EQ(*renewed.find(21)->as<Bytes>(), *authorization(seen).find(3)->as<Bytes>());
  EXPECT_EQ(control("GET", "/sessions").body[0]["authz_ids"].size(), 2u);

  // Joining first after the consent and some ticks: an authorization that names none before it.
  control("POST", "/signaling/timing", {{"reauthorize_every_s", 0.2}});
  Consented late = consented_before_join(kUnattended, {"view"});
  std::this_thread::sleep_for(700ms);
  control("POST", "/signaling/timing", {{"reauthorize_every_s", 0}});
  Side op = join(late.id, late.grant);
  EXPECT_EQ(op.next()["type"], "operator_auth_ok");
  EXPECT_EQ(op.next()["type"], "consent");  // before the authorization, as at the consent itself
  const Msg first = op.next();
  ASSERT_EQ(first["type"], "authorization");
  EXPECT_EQ(authorization(first).find(21), nullptr);
  EXPECT_EQ(control("GET", "/sessions").body[1]["authz_ids"].size(), 1u);
}

// With no key usable (the only one retired, its successor not yet in use),
// a consent brings no authorization; an operator joining after it neither.
TEST_F(RemoteTest, AConsentNoKeyCanAuthorizeLeavesTheOperatorWaiting) {
  control("POST", "/authz-keys/rotate", json::object());
  ASSERT_EQ(control("POST", "/authz-keys/retire", json::object()).status, 204);
  Consented late = consented_before_join(kUnattended, {"view"});
  EXPECT_TRUE(late.agent.until("authorization", 500ms).is_null());
  Side op = join(late.id, late.grant);
  EXPECT_TRUE(op.until("authorization", 500ms).is_null());
  EXPECT_EQ(control("GET", "/sessions").body[0]["authz_ids"].size(), 0u);
}

// A revoked device loses its sessions and its agent at once; an operator who
// left the account loses the session at its next renewal.
TEST_F(RemoteTest, RevokingTheDeviceOrTheMembershipEndsTheSession) {
  control("POST", "/signaling/timing", {{"reauthorize_every_s", 0.2}});
  for (const int what : {0, 1, 2}) {  // the device revoked, the member gone, the member made a viewer
    const bool device = what == 0;
    Running r = running();
    consent(r, {"view"});
    r.op.until("authorization");
    if (device) {
      const auto revoked =
          api("POST", "/v1/tenants/" + std::string(kDemoTenant) + "/devices/" + kSupervised + "/revocation",
              {{"motivo", "desativado"}}, token);
      ASSERT_EQ(revoked.status, 204) << revoked.raw;
    } else {
      std::lock_guard lock(store.mutex);
      for (auto& m : store.memberships) {
        if (m.user_id != kOperator || m.tenant_id != kDemoTenant) continue;
        (what == 1 ? m.estado : m.perfil) = what == 1 ? "desligado" : "visualizador";
      }
    }
    EXPECT_EQ(r.op.until("session_end", 2s)["reason"], "revoked") << what;
    EXPECT_EQ(r.agent.until("session_end", 2s)["reason"], "revoked") << what;
    if (device) EXPECT_EQ(r.agent.ws->closed(), 1008);
    EXPECT_EQ(history_state(r.id), "revogada ended") << what;
    std::lock_guard lock(store.mutex);
    store.reset();  // the device and the membership as they were
  }
}

// One who left the account after asking gets nothing more of the session: no
// replayed answer, no fresh grant, not the authorization made at the consent.
TEST_F(RemoteTest, AnOperatorWhoLeftTheAccountGetsNoGrantReplayOrHeldAuthorization) {
  const auto leave = [this](const char* estado) {
    std::lock_guard lock(store.mutex);
    for (auto& m : store.memberships) {
      if (m.user_id == kOperator && m.tenant_id == kDemoTenant) m.estado = estado;
    }
  };
  for (const bool by_join : {true, false}) {
    Consented late = consented_before_join(kUnattended, {"view"});
    ASSERT_FALSE(late.agent.until("authorization").is_null());  // the consent is taken
    leave("desligado");
    if (by_join) {
      Side op = join(late.id, late.grant);
      EXPECT_EQ(op.next()["type"], "operator_auth_ok");
      EXPECT_EQ(op.next()["type"], "session_end");  // and nothing before it
    } else {
      EXPECT_EQ(signaling_token(late.id).status, 409);
      // Its former operator may still read how it ended.
      EXPECT_EQ(api("GET", "/v1/app/sessions/" + late.id, nullptr, token).body["end_reason"], "revoked");
    }
    EXPECT_EQ(late.agent.until("session_end", 2s)["reason"], "revoked") << by_join;
    EXPECT_EQ(history_state(late.id), "revogada ended") << by_join;
    leave("ativo");
  }
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  Ask ask;
  ASSERT_EQ(request_session(ask).status, 202);
  leave("desligado");
  const auto replay = request_session(ask);
  EXPECT_EQ(replay.status, 403);
  EXPECT_FALSE(replay.body.contains("signaling"));
}

// An operator that does not come back within the window loses the session;
// one that does keeps it.
TEST_F(RemoteTest, TheSessionEndsWhenTheOperatorStaysAwayBeyondTheWindow) {
  control("POST", "/signaling/timing", {{"reconnect_window_s", 0.4}});
  for (const bool back : {false, true}) {
    Running r = running();
    consent(r, {"view"});
    r.op.until("authorization");
    r.op.ws->close();
    std::optional<Side> again;
    if (back) {
      again = join(r.id, signaling_token(r.id).body["signaling"]);
      EXPECT_EQ(again->next()["type"], "operator_auth_ok");
    }
    const Msg end = r.agent.until("session_end", 1500ms);
    EXPECT_EQ(end.is_null() ? "" : end["reason"], back ? "" : "reconnect_window_exceeded") << back;
    EXPECT_EQ(history_state(r.id), back ? "em_andamento running" : "reconexao_vencida ended") << back;
  }
}

// A timer whose work fails (here the history cannot be written) is logged and
// ends no more than its session's connection: the lab goes on.
TEST_F(RemoteTest, AFailingTimerLeavesTheLabRunning) {
  control("POST", "/signaling/timing", {{"consent_timeout_s", 0.2}});
  Running r = running();
  {
    std::lock_guard lock(store.mutex);
    store.state_file = "/proc/vorna-lab-nowhere/state.json";
  }
  EXPECT_EQ(r.op.until("session_end", 2s)["reason"], "consent_timeout");
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(store.mutex);
    store.state_file.clear();
  }
  EXPECT_EQ(control("GET", "/sessions").status, 200);
}

TEST_F(RemoteTest, ANewRequestOfTheOperatorForTheDeviceTakesItOver) {
  Running r = running();
  const auto answer = request_session();
  ASSERT_EQ(answer.status, 202);
  // The agent hears of it once the old operator has seen its 4001, not before.
  EXPECT_EQ(r.agent.until("session_end", std::chrono::milliseconds(500)), nullptr);
  EXPECT_EQ(r.op.ws->closed(), 4001);
  EXPECT_EQ(r.agent.until("session_end")["session_id"], r.id);
  EXPECT_EQ(r.agent.until("session_request")["session_id"], answer.body["session_id"]);
  EXPECT_EQ(history_state(r.id), "substituida ended");
  EXPECT_EQ(history_state(answer.body["session_id"]), "em_andamento running");
}

TEST_F(RemoteTest, TheHistorysTerminationEndsTheLiveSessionOnBothSides) {
  Running r = running();
  const auto ended =
      api("POST", "/v1/tenants/" + std::string(kDemoTenant) + "/sessions/" + r.id + "/termination",
          json::object(), token);
  ASSERT_EQ(ended.status, 204) << ended.raw;
  EXPECT_EQ(r.op.until("session_end")["reason"], "ended_by_admin");
  EXPECT_EQ(r.agent.until("session_end")["reason"], "ended_by_admin");
  EXPECT_EQ(control("GET", "/sessions").body[0]["state"], "encerrada");
}

}  // namespace
}  // namespace lab
