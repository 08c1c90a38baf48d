// The paged lists (devices, sessions with `ativas`), their cursors, ending a
// session, and the records surviving a restart.
#include <set>

#include "cursor.h"
#include "lab_api_fixture.h"

namespace lab {
namespace {

using json = nlohmann::json;

const std::string kDemo = kDemoTenant;
const std::string kOther = kOtherTenant;

// Each test starts with a fresh token for an administrator of the demo account, and get() sends
// whatever `token` holds at that moment. A test acts as somebody else by assigning to `token`, so
// requests made after that run under the new identity.
class TenantListsTest : public LabApiTest {
 protected:
  void SetUp() override {
    LabApiTest::SetUp();
    token = access(kAdministrador, kDemo);
  }
  Answer get(const std::string& list, const std::string& query = "", const std::string& tenant = kDemo) {
    return api("GET", "/v1/tenants/" + tenant + "/" + list + query, nullptr, token);
  }
  // Every page of a list, following next_cursor.
  std::vector<json> pages(const std::string& list, const std::string& filter = "") {
    std::vector<json> out;
    std::string query = filter.empty() ? "" : "?" + filter;
    for (;;) {
      const auto answer = get(list, query);
      EXPECT_EQ(answer.status, 200) << answer.body.dump();
      // A server whose cursors never end cannot hang the test: once 11 pages are held, the next
      // answer is dropped and the loop stops. After a failed request the pages gathered so far are
      // returned.
      if (answer.status != 200 || out.size() > 10) return out;
      out.push_back(answer.body);
      if (answer.body["next_cursor"].is_null()) return out;
      // The filter goes along with every cursor, since a cursor is accepted only for the list it
      // was issued for. With the filter `ativas=true` the second request ends in
      // `?ativas=true&cursor=...`; without one it is just `?cursor=...`.
      query = filter.empty() ? "?" : "?" + filter + "&";
      query += "cursor=";
      query += answer.body["next_cursor"].get<std::string>();
    }
  }
  static json all_items(const std::vector<json>& pages) {
    json items = json::array();
    for (const auto& p : pages) {
      for (const auto& i : p["items"]) items.push_back(i);
    }
    return items;
  }
  std::string token;
};

TEST_F(TenantListsTest, DevicesComeInThreePagesWithEveryStatusAndPresence) {
  const auto list = pages("devices");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["items"].size(), kPageSize);
  EXPECT_EQ(list[1]["items"].size(), kPageSize);
  const auto items = all_items(list);
  std::vector<std::string> expected;
  // The expectation is computed from the seed, in the seed's own order, so editing the seed's
  // devices changes what the list must return.
  for (const auto& d : store.seed.devices) {
    if (d.tenant_id == kDemo) expected.push_back(d.id);
  }
  std::vector<std::string> got;
  std::set<std::string> statuses, presences;
  int unnamed = 0;
  for (const auto& d : items) {
    got.push_back(d["device_id"]);
    // An identifier of 16 bytes takes 22 base64url characters without padding: 128 bits at 6 bits
    // each, rounded up.
    EXPECT_EQ(d["device_id"].get<std::string>().size(), 22u);
    EXPECT_TRUE(base64url_decode(d["device_id"].get<std::string>())) << d.dump();
    // Only the member's presence is checked, because `nome` and `presenca` may be null and must
    // still appear in the item.
    for (const char* member : {"nome", "so_versao", "presenca", "status", "agente_versao", "fingerprint"}) {
      EXPECT_TRUE(d.contains(member)) << member;
    }
    statuses.insert(d["status"]);
    // A null presence is recorded as the word "null", so that the set of strings below can show
    // that this case occurs too.
    presences.insert(d["presenca"].is_null() ? "null" : d["presenca"].get<std::string>());
    unnamed += d["nome"].is_null();
  }
  EXPECT_EQ(got, expected);  // the account's devices, in order, each once
  EXPECT_EQ(statuses, (std::set<std::string>{"ativo", "pendente", "revogado"}));
  EXPECT_EQ(presences, (std::set<std::string>{"online", "offline", "unknown", "null"}));
  EXPECT_EQ(unnamed, 1);
  // dump() leaves UTF-8 text unescaped by default, so the accented name can be searched for as it
  // is written here.
  EXPECT_NE(items.dump().find("Estação São João"), std::string::npos);
}

TEST_F(TenantListsTest, ADeviceIsRevokedOnceAndStaysListed) {
  const std::string id = get("devices").body["items"][0]["device_id"];
  const std::string revocation = "/v1/tenants/" + kDemo + "/devices/" + id + "/revocation";
  // A missing `motivo` and an unknown one are both refused with 422, and the answer names the
  // offending member.
  for (const json& body : {json::object(), json{{"motivo", "perdido"}}}) {
    const auto refused = api("POST", revocation, body, token);
    EXPECT_EQ(refused.status, 422) << body.dump();
    EXPECT_EQ(refused.body["invalid_params"][0]["name"], "motivo") << body.dump();
  }
  // The two refused requests must have changed nothing, so the device is still active before the
  // valid one.
  EXPECT_EQ(get("devices").body["items"][0]["status"], "ativo");
  EXPECT_EQ(api("POST", revocation, {{"motivo", "desativado"}}, token).status, 204);
  EXPECT_EQ(get("devices").body["items"][0]["status"], "revogado");
  // Revoking is not idempotent: the second request gets an error code instead of another 204.
  EXPECT_EQ(api("POST", revocation, {{"motivo", "desativado"}}, token).body["code"], "dispositivo_revogado");
}

// A cursor serves only the account and the list it was issued for, unedited.
TEST_F(TenantListsTest, CursorsOfAnotherAccountListOrFilterAreRefused) {
  const std::string devices = get("devices").body["next_cursor"];
  const std::string sessions = get("sessions").body["next_cursor"];
  // One character inside the tag: the last one has spare bits a strict decoder refuses first.
  std::string edited = devices;
  // The middle of what follows the dot. With the dot at 10 in a cursor of 30 characters this is 10
  // + 20 / 2 = 20.
  const auto inside = devices.find('.') + (devices.size() - devices.find('.')) / 2;
  // The replacement differs from the original whatever it was: an A becomes B, and any other
  // character becomes A.
  edited[inside] = edited[inside] == 'A' ? 'B' : 'A';
  std::string moved = devices;  // the same tag over another position
  moved.replace(0, moved.find('.'), base64url(std::string_view("00000001")));
  std::string foreign;
  {
    // Handlers run with the store's mutex held, so this block releases it before the requests
    // below are sent.
    std::lock_guard lock(store.mutex);
    foreign = issue_cursor(store, "devices", kOther, "00000000");
  }
  // Each row is a request and the status it must get. An empty cursor is an error and does not
  // mean the first page, while `ativas=false` counts as the same list as no filter at all, so it
  // takes the same cursor.
  const struct {
    const char* list;
    std::string query;
    int status;
  } cases[] = {
      {"devices", "?cursor=" + devices, 200},
      {"devices", "?cursor=" + edited, 400},
      {"devices", "?cursor=" + moved, 400},
      {"devices", "?cursor=" + foreign, 400},
      {"devices", "?cursor=" + sessions, 400},
      {"devices", "?cursor=", 400},
      {"devices", "?cursor=bm9wZQ", 400},
      {"sessions", "?cursor=" + sessions, 200},
      {"sessions", "?cursor=" + devices, 400},
      {"sessions", "?ativas=true&cursor=" + sessions, 400},  // issued for the whole history
      {"sessions", "?ativas=false&cursor=" + sessions, 200},
  };
  for (const auto& c : cases) {
    const auto answer = get(c.list, c.query);
    EXPECT_EQ(answer.status, c.status) << c.list << c.query;
    if (c.status == 400) {
      EXPECT_EQ(answer.body["code"], "cursor_invalido") << c.list << c.query;
    }
  }
  // The other account's own list does not take this account's cursor either.
  token = access(kGestor, kOther);
  // The token now belongs to a member of the other account, so the refusal comes from the cursor
  // and not from a lack of access.
  EXPECT_EQ(get("devices", "?cursor=" + devices, kOther).body["code"], "cursor_invalido");
}

TEST_F(TenantListsTest, SessionsComeNewestFirstAndAtivasKeepsOnlyRunningOnes) {
  const auto history = all_items(pages("sessions"));
  std::size_t seeded = 0;
  for (const auto& s : store.seed.sessions) seeded += s.tenant_id == kDemo;
  ASSERT_EQ(history.size(), seeded);
  // More than one page is needed, or the order would never be checked across a page boundary.
  ASSERT_GT(seeded, kPageSize);
  std::set<std::int64_t> durations;
  bool unnamed = false, no_device = false, quick = false;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto& s = history[i];
    if (i > 0) {
      // The times are compared as text, which follows time order only while they share one
      // fixed-width format. Equal starts are allowed.
      EXPECT_GE(history[i - 1]["iniciada_em"], s["iniciada_em"]);
    }
    if (s["encerrada_em"].is_null()) {
      EXPECT_TRUE(s["duracao_s"].is_null());
    } else {
      // The duration is the whole number of seconds between the two printed times; a running
      // session has null for both end and duration.
      EXPECT_EQ(*parse_iso8601(s["encerrada_em"].get<std::string>()) - *parse_iso8601(s["iniciada_em"].get<std::string>()),
                s["duracao_s"].get<std::int64_t>());
      durations.insert(s["duracao_s"].get<std::int64_t>());
    }
    unnamed |= s["operador"]["nome"].is_null();
    no_device |= s["device_id"].is_null();
    quick |= s["modalidade"] == "quick_support";
  }
  // The seed has to keep sessions of exactly these lengths, as well as one without an operator
  // name, one without a device and one of quick support.
  for (const std::int64_t d : {29, 30, 89, 90}) EXPECT_TRUE(durations.count(d)) << d;
  EXPECT_TRUE(unnamed && no_device && quick);

  const auto running = all_items(pages("sessions", "ativas=true"));
  std::size_t expected = 0;
  // The filtered list is measured against the unfiltered one, so the two requests must agree on
  // what is running.
  for (const auto& s : history) expected += s["encerrada_em"].is_null();
  EXPECT_EQ(running.size(), expected);
  for (const auto& s : running) EXPECT_TRUE(s["encerrada_em"].is_null()) << s.dump();
  // A value of `ativas` that is not understood is refused rather than read as false.
  EXPECT_EQ(get("sessions", "?ativas=sim").status, 400);
}

// Enough running sessions for two pages: a page of `ativas` holds only running
// ones, and ending one on the first page does not shift the second.
TEST_F(TenantListsTest, RunningSessionsPageAndEndingOneKeepsTheCursorsPlace) {
  {
    std::lock_guard lock(store.mutex);
    for (int i = 0; i < 9; ++i) {
      store.sessions.push_back({new_id(), kDemo, 1'700'000'000 + i, std::nullopt, "m", std::nullopt, "assistida",
                                std::nullopt, "em_andamento"});
    }
  }
  const auto first = get("sessions", "?ativas=true").body;
  ASSERT_EQ(first["items"].size(), kPageSize);
  const std::string ended = first["items"][0]["session_id"];
  const std::string termination = "/v1/tenants/" + kDemo + "/sessions/" + ended + "/termination";
  ASSERT_EQ(api("POST", termination, json::object(), token).status, 204);
  EXPECT_EQ(api("POST", termination, json::object(), token).body["code"], "sessao_encerrada");

  const auto second = get("sessions", "?ativas=true&cursor=" + first["next_cursor"].get<std::string>()).body;
  // The 12 are the nine sessions added above and three that the seed must already have running.
  // Only 11 still run by now, but the ended one was on the first page, so the second page loses
  // nothing.
  EXPECT_EQ(second["items"].size(), 12 - kPageSize);
  EXPECT_TRUE(second["next_cursor"].is_null());
  for (const auto& s : second["items"]) {
    EXPECT_TRUE(s["encerrada_em"].is_null());
    // No session may appear on both pages, which would happen if the cursor slipped back by one.
    for (const auto& f : first["items"]) EXPECT_NE(f["session_id"], s["session_id"]);
  }
  for (const auto& s : all_items(pages("sessions"))) {
    if (s["session_id"] != ended) continue;
    // The end is stamped with the fixture's `clock`, so this holds only while the clock is not
    // moved after the termination.
    EXPECT_EQ(s["encerrada_em"], iso8601(clock));
    EXPECT_EQ(s["duracao_s"], clock - *parse_iso8601(s["iniciada_em"].get<std::string>()));
  }
  for (const auto& s : all_items(pages("sessions", "ativas=true"))) EXPECT_NE(s["session_id"], ended);
}

TEST_F(TenantListsTest, RecordsSurviveARestartAndResetRestoresTheSeed) {
  const auto dir = std::filesystem::temp_directory_path() / ("lab-state-" + new_id());
  std::filesystem::create_directories(dir);
  {
    std::lock_guard lock(store.mutex);
    // Saving once here gives the file a starting state; the operations below must then keep it up
    // to date themselves, as save() is not called again.
    store.state_file = dir / "service-state.json";
    store.save();
  }
  const std::string seeded = records();
  const auto code = control("POST", "/pairing-codes", json::object()).body;
  const std::string base = "/v1/tenants/" + kDemo;
  ASSERT_EQ(api("POST", base + "/pairing-confirmations", {{"code", code["code"]}, {"kid", code["kid"]}}, token).status, 201);
  ASSERT_EQ(api("POST", base + "/invitations", {{"email", "nova@exemplo.com.br"}, {"perfil", "gestor"}}, token).status, 201);
  const std::string session = get("sessions", "?ativas=true").body["items"][0]["session_id"];
  ASSERT_EQ(api("POST", base + "/sessions/" + session + "/termination", json::object(), token).status, 204);
  const std::string device = get("devices").body["items"][0]["device_id"];
  ASSERT_EQ(api("POST", base + "/devices/" + device + "/revocation", {{"motivo", "desativado"}}, token).status, 204);
  const std::string changed = records();
  // Without a real difference from the seed, finding the same records after the restart would
  // prove nothing.
  ASSERT_NE(changed, seeded);

  Store restarted;
  restarted.now = store.now;
  // The order matters: the seed fills the new store first, then load_state() brings in what the
  // file recorded.
  load_seed(restarted, VORNA_LAB_SEED, passwords);
  restarted.state_file = store.state_file;
  restarted.load_state();
  // The requests and records() work on `store`, so the reloaded records are swapped into it. What
  // is compared and accepted below therefore comes from the file.
  std::swap(store.devices, restarted.devices);
  std::swap(store.invitations, restarted.invitations);
  std::swap(store.sessions, restarted.sessions);
  std::swap(store.pairings, restarted.pairings);
  EXPECT_EQ(records(), changed);
  // The code confirmed before the restart is accepted after it.
  EXPECT_EQ(control("POST", "/pairing-codes/" + code["code"].get<std::string>() + "/accept", json::object()).status, 200);

  ASSERT_EQ(control("POST", "/reset", json::object()).status, 204);
  // A reset has to undo all of the changes above, including those that were read back from the
  // file.
  EXPECT_EQ(records(), seeded);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lab
