// The agent's connection over time: presence in the device list, a drop (also
// made by the control port) and a rejoin of a running session, a changed grant during a session, and the
// lab's reset, which agents outlive.
#include "remote_fixture.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

// Each test plays the parties itself: a Side is one end of a signaling connection, while api() and
// control() reach the service over HTTP. A test reads device_auth_ok before it relies on an
// agent's connection, so the later checks do not race the handshake.
class AgentSignalingTest : public RemoteTest {
 protected:
  // The device's presenca as the account's device list shows it.
  std::string presence(const std::string& device_id) {
    std::string query;
    // The list comes in pages, so the search follows next_cursor until the device turns up. The
    // cap of ten pages keeps a cursor that never runs out from hanging the test. A listed device
    // whose field is not a string reads as "null", which stays distinct from "absent".
    for (int page = 0; page < 10; ++page) {
      const auto answer =
          api("GET", "/v1/tenants/" + std::string(kDemoTenant) + "/devices" + query, nullptr, token);
      for (const auto& d : answer.body["items"]) {
        if (d["device_id"] == device_id)
          return d["presenca"].is_string() ? d["presenca"].get<std::string>() : "null";
      }
      if (!answer.body["next_cursor"].is_string()) break;
      query = "?cursor=" + answer.body["next_cursor"].get<std::string>();
    }
    return "absent";
  }
};

TEST_F(AgentSignalingTest, TheLabDeviceIsOnlineExactlyWhileItsAgentIsConnected) {
  EXPECT_EQ(presence(kSupervised), "offline");
  Side a = agent(kSupervised);
  ASSERT_EQ(a.next()["type"], "device_auth_ok");
  EXPECT_EQ(presence(kSupervised), "online");
  EXPECT_EQ(presence(kUnattended), "offline");
  a.ws->close(1000);
  EXPECT_TRUE(a.ws->closed().has_value());
  // The service may notice the close a little after this end does, so the test polls, for up to 50
  // sleeps of 20 ms, about a second, before the final check.
  for (int i = 0; i < 50 && presence(kSupervised) != "offline"; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(presence(kSupervised), "offline");
}

TEST_F(AgentSignalingTest, TheControlPortDropsAnAgentsConnection) {
  // 1006 cannot travel in a close frame; it is what an endpoint reports when the connection goes
  // without one. The pair therefore covers both an orderly close and an abrupt cut.
  for (const int code : {4002, 1006}) {
    Side a = agent(kSupervised);
    ASSERT_EQ(a.next()["type"], "device_auth_ok");
    EXPECT_EQ(control("POST", "/devices/" + std::string(kSupervised) + "/drop", {{"code", code}}).status,
              204);
    EXPECT_EQ(a.ws->closed(), code);
  }
  // The loop's last drop left no agent connected, so there is nothing to drop now and the answer
  // is 404.
  EXPECT_EQ(control("POST", "/devices/" + std::string(kSupervised) + "/drop", {{"code", 1000}}).status, 404);
}

TEST_F(AgentSignalingTest, AnAgentBackInTimeRejoinsItsSessionAndOneThatStaysAwayEndsIt) {
  // The rejoin window is cut to 0.6 s so that the waits below can outlast it: the 1 s of silence
  // shows the rejoin held, and the 3 s wait leaves room for the session to end.
  control("POST", "/signaling/timing", {{"agent_rejoin_s", 0.6}});
  Running r = running();
  consent(r, {"view"});
  const Msg first = r.op.until("authorization");
  r.agent.ws->close(1000);
  EXPECT_TRUE(r.agent.ws->closed().has_value());
  Side back = agent(kSupervised);
  ASSERT_EQ(back.next()["type"], "device_auth_ok");
  // Agent and operator must each be told why before they get the renewed authorization. Its field
  // 21 repeats the bytes of the first one's field 3, which ties the renewal to that authorization.
  for (Side* side : {&back, &r.op}) {
    EXPECT_EQ(side->until("reauthorization_required")["reason"], "reconnection");
    const cbor::Value renewed = authorization(side->until("authorization"));
    ASSERT_NE(renewed.find(21), nullptr);
    EXPECT_EQ(*renewed.find(21)->as<Bytes>(), *authorization(first).find(3)->as<Bytes>());
  }
  EXPECT_EQ(r.op.until("session_end", 1s), Msg()) << "the session goes on";

  back.ws->close(1000);
  EXPECT_EQ(r.op.until("session_end", 3s)["reason"], "ended_by_agent");
  EXPECT_EQ(history_state(r.id), "encerrada ended");
}

TEST_F(AgentSignalingTest, AnAgentBackBeforeConsentingIsAskedAgain) {
  Running r = running();
  r.agent.ws->close(1000);
  EXPECT_TRUE(r.agent.ws->closed().has_value());
  Side back = agent(kSupervised);
  ASSERT_EQ(back.next()["type"], "device_auth_ok");
  // Uses next() rather than until(), so the repeated request has to be the very first message
  // after the login. No consent was given yet, so there is no authorization to renew.
  const Msg asked = back.next();
  EXPECT_EQ(asked["type"], "session_request");
  EXPECT_EQ(asked["session_id"], r.id);
}

TEST_F(AgentSignalingTest, ALaterConsentChangesTheGrantThroughAPermissionsChangedRenewal) {
  Running r = running();
  consent(r, {"clipboard", "keyboard", "mouse", "view"});
  EXPECT_EQ(r.op.until("consent")["decision"], "accepted");
  const Msg first = r.op.until("authorization");
  // A second consent in the same session, now for one of the four permissions granted before. It
  // has to lead to a renewal for both sides, not to a new session.
  r.agent.send({{"type", "consent"},
                {"session_id", r.id},
                {"decision", "accepted"},
                {"accepted_permissions", {"view"}}});
  for (Side* side : {&r.agent, &r.op}) {
    EXPECT_EQ(side->until("reauthorization_required")["reason"], "permissions_changed");
    const cbor::Value renewed = authorization(side->until("authorization"));
    ASSERT_NE(renewed.find(13), nullptr);
    // Comparing the encodings checks the whole list at once: a permission left over from the first
    // grant would change the bytes.
    EXPECT_EQ(cbor::encode(*renewed.find(13)), cbor::encode(cbor::Array{"view"}));
    EXPECT_EQ(*renewed.find(21)->as<Bytes>(), *authorization(first).find(3)->as<Bytes>());
  }
  EXPECT_EQ(control("GET", "/sessions").body[0]["granted"], json::array({"view"}));
}

TEST_F(AgentSignalingTest, AResetEndsTheAgentsSessionsAndKeepsItConnected) {
  Running r = running();
  ASSERT_EQ(control("POST", "/reset", json::object()).status, 204);
  EXPECT_EQ(r.agent.until("session_end")["reason"], "ended_by_admin");
  token = access(kAdministrador, kDemoTenant);
  // No new agent() call was made since the reset, so being online here, and getting the next
  // session_request on r.agent, shows that the old connection survived.
  EXPECT_EQ(presence(kSupervised), "online");
  const auto again = request_session();
  ASSERT_EQ(again.status, 202) << again.raw;
  EXPECT_EQ(r.agent.until("session_request")["session_id"], again.body["session_id"]);
}

}  // namespace
}  // namespace lab
