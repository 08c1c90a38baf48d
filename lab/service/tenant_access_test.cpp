// Who may do what under /v1/tenants/{t}: the role table, another account's
// identifiers and tokens, the step-up switch by path template, and path
// components percent-decoded.
#include <functional>

#include "lab_api_fixture.h"

namespace lab {
namespace {

using json = nlohmann::json;

const std::string kDemo = kDemoTenant;
const std::string kOther = kOtherTenant;

class TenantAccessTest : public LabApiTest {
 protected:
  std::string path(const std::string& tenant, const std::string& rest) { return "/v1/tenants/" + tenant + rest; }
  // Searches the seed, not the live records, so an earlier operation in the same test may already
  // have changed the device behind the identifier. Throws when there is no match, which ends the
  // test with a reason instead of sending a request with a wrong path.
  const Device& seeded_device(const std::string& tenant, const std::string& status) {
    for (const auto& d : store.seed.devices) {
      if (d.tenant_id == tenant && d.status == status) return d;
    }
    throw std::logic_error("no such seeded device");
  }
  // A session is running as long as it has no end time.
  const RemoteSession& running_session(const std::string& tenant) {
    for (const auto& s : store.seed.sessions) {
      if (s.tenant_id == tenant && !s.encerrada_em) return s;
    }
    throw std::logic_error("no such seeded session");
  }
  const Invitation& pending_invitation(const std::string& tenant) {
    for (const auto& i : store.seed.invitations) {
      // The date is checked as well because the seed also holds an expired invitation that is
      // still stored as "pendente".
      if (i.tenant_id == tenant && i.estado == "pendente" && i.expira_em > clock) return i;
    }
    throw std::logic_error("no such seeded invitation");
  }
  // The control port issues the code; the answer carries both the code and the kid that a
  // confirmation must send.
  json new_code() { return control("POST", "/pairing-codes", json::object()).body; }
};

// One bit per role, so a row can join several: kAdm | kGes | kTec is 7, and kAll is 15. The values
// and the rows below are written out apart from the service's own table, so a change of
// permissions there fails here until both agree.
enum : unsigned { kAdm = 1, kGes = 2, kTec = 4, kVis = 8, kAll = 15 };

// One row of the expected permissions. The request is a function because codes and new addresses
// must be made for each run, and seeded identifiers are looked up then too.
struct Op {
  const char* name;  // the step-up switch's name of the operation
  std::function<std::pair<std::string, json>()> request;  // path under the account and body, made fresh
  int success;
  unsigned roles;
};

TEST_F(TenantAccessTest, EachRoleMayDoWhatItsRowAllowsAndNothingElse) {
  // Numbers the invited addresses, pessoa1, pessoa2 and so on, so that no two requests clash over
  // a pending invitation.
  int n = 0;
  const std::vector<Op> ops = {
      {"GET /devices", [&] { return std::pair{std::string("/devices"), json(nullptr)}; }, 200, kAll},
      {"POST /pairing-lookups",
       [&] { return std::pair{std::string("/pairing-lookups"), json{{"code", new_code()["code"]}}}; }, 200,
       kAdm | kGes | kTec},
      {"POST /pairing-confirmations",
       [&] {
         const auto code = new_code();
         return std::pair{std::string("/pairing-confirmations"), json{{"code", code["code"]}, {"kid", code["kid"]}}};
       },
       201, kAdm | kGes | kTec},
      {"POST /devices/{device}/revocation",
       [&] {
         return std::pair{"/devices/" + seeded_device(kDemo, "ativo").id + "/revocation", json{{"motivo", "desativado"}}};
       },
       204, kAdm},
      {"GET /members", [&] { return std::pair{std::string("/members"), json(nullptr)}; }, 200, kAll},
      {"GET /invitations", [&] { return std::pair{std::string("/invitations"), json(nullptr)}; }, 200, kAll},
      {"POST /invitations",
       [&] {
         return std::pair{std::string("/invitations"),
                          json{{"email", "pessoa" + std::to_string(++n) + "@exemplo.com.br"}, {"perfil", "tecnico"}}};
       },
       201, kAdm | kGes},
      {"DELETE /invitations/{invitation}",
       [&] { return std::pair{"/invitations/" + pending_invitation(kDemo).id, json(nullptr)}; }, 204, kAdm | kGes},
      {"GET /sessions", [&] { return std::pair{std::string("/sessions"), json(nullptr)}; }, 200, kAll},
      {"POST /sessions/{session}/termination",
       [&] { return std::pair{"/sessions/" + running_session(kDemo).id + "/termination", json::object()}; }, 204,
       kAdm | kGes},
  };
  const struct {
    SeededUser user;
    unsigned role;
  } roles[] = {{kAdministrador, kAdm}, {kGestor, kGes}, {kTecnico, kTec}, {kVisualizador, kVis}};
  for (const auto& r : roles) {
    // Each role starts from the seeded state. Without this, the session ended by the administrator
    // would answer the manager with 409 instead of 204.
    ASSERT_EQ(control("POST", "/reset", json::object()).status, 204);
    const std::string token = access(r.user, kDemo);
    for (const auto& op : ops) {
      // The request is built before the snapshot is taken, because making a pairing code goes
      // through the service and could itself change the records.
      const auto [rest, body] = op.request();
      // The method is the part of the name before the space: "POST /members" would give "POST".
      const std::string method = std::string(op.name).substr(0, std::string(op.name).find(' '));
      const std::string before = records();
      const auto answer = api(method, path(kDemo, rest), body, token);
      const std::string label = std::string(r.user.email) + " " + op.name;
      // A shared bit means the role is allowed. For the invitation row, kAdm | kGes is 3: with
      // kGes (2) the result is 2 and the call must succeed, with kTec (4) it is 0 and the call
      // must be refused without any change to the records.
      if (op.roles & r.role) {
        EXPECT_EQ(answer.status, op.success) << label << " " << answer.body.dump();
      } else {
        EXPECT_EQ(answer.status, 403) << label;
        EXPECT_EQ(answer.body["code"], "proibido") << label;
        EXPECT_EQ(records(), before) << label;
      }
    }
  }
}

// Another account's device, invitation, session or pairing code under this
// account's path answers exactly as an unknown identifier does, and nothing
// changes.
TEST_F(TenantAccessTest, AnotherAccountsIdentifiersAreUnknownHere) {
  const std::string admin = access(kAdministrador, kDemo);
  // The same person has a different role in each account, so this token has full rights over there
  // and none here.
  const std::string theirs = access(kGestor, kOther);  // administrator of the other account
  const std::string unknown = new_id();
  const struct {
    const char* method;
    std::string foreign;   // path under the demo account with the other account's identifier
    std::string missing;   // the same with an identifier nobody has
    json body;
  } cases[] = {
      {"POST", "/devices/" + seeded_device(kOther, "ativo").id + "/revocation", "/devices/" + unknown + "/revocation",
       {{"motivo", "desativado"}}},
      {"DELETE", "/invitations/" + pending_invitation(kOther).id, "/invitations/" + unknown, nullptr},
      {"POST", "/sessions/" + running_session(kOther).id + "/termination", "/sessions/" + unknown + "/termination",
       json::object()},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so a change is pinned to the request that made it.
    const std::string before = records();
    const auto foreign = api(c.method, path(kDemo, c.foreign), c.body, admin);
    const auto missing = api(c.method, path(kDemo, c.missing), c.body, admin);
    EXPECT_EQ(foreign.status, 404) << c.foreign;
    EXPECT_EQ(foreign.body["code"], "nao_encontrado") << c.foreign;
    // The whole bodies are compared, so that not even a different message tells a foreign
    // identifier from an unknown one.
    EXPECT_EQ(foreign.body, missing.body) << c.foreign;
    EXPECT_EQ(records(), before) << c.foreign;
  }

  // A code the other account confirmed is closed for everyone, like one never issued.
  const auto code = new_code();
  // The confirmation has to succeed first; otherwise the code would still be open and the checks
  // below would prove nothing.
  ASSERT_EQ(api("POST", path(kOther, "/pairing-confirmations"), {{"code", code["code"]}, {"kid", code["kid"]}}, theirs)
                .status,
            201);
  for (const char* op : {"/pairing-lookups", "/pairing-confirmations"}) {
    const std::string before = records();
    // Both requests send the same kid, so the code is the only difference between them. The lookup
    // gets the same body as the confirmation.
    const auto foreign = api("POST", path(kDemo, op), {{"code", code["code"]}, {"kid", code["kid"]}}, admin);
    const auto missing = api("POST", path(kDemo, op), {{"code", "ZZZZ-ZZZZ"}, {"kid", code["kid"]}}, admin);
    EXPECT_EQ(foreign.status, 404) << op;
    EXPECT_EQ(foreign.body["code"], "pareamento_invalido") << op;
    EXPECT_EQ(foreign.body, missing.body) << op;
    EXPECT_EQ(records(), before) << op;
  }
}

// A token that names another account, or none, or a member no longer active,
// finds nothing under this account's paths, whatever the operation.
TEST_F(TenantAccessTest, OnlyATokenNamingTheAccountOfAnActiveMemberReachesIt) {
  // This user belongs to several accounts, so the token from signing in names none until select
  // picks one. That gives two of the three tokens from a single sign-in.
  const auto varios = sign_in(kGestor.email, kGestor.password);
  const std::string other_account = select(varios, kOther)["access_token"];
  const std::string no_account = varios["access_token"];
  const std::string former = access({"antigo@lab.vorna.test", "Lab-Antigo-2026!"}, kDemo);
  const std::string session = running_session(kDemo).id;
  // The codes and the kid are made up: the account is checked before the route and the body, so
  // these requests never get as far as a handler.
  const struct {
    const char* method;
    std::string rest;
    json body;
  } ops[] = {
      {"GET", "/devices", nullptr},
      {"POST", "/devices/" + seeded_device(kDemo, "ativo").id + "/revocation", {{"motivo", "desativado"}}},
      {"POST", "/pairing-lookups", {{"code", "ABCD-EFGH"}}},
      {"POST", "/pairing-confirmations", {{"code", "ABCD-EFGH"}, {"kid", "k"}}},
      {"GET", "/members", nullptr},
      {"GET", "/invitations", nullptr},
      {"POST", "/invitations", {{"email", "nova@exemplo.com.br"}, {"perfil", "tecnico"}}},
      {"DELETE", "/invitations/" + pending_invitation(kDemo).id, nullptr},
      {"GET", "/sessions", nullptr},
      {"POST", "/sessions/" + session + "/termination", json::object()},
  };
  // One snapshot covers all thirty requests, ten operations with each of three tokens, since none
  // of them may change anything.
  const std::string before = records();
  for (const auto& token : {other_account, no_account, former}) {
    for (const auto& op : ops) {
      const auto answer = api(op.method, path(kDemo, op.rest), op.body, token);
      EXPECT_EQ(answer.status, 404) << op.method << " " << op.rest;
      EXPECT_EQ(answer.body["code"], "nao_encontrado") << op.method << " " << op.rest;
    }
  }
  EXPECT_EQ(records(), before);
  // Without a token the answer is 401, not 404: the 404 is for a valid token that does not open
  // this account.
  EXPECT_EQ(api("GET", path(kDemo, "/devices"), nullptr, "").status, 401);
  // The same user gets in with a token that names this account, so the refusals above came from
  // the token and not from the person.
  EXPECT_EQ(api("GET", path(kDemo, "/devices"), nullptr, access(kGestor, kDemo)).status, 200);
}

TEST_F(TenantAccessTest, TheStepUpSwitchNamesOperationsByPathTemplate) {
  const std::string token = access(kAdministrador, kDemo);
  const std::string termination = path(kDemo, "/sessions/" + running_session(kDemo).id + "/termination");
  const std::string invitation = path(kDemo, "/invitations/" + pending_invitation(kDemo).id);
  // Operations are named by template, not by actual path, so one name covers every session or
  // invitation of every account.
  ASSERT_EQ(control("POST", "/step-up-required",
                    {{"ops", {"POST /v1/tenants/{t}/sessions/{session}/termination",
                              "DELETE /v1/tenants/{t}/invitations/{invitation}"}}})
                .status,
            204);
  // The token belongs to an administrator, whose role allows both operations, so only the switch
  // can refuse them.
  for (const auto& [method, target] : {std::pair{"POST", termination}, std::pair{"DELETE", invitation}}) {
    const auto refused = api(method, target, json::object(), token);
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_EQ(refused.body["code"], "step_up_obrigatorio") << target;
  }
  // An operation the switch does not name still works with the plain token.
  EXPECT_EQ(api("GET", path(kDemo, "/sessions"), nullptr, token).status, 200);
  // The role is checked first: a viewer is not sent for a code it cannot use.
  EXPECT_EQ(api("POST", termination, json::object(), access(kVisualizador, kDemo)).body["code"], "proibido");

  // Stepping up returns a new token; the old one stays as it was and is used again at the end of
  // the test.
  const auto elevated = api("POST", "/v1/auth/step-up", {{"method", "totp"}, {"proof", code(kAdministrador.email)}}, token);
  ASSERT_EQ(elevated.status, 200);
  EXPECT_EQ(api("POST", termination, json::object(), elevated.body["access_token"]).status, 204);
  EXPECT_EQ(api("DELETE", invitation, nullptr, elevated.body["access_token"]).status, 204);

  // A name that is no operation would guard nothing: it is refused, and the switch stays as it was.
  for (const char* name : {"DELETE /v1/tenants/{t}/invitations/{i}", "GET /v1/tenants/{t}/device", "GET /members"}) {
    EXPECT_EQ(control("POST", "/step-up-required", {{"ops", {name}}}).status, 400) << name;
  }
  // The invitation is already revoked by now, yet the answer is still about the step-up, because
  // that check comes before the handler looks at the record.
  EXPECT_EQ(api("DELETE", invitation, nullptr, token).body["code"], "step_up_obrigatorio");
}

TEST_F(TenantAccessTest, PathComponentsArePercentDecoded) {
  const std::string token = access(kAdministrador, kDemo);
  const std::string session = running_session(kDemo).id;
  ASSERT_NE(session.find('-'), std::string::npos);  // so that %2D stands for a character of it
  std::string encoded = session;
  // %2D is the hyphen, hexadecimal 2D in ASCII, so the encoded form must decode to the same
  // identifier.
  encoded.replace(encoded.find('-'), 1, "%2D");
  // The cases run in order, and the 409 needs the 204 before it. A broken escape in the account
  // part gives 404, as any account that cannot be matched does, while one in a session identifier
  // gives 400, because the route is already known by then. The trailing slash leaves an empty
  // identifier, which fits no template, and a known path with the wrong method gives 405.
  const struct {
    const char* method;
    std::string target;
    int status;
  } cases[] = {
      {"GET", "/v1/tenants/%45BESExQVFhcYGRobHB0eHw/devices", 200},
      {"GET", "/v1/tenants/%45BESExQVFhcYGRobHB0eHw/devic%65s", 404},  // names are not decoded
      {"GET", "/v1/tenants/%4/devices", 404},
      {"GET", "/v1/tenants/" + std::string(kDemo) + "%2Fdevices", 404},
      // A decoded slash is part of the identifier, not a separator: this ends nothing.
      {"POST", path(kDemo, "/sessions/" + session + "%2Ftermination"), 404},
      {"POST", path(kDemo, "/sessions/" + encoded + "/termination"), 204},
      {"POST", path(kDemo, "/sessions/" + encoded + "/termination"), 409},  // the same session, ended
      {"POST", path(kDemo, "/sessions/%G1/termination"), 400},
      {"GET", path(kDemo, "/sessions/"), 404},
      {"DELETE", path(kDemo, "/sessions"), 405},
  };
  for (const auto& c : cases) {
    // A POST needs an object as its body, or it would be refused before reaching the operation;
    // the other methods send none.
    EXPECT_EQ(api(c.method, c.target, c.method == std::string("POST") ? json::object() : json(nullptr), token).status,
              c.status)
        << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace lab
