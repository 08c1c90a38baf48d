// Members and invitations: the seeded states, what an invitation is checked
// for, its e-mail, revocation, and expiry.
#include <set>

#include "accounts_api.h"
#include "lab_api_fixture.h"

namespace lab {
namespace {

using json = nlohmann::json;

const std::string kDemo = kDemoTenant;
// Repeats the prefix used in team_api.cpp; the two must agree, or the link test below fails.
constexpr const char* kInviteLink = "http://vorna-desk.localhost/convite#token=";

class TeamTest : public LabApiTest {
 protected:
  // The helpers read the token when they are called, so a test can assign another one to act as a
  // different user or to renew it.
  void SetUp() override {
    LabApiTest::SetUp();
    token = access(kAdministrador, kDemo);
  }
  Answer invite(const std::string& email, const std::string& perfil = "tecnico") {
    return api("POST", "/v1/tenants/" + kDemo + "/invitations", {{"email", email}, {"perfil", perfil}}, token);
  }
  Answer revoke(const std::string& id) { return api("DELETE", "/v1/tenants/" + kDemo + "/invitations/" + id, nullptr, token); }
  json invitations() { return api("GET", "/v1/tenants/" + kDemo + "/invitations", nullptr, token).body["items"]; }
  // Gives the first match in list order, or null when the address has no invitation. With several
  // invitations to one address this is the one stored first.
  json invitation_to(const std::string& email) {
    for (const auto& i : invitations()) {
      if (i["email"] == email) return i;
    }
    return nullptr;
  }
  std::string token;
};

TEST_F(TeamTest, TheSeedShowsEveryInvitationStateAndAMemberOfEachRole) {
  // A multiset, so that a second invitation in the same state would fail the comparison instead of
  // disappearing.
  std::multiset<std::string> states;
  for (const auto& i : invitations()) {
    states.insert(i["estado"]);
    EXPECT_TRUE(parse_iso8601(i["expira_em"].get<std::string>())) << i.dump();
  }
  // The expired one is stored as pending: its date makes it expired.
  EXPECT_EQ(states, (std::multiset<std::string>{"aceito", "expirado", "pendente", "revogado"}));

  const auto members = api("GET", "/v1/tenants/" + kDemo + "/members", nullptr, token).body["items"];
  std::multiset<std::string> roles;
  int removed = 0, unnamed = 0;
  for (const auto& m : members) {
    // Roles are collected from active members only; the removed member is counted separately and
    // would otherwise add a fifth entry.
    if (m["estado"] == "ativo") roles.insert(m["perfil"]);
    removed += m["estado"] == "desligado";
    unnamed += m["nome"].is_null();
  }
  EXPECT_EQ(roles, (std::multiset<std::string>{"administrador", "gestor", "tecnico", "visualizador"}));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(unnamed, 1);
}

// The cases share one store and run in order, so each 201 leaves an invitation behind. No address
// that succeeded is used again, or it would answer 409.
TEST_F(TeamTest, InvitationsAreCheckedForShapeMembersAndPendingOnes) {
  const struct {
    std::string email;
    std::string perfil;
    int status;
    const char* code;
    std::vector<std::string> fields;  // of invalid_params
  } cases[] = {
      {"sem-arroba.com.br", "tecnico", 422, "dados_invalidos", {"email"}},
      {std::string(243, 'a') + "@exemplo.com", "tecnico", 422, "dados_invalidos", {"email"}},  // 255 characters
      {"nova@exemplo.com.br", "dono", 422, "dados_invalidos", {"perfil"}},
      {"", "", 422, "dados_invalidos", {"email", "perfil"}},
      {"CONVIDADO@Exemplo.com.br", "tecnico", 409, "convite_pendente", {}},  // seeded pending, in another case
      {"Tecnico@LAB.vorna.test", "gestor", 409, "ja_membro", {}},
      {"antigo@lab.vorna.test", "tecnico", 201, nullptr, {}},    // a removed member may come back
      {"expirado@exemplo.com.br", "gestor", 201, nullptr, {}},   // the earlier invitation expired
      {"revogado@exemplo.com.br", "gestor", 201, nullptr, {}},   // the earlier invitation was revoked
      {std::string(242, 'a') + "@exemplo.com", "visualizador", 201, nullptr, {}},  // 254 characters
  };
  for (const auto& c : cases) {
    const auto answer = invite(c.email, c.perfil);
    // Cut to 30 characters to keep the addresses of 254 and 255 characters readable in a failure
    // message.
    const std::string label = c.email.substr(0, 30) + " " + c.perfil;
    EXPECT_EQ(answer.status, c.status) << label;
    // Successful cases carry no error code, so only their status is compared.
    if (!c.code) continue;
    EXPECT_EQ(answer.body["code"], c.code) << label;
    std::vector<std::string> fields;
    // The empty default lets the conflicts, which name no fields, compare equal to their empty
    // list.
    for (const auto& p : answer.body.value("invalid_params", json::array())) fields.push_back(p["name"]);
    EXPECT_EQ(fields, c.fields) << label;
  }
}

TEST_F(TeamTest, AnInvitationIsMailedPendingOnceAndRevokedOnce) {
  const std::string email = "nova@exemplo.com.br";
  const auto created = invite(email, "gestor");
  ASSERT_EQ(created.status, 201);
  const auto listed = invitation_to(email);
  // Stops here if nothing was found, since the lookups by key below need an object.
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["estado"], "pendente");
  EXPECT_EQ(listed["perfil"], "gestor");
  // The expiry is exact because the service takes its time from the clock the test holds.
  EXPECT_EQ(listed["expira_em"], iso8601(clock + kInvitationS));

  const auto mails = control("GET", "/mailbox?email=" + email).body;
  ASSERT_EQ(mails.size(), 1u);
  const std::string link = mails[0]["link"];
  // rfind with position 0 matches only at the start, so this asks whether the link begins with the
  // prefix; what follows it is the token.
  ASSERT_EQ(link.rfind(kInviteLink, 0), 0u) << link;
  const std::string secret = link.substr(std::string(kInviteLink).size());
  {
    // Requests take the same mutex, so the block must end before the next call to the service.
    std::lock_guard lock(store.mutex);
    EXPECT_EQ(store.invitations.back().token_hash, sha256_text(secret));  // the token itself is not kept
  }

  // Neither the different case nor the different role gets round the pending invitation.
  EXPECT_EQ(invite("Nova@Exemplo.com.br").body["code"], "convite_pendente");
  const std::string id = listed["invitation_id"];
  EXPECT_EQ(revoke(id).status, 204);
  EXPECT_EQ(invitation_to(email)["estado"], "revogado");
  const auto again = revoke(id);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["code"], "convite_nao_pendente");
  // Once revoked, the first invitation no longer blocks the address.
  EXPECT_EQ(invite(email).status, 201);
  EXPECT_EQ(revoke(new_id()).body["code"], "nao_encontrado");
}

TEST_F(TeamTest, OnlyPendingInvitationsAreRevokedAndAPendingOneExpires) {
  // The list is fetched once, so the refusals are tried on the accepted, expired and revoked
  // invitations of the seed.
  for (const auto& i : invitations()) {
    if (i["estado"] == "pendente") continue;
    EXPECT_EQ(revoke(i["invitation_id"]).body["code"], "convite_nao_pendente") << i["estado"];
  }
  ASSERT_EQ(invite("tarde@exemplo.com.br").status, 201);
  const std::string id = invitation_to("tarde@exemplo.com.br")["invitation_id"];
  // Moves the time to exactly the expiry, the first moment at which the invitation counts as
  // expired.
  clock += kInvitationS;
  // Tokens are verified against the current time, so a new one is taken after the jump.
  token = access(kAdministrador, kDemo);
  EXPECT_EQ(invitation_to("tarde@exemplo.com.br")["estado"], "expirado");
  EXPECT_EQ(revoke(id).body["code"], "convite_nao_pendente");
  EXPECT_EQ(invite("tarde@exemplo.com.br").status, 201);  // a new one may follow
}

TEST_F(TeamTest, AManagerInvitesButNotAdministrators) {
  token = access(kGestor, kDemo);
  // The route table lets a manager post invitations; this refusal comes from invite itself, which
  // looks at the role being given.
  const auto refused = invite("chefe@exemplo.com.br", "administrador");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["code"], "proibido");
  EXPECT_EQ(invite("chefe@exemplo.com.br", "gestor").status, 201);
}

}  // namespace
}  // namespace lab
