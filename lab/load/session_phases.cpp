/*
 * Takes one supervised session through a kill and restart of the lab. start_session() brings agent
 * and operator together and leaves in Running the operator, with its key and token, and the last
 * authorization it verified. kept_state() reduces what the API lists to a JSON value that can be
 * compared, and renew_after_restart() uses the same Running to rejoin and hold the new
 * authorization against the old one. Setup steps that fail throw, since nothing later would mean
 * anything; the properties under test go to the report as checks.
 */
#include <fstream>

#include "phases.h"
#include "tls_conn.h"

namespace lab::load {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kDevice = "NQkLIQNIXUT7uVn3LnL2FA";    // Laboratório Supervisionado
constexpr const char* kOperatorId = "4_Xj5dy1D3VRZEAvw5lavQ";  // tecnico@, a technician of the demo account
constexpr const char* kTenant = "EBESExQVFhcYGRobHB0eHw";

// The agent proves itself with a key made from this seed, so the file must be the one the lab was
// seeded from. An unreadable file throws in the parser, and a missing device throws below.
std::string device_key_seed(const std::string& seed_file) {
  std::ifstream in(seed_file);
  const json seed = json::parse(in);
  for (const auto& d : seed.at("devices")) {
    if (d.value("device_id", "") == kDevice) return d.at("key_seed");
  }
  throw std::runtime_error("the seed has no key for the lab device");
}

std::string id_or_none(const std::optional<Bytes>& b) { return b ? base64url(*b) : "none"; }

// novo@ belongs to no customer account in the seed: whatever it lists was made in this run.
constexpr const char* kNewcomer = "novo@lab.vorna.test";
constexpr const char* kNewcomerPassword = "Lab-Novo-2026!";

// Signs in afresh on every call, so it works before and after a restart alike. The login's own
// access token is used as it is, without choosing an account as the operator does, because this
// user may have none yet.
std::string newcomer_token(const Lab& lab) {
  const auto login = https(lab.port, "POST", "/v1/auth/login",
                           json{{"email", kNewcomer}, {"password", kNewcomerPassword}}.dump());
  const json tokens = json::parse(login.body, nullptr, false);
  if (login.status != 200 || !tokens.is_object() || !tokens.contains("access_token"))
    throw std::runtime_error("novo@ cannot sign in: " + std::to_string(login.status));
  return tokens["access_token"];
}

}  // namespace

// The order matters: the agent is connected before the session is requested, so that the request
// can reach it, and the operator joins with the signaling grant from the answer to that request.
// Only after the agent has sent its nonce and the consent does the operator wait for an
// authorization.
Running start_session(const Lab& lab, const std::string& seed_file, Report& report) {
  Running r{std::make_unique<Operator>(kOperatorId, kTenant), "", {}};
  if (const auto refused = r.op->sign_in(lab, "tecnico@lab.vorna.test", "Lab-Tecnico-2026!"); !refused.empty())
    throw std::runtime_error("the operator cannot sign in: " + refused);
  Side agent_side = agent(lab, kDevice, device_key_seed(seed_file));
  // agent() returns once the proof is sent, so the verdict on it is the next message and has to be
  // read here.
  if (agent_side.next()["type"] != "device_auth_ok") throw std::runtime_error("the agent was not accepted");
  const auto [status, body] = r.op->request_session(lab, kDevice, new_id());
  if (status != 202) throw std::runtime_error("the session request answered " + std::to_string(status));
  r.session_id = body.value("session_id", "");
  if (agent_side.until("session_request").is_null()) throw std::runtime_error("the agent was not asked");
  Side op_side = r.op->join(lab, r.session_id, body.value("signaling", json::object()));
  if (op_side.next()["type"] != "operator_auth_ok") throw std::runtime_error("the operator was not let in");
  // This nonce ends up in the authorization; renew_after_restart() compares it to see that the
  // renewal still belongs to the same exchange with the agent.
  agent_side.send({{"type", "authorization_challenge"}, {"session_id", r.session_id}, {"nonce_agent", new_id()}});
  agent_side.send({{"type", "consent"},
                   {"session_id", r.session_id},
                   {"decision", "accepted"},
                   {"accepted_permissions", {"clipboard", "keyboard", "mouse", "view"}}});
  const Msg authorization = op_side.until("authorization");
  r.held = r.op->verify(lab, authorization);
  report.check(base64url(r.held.fields.session_id) == r.session_id,
               "a session runs: the operator holds a verified authorization naming it");
  // Epochs other than the first ones, so that a restart which forgot them and
  // issued the defaults shows: the operator would refuse those as below its marks.
  const int raised =
      http(lab.control_port, "POST", "/session-authz",
           json{{"session", r.session_id},
                {"override", {{"device_epoch", 3}, {"tenant_epoch", 5}, {"operator_authz_epoch", 7}}},
                {"deliver", true}}
               .dump())
          .status;
  if (raised != 200) throw std::runtime_error("the control port did not raise the epochs: " + std::to_string(raised));
  // Replaces the first authorization with the renewal: the one issued after the restart must name
  // the latest as its predecessor, so keeping the first here would make the chain check fail.
  r.held = r.op->verify(lab, op_side.until("authorization"));
  const auto& f = r.held.fields;
  report.check(f.device_epoch == 3 && f.tenant_epoch == 5 && f.operator_authz_epoch == 7,
               "the operator holds a renewal with raised epochs (device 3, tenant 5, operator 7)");
  return r;  // both connections close here: the lab's kill comes while both are away
}

// Every call sends a new idempotency key, so it is a request of its own and not a repeat of an
// earlier one. The id comes back empty if the answer has none.
std::string open_customer_account(const Lab& lab) {
  const auto made = https(lab.port, "POST", "/v1/auth/contratantes",
                          json{{"tipo", "PF"}, {"nome", "Conta do lab_load"}, {"documento", "52998224725"}}.dump(),
                          {{"Authorization", "Bearer " + newcomer_token(lab)}, {"Idempotency-Key", new_id()}});
  const json body = json::parse(made.body, nullptr, false);
  if (made.status != 201 || !body.is_object())
    throw std::runtime_error("novo@ cannot open a customer account: " + std::to_string(made.status));
  return body.value("tenant_id", "");
}

// Needs a Running from start_session(), since it reads with the operator's token and repeats the
// operator's request. The result holds no times or measurements taken here, so that two calls can
// be compared for equality.
json kept_state(const Lab& lab, Running& r) {
  const std::map<std::string, std::string> bearer{{"Authorization", "Bearer " + r.op->access_token()}};
  const json listed =
      json::parse(https(lab.port, "GET", std::string("/v1/tenants/") + kTenant + "/devices", {}, bearer).body,
                  nullptr, false);
  std::vector<std::string> devices;  // presence follows the agent's connection, so only the ids
  for (const auto& d : listed.value("items", json::array())) devices.push_back(d.value("device_id", "?"));
  const json history =
      json::parse(https(lab.port, "GET", std::string("/v1/tenants/") + kTenant + "/sessions", {}, bearer).body,
                  nullptr, false);
  // Stays like this when the session is missing, so a lost session shows as a difference from its
  // former state.
  std::string running = "not in the history";
  for (const auto& s : history.value("items", json::array())) {
    if (s.value("session_id", s.value("id", "")) == r.session_id) running = s.value("estado", "?");
  }
  // Sends the stored request again with its idempotency key; a lab that remembers it gives the
  // same session id, while one that forgot it would show another status or id.
  const auto [status, replay] = r.op->replay_request(lab);
  const json tenants = json::parse(
      https(lab.port, "GET", "/v1/auth/contratantes", {}, {{"Authorization", "Bearer " + newcomer_token(lab)}}).body,
      nullptr, false);
  std::vector<std::string> accounts;
  // The whole entry is kept as text, so a change in any field of an account shows, not just a
  // missing account.
  for (const auto& t : tenants.value("items", json::array())) accounts.push_back(t.dump());
  return {{"devices", devices}, {"session", running}, {"replay", status},
          {"replayed_session", replay.value("session_id", "")}, {"newcomer_accounts", accounts}};
}

void renew_after_restart(const Lab& lab, Running& r, const std::string& seed_file, Report& report) {
  // Taken before the agent connects, so the renewal figure covers both rejoins, the grant and the
  // verification, not only the wait for the message.
  const auto start = std::chrono::steady_clock::now();
  // The connection lives as long as this variable, which keeps the agent present while the
  // operator rejoins and waits for the renewal.
  Side agent_side = agent(lab, kDevice, device_key_seed(seed_file));
  report.check(agent_side.next()["type"] == "device_auth_ok", "the agent rejoins after the restart");
  // The access token from before the kill still serves: its key comes from the lab's root.
  const auto [status, grant] = r.op->fresh_grant(lab, r.session_id);
  report.check(status == 201, "a fresh signaling grant with the access token from before (" + std::to_string(status) + ")");
  // Without a grant there is no token to join with, so the checks further down are left out; the
  // failed check above already decides the result.
  if (status != 201) return;
  Side op_side = r.op->join(lab, r.session_id, grant.value("signaling", json::object()));
  report.check(op_side.next()["type"] == "operator_auth_ok", "the operator rejoins the session it ran");
  const Msg renewal_msg = op_side.until("authorization");
  std::optional<readers::VerifiedAuthorization> verified;
  try {
    verified = r.op->verify(lab, renewal_msg);
  } catch (const std::exception& e) {
    report.check(false, std::string("the first renewal after the restart verifies (") + e.what() + ")");
    return;
  }
  // The list under the pinned root accepted it; a lab that lost its keys would
  // list and sign with a new one, which only the key id tells apart.
  report.check(verified->kid == r.held.kid,
               "the renewal is signed by the key that signed before the kill, listed under the pinned root");
  const auto& was = r.held.fields;
  const auto& now = verified->fields;
  report.figure("first renewal after the restart", std::chrono::duration<double, std::milli>(
                                                         std::chrono::steady_clock::now() - start).count(), "ms");
  // prev_authz_id is optional and is compared as such: a renewal that names no predecessor is
  // unequal to the held id and fails, with "none" in the message.
  report.check(now.prev_authz_id == std::optional<Bytes>(was.authz_id),
               "the renewal chains to the authorization held (prev " + id_or_none(now.prev_authz_id) + ")");
  report.check(now.session_id == was.session_id && now.nonce_agent == was.nonce_agent &&
                   now.operator_pk == was.operator_pk && now.reservation_id == was.reservation_id &&
                   now.permissions == was.permissions,
               "the renewal is of the same session, agent nonce, operator key, reservation and permissions");
  // After start_session() the held values are 3, 5 and 7, so a lab that fell back to its first
  // epochs fails here even if its signature and chain are right.
  report.check(now.device_epoch == was.device_epoch && now.tenant_epoch == was.tenant_epoch &&
                   now.operator_authz_epoch == was.operator_authz_epoch,
               "the renewal keeps the raised epochs (device " + std::to_string(now.device_epoch) + ", tenant " +
                   std::to_string(now.tenant_epoch) + ", operator " + std::to_string(now.operator_authz_epoch) + ")");
}

}  // namespace lab::load
