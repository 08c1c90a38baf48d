// A lab started over the state file of one that was killed (nothing written
// at exit, as after a kill -9) takes up what was running: the history, the
// idempotency records and each running session's authorization chain, so the
// first renewal chains to the authorization the operator holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "readers.h"
#include "remote_fixture.h"

namespace lab {
namespace {

// A connection that keeps what it is sent.
struct Recorder : WsLink {
  std::vector<std::string> sent;
  std::optional<std::uint16_t> closed;
  void send(std::string data, bool) override { sent.push_back(std::move(data)); }
  void close(std::uint16_t code) override { closed = code; }
  void authenticated() override {}
  std::vector<Msg> of_type(const std::string& type) const {
    std::vector<Msg> out;
    for (const auto& text : sent) {
      if (Msg m = Msg::parse(text); m["type"] == type) out.push_back(m);
    }
    return out;
  }
};

class RestartTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    dir = std::filesystem::temp_directory_path() / ("vorna-restart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::lock_guard lock(store.mutex);
    store.state_file = dir / "service-state.json";
    store.save();
  }
  void TearDown() override {
    RemoteTest::TearDown();
    std::filesystem::remove_all(dir);
  }

  // A second lab over the state file as it is now, sharing the keys (their
  // own file is tested with them).
  struct Restarted {
    Store store;
    boost::asio::io_context io;  // never run: its timers only need to exist
    std::unique_ptr<Signaling> hub;
  };
  std::unique_ptr<Restarted> restart() {
    auto r = std::make_unique<Restarted>();
    r->store.now = [this] { return clock.load(); };
    load_seed(r->store, VORNA_LAB_SEED, passwords);
    r->store.state_file = store.state_file;
    r->store.load_state();
    r->hub = std::make_unique<Signaling>(r->store, keys, r->io);
    r->hub->set_port(api_port);
    return r;
  }

  documents::AuthzPayload read(const Msg& authorization) {
    const auto envelope = base64url_decode(authorization.value("cose_sign1", ""));
    const auto payload = envelope ? keys.verify_own(*envelope, audience()) : std::nullopt;
    if (!payload) throw std::runtime_error("not signed by the lab's keys");
    return readers::decode_session_authz(*payload);
  }

  std::filesystem::path dir;
};

TEST_F(RestartTest, ARunningSessionsFirstRenewalAfterARestartChainsToWhatTheOperatorHolds) {
  Running r = running({"keyboard", "mouse", "view"});
  {
    std::lock_guard lock(store.mutex);
    LiveSession* live = signaling.find(r.id);
    live->device_epoch = 3;
    live->tenant_epoch = 5;
    live->operator_authz_epoch = 7;
  }
  consent(r, {"mouse", "view"});
  ASSERT_EQ(r.op.next()["type"], "consent");
  const auto held = read(r.op.until("authorization"));

  auto after = restart();
  std::lock_guard lock(after->store.mutex);
  // The history and the session's creation, whose replay must name the same session.
  const auto record = std::find_if(after->store.sessions.begin(), after->store.sessions.end(),
                                   [&](const RemoteSession& s) { return s.id == r.id; });
  ASSERT_NE(record, after->store.sessions.end());
  EXPECT_EQ(record->estado, "em_andamento");
  EXPECT_FALSE(record->encerrada_em);
  EXPECT_EQ(after->store.idempotency.size(), store.idempotency.size());
  LiveSession* live = after->hub->find(r.id);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->granted, (std::vector<std::string>{"mouse", "view"}));

  // Both sides come back: the agent first, then the operator with a fresh grant.
  const auto agent = std::make_shared<Recorder>();
  after->hub->agent_joined(kSupervised, agent);
  const auto op = std::make_shared<Recorder>();
  after->hub->operator_joined(*live, op);
  EXPECT_FALSE(op->closed);
  ASSERT_EQ(op->of_type("authorization").size(), 1u);
  EXPECT_EQ(op->of_type("reauthorization_required").at(0)["reason"], "reconnection");
  const auto renewal = read(op->of_type("authorization")[0]);
  ASSERT_TRUE(renewal.prev_authz_id);
  EXPECT_EQ(*renewal.prev_authz_id, held.authz_id);
  EXPECT_NE(renewal.authz_id, held.authz_id);
  EXPECT_EQ(renewal.session_id, held.session_id);
  EXPECT_EQ(renewal.nonce_agent, held.nonce_agent);
  EXPECT_EQ(renewal.operator_pk, operator_key.public_key);
  EXPECT_EQ(renewal.reservation_id, held.reservation_id);
  EXPECT_EQ(renewal.permissions, held.permissions);
  EXPECT_EQ(std::tuple(renewal.device_epoch, renewal.tenant_epoch, renewal.operator_authz_epoch),
            std::tuple(3, 5, 7));
  EXPECT_FALSE(agent->of_type("authorization").empty());
}

// What no longer runs is not taken up: an ended session, or everything after
// the control port's reset; a session still waiting for consent is.
TEST_F(RestartTest, OnlySessionsStillRunningAreTakenUp) {
  const struct {
    const char* name;
    std::function<void(Running&)> then;
    bool taken_up;
  } cases[] = {
      {"waiting for consent", [](Running&) {}, true},
      {"ended by the operator",
       [](Running& r) {
         r.op.send({{"type", "session_end"}, {"session_id", r.id}, {"reason", "ended_by_operator"}});
         EXPECT_TRUE(r.op.ws->closed().has_value());
       },
       false},
      {"the lab reset", [this](Running&) { EXPECT_EQ(control("POST", "/reset", json::object()).status, 204); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running r = running();
    c.then(r);
    auto after = restart();
    std::lock_guard lock(after->store.mutex);
    EXPECT_EQ(after->hub->find(r.id) != nullptr, c.taken_up);
  }
}

}  // namespace
}  // namespace lab
