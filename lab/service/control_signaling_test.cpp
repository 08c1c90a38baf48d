// The control port's calls about live sessions, as the hostile-service tests
// use them: frames injected verbatim, re-authorization on demand,
// authorizations made to order, and armed faults of the session API.
#include "remote_fixture.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

// The odd spacing in the first body would be lost if the service parsed the frame and wrote it out
// again, and the second body is not JSON at all. Between them the cases cover both ways to name a
// session and both frame types.
TEST_F(RemoteTest, InjectedFramesReachTheOperatorVerbatim) {
  Running r = running();
  const struct {
    std::string path;
    std::string body;
    bool binary;
  } cases[] = {
      {"/signaling/latest/inject", R"({"type":"nonsense", "spaced" : true})", false},
      {"/signaling/" + r.id + "/inject?binary=1", "\x01\x02not text", true},
  };
  for (const auto& c : cases) {
    // Uses the same clock as the service's at_ms, which is what makes the two numbers comparable.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const auto answer = call(control_port, "POST", c.path, c.body);
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_GE(answer.body["at_ms"].get<std::int64_t>(), before);
    EXPECT_EQ(r.op.ws->read(), c.body);
    EXPECT_EQ(r.op.ws->last_binary(), c.binary);
  }
  // A fresh id belongs to no session, so the lookup fails with 404 before the operator connection
  // is considered.
  EXPECT_EQ(control("POST", "/signaling/" + new_id() + "/inject").status, 404);
}

// Follows one chain of authorizations through a delivered change, one kept back and raised epochs.
// Label 3 holds an authorization's own id and label 21 the id of the one before it.
TEST_F(RemoteTest, AuthorizationsMadeToOrderChangeOneThingAndChainWhenDelivered) {
  Running r = running({"keyboard", "view"});
  consent(r, {"keyboard", "view"});
  const cbor::Value issued = authorization(r.op.until("authorization"));
  ASSERT_NE(issued.find(3), nullptr);
  // Takes the first authorization off the agent's queue, so that the wait for the delivered one
  // below cannot match this one.
  r.agent.until("authorization");
  const auto made =
      control("POST", "/session-authz",
              {{"session", "latest"}, {"override", {{"permissions_max", {"view"}}}}, {"deliver", true}});
  ASSERT_EQ(made.status, 200) << made.raw;
  const Msg delivered = r.op.until("authorization");
  EXPECT_EQ(delivered["cose_sign1"], made.body["envelope"]);
  EXPECT_EQ(r.agent.until("authorization")["cose_sign1"], made.body["envelope"]);
  const cbor::Value changed = authorization(delivered);
  // Everything but the asked change is what the service would issue next.
  EXPECT_EQ(changed.find(13)->as<cbor::Array>()->size(), 1u);
  // The chain link: the made authorization names the first as its predecessor and has a fresh id
  // of its own.
  EXPECT_EQ(*changed.find(21)->as<Bytes>(), *issued.find(3)->as<Bytes>());
  EXPECT_NE(*changed.find(3)->as<Bytes>(), *issued.find(3)->as<Bytes>());
  // Compares encoded bytes, so nested values are compared whole. Labels 3, 13 and 21 are missing
  // because they are meant to differ and are checked above.
  for (const int label : {4, 5, 6, 9, 10, 11, 12, 14, 15, 16, 17, 18, 23, 24}) {
    EXPECT_EQ(cbor::encode(*changed.find(label)), cbor::encode(*issued.find(label))) << "label " << label;
  }
  // The next renewal chains to the delivered one; one kept back changes nothing.
  control("POST", "/session-authz", {{"session", r.id}, {"override", {{"exp", clock + 5}}}});
  control("POST", "/signaling/latest/reauthorize", {{"reason", "permissions_changed"}, {"authorize", true}});
  EXPECT_EQ(r.op.until("reauthorization_required")["reason"], "permissions_changed");
  // next() and not until(): the authorization must be the very next message after
  // reauthorization_required.
  const cbor::Value next = authorization(r.op.next());
  EXPECT_EQ(*next.find(21)->as<Bytes>(), *changed.find(3)->as<Bytes>());
  // The first, the delivered and the renewed authorization make 3; the one kept back is not
  // counted.
  EXPECT_EQ(control("GET", "/sessions").body[0]["authz_ids"].size(), 3u);
  // Delivered epochs become the marks later renewals carry; a lower one lowers none.
  control("POST", "/session-authz",
          {{"session", r.id},
           {"override", {{"device_epoch", 3}, {"tenant_epoch", 5}, {"operator_authz_epoch", 7}}},
           {"deliver", true}});
  r.op.until("authorization");
  control("POST", "/session-authz",
          {{"session", r.id}, {"override", {{"device_epoch", 2}, {"tenant_epoch", 1}}}, {"deliver", true}});
  r.op.until("authorization");
  // The second delivery asked for device epoch 2 and tenant epoch 1, below the 3 and 5 delivered
  // before, and left the operator's alone. The renewal must therefore carry 3, 5 and 7.
  control("POST", "/signaling/latest/reauthorize", {{"reason", "periodic"}, {"authorize", true}});
  r.op.until("reauthorization_required");
  const cbor::Value raised = authorization(r.op.next());
  // Starts from -1, so a missing label fails the comparison instead of following a null pointer.
  const auto number = [](const cbor::Value* v) {
    std::int64_t i = -1;
    if (v) v->small_int(i);
    return i;
  };
  EXPECT_EQ(number(raised.find(12)->find(3)), 3);  // device epoch
  EXPECT_EQ(number(raised.find(24)), 5);           // tenant epoch
  EXPECT_EQ(number(raised.find(18)), 7);           // operator authorization epoch
  // The first three rows are malformed requests and get 400. "retired" is a valid signer, but no
  // key has been retired in this test, so it conflicts with the present state; the last row names
  // no session.
  const struct {
    json body;
    int status;
  } refused[] = {
      {{{"session", "latest"}, {"override", {{"colour", "blue"}}}}, 400},
      {{{"session", "latest"}, {"override", {{"iat", "now"}}}}, 400},
      {{{"session", "latest"}, {"signer", "nobody"}}, 400},
      {{{"session", "latest"}, {"signer", "retired"}}, 409},
      {{{"session", new_id()}}, 404},
  };
  for (const auto& c : refused)
    EXPECT_EQ(control("POST", "/session-authz", c.body).status, c.status) << c.body;
}

TEST_F(RemoteTest, ArmedFaultsAnswerTheNextRequestsThenStop) {
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  control(
      "POST", "/faults",
      {{"on", "sessions"}, {"status", 503}, {"code", "indisponivel"}, {"retry_after_s", 2}, {"times", 2}});
  // Uses up both armed answers; a third pass would reach the real session API.
  for (int i = 0; i < 2; ++i) {
    const auto busy = request_session();
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body["code"], "indisponivel");
    EXPECT_NE(busy.raw.find("Retry-After: 2\r\n"), std::string::npos);
  }
  const std::string elsewhere = new_id();
  // No "times" is given, so this fault serves one request, and the request_session() after the
  // next must be answered normally with 202.
  control("POST", "/faults", {{"on", "sessions"}, {"grant_session", elsewhere}});
  const std::string misdirected = request_session().body["signaling"]["url"];
  // The signaling URL ends in the session id, which is 22 characters long, so the tail shows which
  // session the grant points to.
  EXPECT_EQ(misdirected.substr(misdirected.size() - 22), elsewhere);
  const auto started = request_session();
  ASSERT_EQ(started.status, 202);
  const std::string id = started.body["session_id"];
  control("POST", "/faults", {{"on", "signaling-token"}, {"grant_session", elsewhere}, {"delay_ms", 300}});
  // Read after the fault is armed and just before the request, so the time measured is that of the
  // delayed answer.
  const auto start = std::chrono::steady_clock::now();
  const auto grant = signaling_token(id);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(grant.status, 201);
  const std::string url = grant.body["signaling"]["url"];
  EXPECT_EQ(url.substr(url.size() - 22), elsewhere);
  // The single use is spent, so the grant names the requested session again. `url.size()` can be
  // reused because both ids have the same length.
  EXPECT_EQ(signaling_token(id).body["signaling"]["url"].get<std::string>().substr(url.size() - 22), id);
}

// While withheld, each renewal the service asks for reaches the agent alone,
// whatever asked for it; released, the next one chains to the operator's last.
TEST_F(RemoteTest, AWithheldAuthorizationReachesTheAgentButNotTheOperator) {
  Running r = running();
  consent(r, {"view"});
  // Kept for the end of the test: this is the last authorization the operator gets before
  // withholding starts.
  const Msg seen = r.op.until("authorization");
  ASSERT_FALSE(seen.is_null());
  r.agent.until("authorization");
  ASSERT_EQ(control("POST", "/signaling/latest/withhold-authorization", {{"on", true}}).status, 204);
  const struct {
    const char* reason;
    bool rejoin;  // a new operator connection asks for it, not the control port
  } triggers[] = {{"periodic", false}, {"permissions_changed", false}, {"reconnection", true}};
  for (const auto& t : triggers) {
    SCOPED_TRACE(t.reason);
    if (t.rejoin) {
      // The new connection replaces the old one in `r.op`, and joining is itself what makes the
      // service ask for re-authorization with the reason "reconnection".
      r.op = join(r.id, signaling_token(r.id).body["signaling"]);
      ASSERT_EQ(r.op.next()["type"], "operator_auth_ok");
    } else {
      control("POST", "/signaling/" + r.id + "/reauthorize", {{"reason", t.reason}, {"authorize", true}});
    }
    EXPECT_EQ(r.op.until("reauthorization_required")["reason"], t.reason);
    // An empty message means nothing arrived within 300 ms. The agent's copy waits in its own
    // queue meanwhile and is read next.
    EXPECT_EQ(r.op.next(300ms), Msg());
    EXPECT_EQ(r.agent.until("reauthorization_required")["reason"], t.reason);
    EXPECT_EQ(r.agent.next()["type"], "authorization");
  }
  // The first authorization and the three withheld ones: those count as issued although the
  // operator did not see them.
  EXPECT_EQ(control("GET", "/sessions").body[0]["authz_ids"].size(), 4u);
  EXPECT_EQ(control("POST", "/signaling/latest/withhold-authorization", {{"on", "no"}}).status, 400);

  ASSERT_EQ(control("POST", "/signaling/latest/withhold-authorization", {{"on", false}}).status, 204);
  control("POST", "/signaling/latest/reauthorize", {{"reason", "periodic"}, {"authorize", true}});
  EXPECT_EQ(r.op.next()["type"], "reauthorization_required");
  const cbor::Value released = authorization(r.op.next());
  ASSERT_NE(released.find(21), nullptr);
  // The link skips the three ids the operator was not given; chained to the newest id, the
  // authorization would name a predecessor unknown to the operator.
  EXPECT_EQ(*released.find(21)->as<Bytes>(), *authorization(seen).find(3)->as<Bytes>());
}

// What the operator sent is kept for the control port within bounds: the
// latest 256 frames, and no more than 1 MiB of them.
TEST_F(RemoteTest, TheOperatorsFramesAreKeptWithinBounds) {
  Running r = running();
  for (int i = 0; i < 300; ++i) r.op.ws->send("frame " + std::to_string(i));
  // Each of these frames is answered with an error, so 300 errors prove that the service has
  // handled them all before the kept list is read. With 256 kept, 300 - 256 = 44 is the oldest
  // left.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(r.op.next()["type"], "error") << i;
  auto kept = control("GET", "/signaling/latest/from-operator").body;
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept[0], "frame 44");
  EXPECT_EQ(kept[255], "frame 299");
  // Four make 1,080,000 bytes against the 1,048,576 of 1 MiB, while three make 810,000 and fit.
  const std::string big(270'000, 'x');  // four of them pass 1 MiB
  for (int i = 0; i < 4; ++i) {
    r.op.ws->send(big);
    ASSERT_EQ(r.op.next()["type"], "error") << i;
  }
  kept = control("GET", "/signaling/latest/from-operator").body;
  // The oldest go first: to drop the first big frame, all the small ones before it must have gone
  // too, which leaves three big ones.
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_TRUE(kept[0] == big);  // not printed: 270 kB
}

}  // namespace
}  // namespace lab
