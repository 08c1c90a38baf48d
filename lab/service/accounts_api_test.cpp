// Registrations, e-mail verification, customer accounts, step-up and the
// members list, through the lab's sockets with a clock the test moves.
#include <sys/stat.h>

#include <fstream>

#include "lab_api_fixture.h"

namespace lab {
namespace {

using json = nlohmann::json;

constexpr const char* kMfaEmail = "tecnica@lab.vorna.test";
constexpr const char* kMfaPassword = "Lab-Vorna-2026!";
constexpr const char* kMfaTenant = "EBESExQVFhcYGRobHB0eHw";
constexpr const char* kPlainEmail = "semfator@lab.vorna.test";
constexpr const char* kPlainPassword = "Lab-Sem-Fator-2026!";
// Repeats the service's prefix, so changing it there makes the link checks here fail.
constexpr const char* kLinkPrefix = "http://vorna-desk.localhost/verificar-email#token=";

class AccountsTest : public LabApiTest {
 protected:
  Answer register_user(const std::string& email, const std::string& password = "uma frase longa e unica 42") {
    return api("POST", "/v1/auth/registrations",
               {{"email", email}, {"password", password}, {"locale", "pt-BR"}, {"nome", "Técnica Nova"},
                {"termos_versao", "1.0"}});
  }
  // Relies on the newest mail being last. The result is empty both when there is no mail and when
  // the last one carries no link, as with the notice to a confirmed address.
  std::string last_link(const std::string& email) {
    const auto mails = control("GET", "/mailbox?email=" + email).body;
    return mails.empty() || mails.back()["link"].is_null() ? "" : mails.back()["link"].get<std::string>();
  }
  // The link must start with kLinkPrefix: on an empty link substr throws std::out_of_range, so a
  // missing mail fails the test here.
  static std::string token_of(const std::string& link) { return link.substr(std::string(kLinkPrefix).size()); }
  int verify(const std::string& token) {
    return api("POST", "/v1/auth/email-verifications", {{"verification_token", token}}).status;
  }
  Answer create(const std::string& access, const std::string& key, const json& body) {
    return api("POST", "/v1/auth/contratantes", body, access, {{"Idempotency-Key", key}});
  }
};

// Nobody learns from the answer whether an address is known: the bytes are
// the same, and so is the work (one hash, one e-mail). Only the owner's
// mailbox differs: a confirmed address gets no link.
TEST_F(AccountsTest, ARegistrationAnswersAlikeForNewPendingAndConfirmedAddresses) {
  // This first registration makes the address the pending case; the one in the loop then finds an
  // unconfirmed user.
  ASSERT_EQ(register_user("pendente@exemplo.com.br").status, 202);
  const struct {
    const char* email;
    bool link;
  } cases[] = {{"nova@exemplo.com.br", true}, {"pendente@exemplo.com.br", true}, {kPlainEmail, false}};
  std::string first;
  for (const auto& c : cases) {
    // The counters are read before the request and compared as differences, because the earlier
    // registrations have already moved them.
    const auto hashes = passwords.hashes();
    const auto mails = store.mails_sent;
    const auto delivered = control("GET", std::string("/mailbox?email=") + c.email).body.size();
    const auto answer = register_user(c.email);
    EXPECT_EQ(answer.status, 202) << c.email;
    // The first case's answer is the reference that the other two must match.
    if (first.empty()) first = answer.raw;
    EXPECT_EQ(answer.raw, first) << c.email;
    EXPECT_EQ(passwords.hashes() - hashes, 1u) << c.email;
    EXPECT_EQ(store.mails_sent - mails, 1u) << c.email;
    EXPECT_EQ(control("GET", std::string("/mailbox?email=") + c.email).body.size() - delivered, 1u) << c.email;
    // rfind from position 0 can match only at the start, so this is true just when the link begins
    // with the prefix. A confirmed address gives an empty link and false.
    EXPECT_EQ(last_link(c.email).rfind(kLinkPrefix, 0) == 0, c.link) << c.email;
  }
  // The confirmed user's password is what it was.
  EXPECT_EQ(sign_in(kPlainEmail, kPlainPassword)["status"], "authenticated");
}

// An address in other letter case is the same address: no second user, no link.
TEST_F(AccountsTest, AnAddressInAnotherCaseIsTheSameUser) {
  const std::string shouted = "SemFator@LAB.vorna.test";
  const auto users = store.users.size();
  EXPECT_EQ(register_user(shouted).status, 202);
  // The unchanged count shows that the lookup matched the seeded user, and the missing link that
  // it was treated as confirmed.
  EXPECT_EQ(store.users.size(), users);
  EXPECT_EQ(last_link(shouted), "");
  EXPECT_EQ(sign_in(shouted, kPlainPassword)["status"], "authenticated");
}

TEST_F(AccountsTest, RegistrationsAreValidatedAndThePasswordPolicyIsNamed) {
  const json good = {{"email", "nova@exemplo.com.br"}, {"password", "uma frase longa e unica 42"},
                     {"locale", "pt-BR"}, {"nome", "Técnica Nova"}, {"termos_versao", "1.0"}};
  // The lengths sit next to the limits: seven characters are one under the password's minimum and
  // 1025 one over its maximum. Three spaces are trimmed to an empty name.
  const struct {
    const char* field;
    json value;
    const char* code;  // nullptr: accepted
  } cases[] = {
      {"email", "nova@exemplo", "dados_invalidos"},
      {"email", "nova @exemplo.com.br", "dados_invalidos"},
      {"password", "1234567", "dados_invalidos"},
      {"password", "🙂🙂🙂🙂🙂🙂🙂🙂", nullptr},  // eight code points, 32 bytes
      {"password", std::string(1025, 'a'), "dados_invalidos"},
      {"termos_versao", "0.9", "dados_invalidos"},
      {"nome", "   ", "dados_invalidos"},
      {"locale", "fr", "dados_invalidos"},
      {"password", "minha-NOVA-senha-longa", "politica_senha"},  // the local part, in any case
      {"password", "Senha123", "politica_senha"},                // on the common list
  };
  for (const auto& c : cases) {
    // One member of an accepted body is replaced, so a refusal must list exactly that member; the
    // size check below catches a second, unrelated fault.
    json body = good;
    body[c.field] = c.value;
    const auto answer = api("POST", "/v1/auth/registrations", body);
    const std::string label = std::string(c.field) + " " + c.value.dump();
    if (!c.code) {
      EXPECT_EQ(answer.status, 202) << label;
      continue;
    }
    EXPECT_EQ(answer.status, 422) << label;
    EXPECT_EQ(answer.body["code"], c.code) << label;
    ASSERT_EQ(answer.body["invalid_params"].size(), 1u) << label;
    EXPECT_EQ(answer.body["invalid_params"][0]["name"], c.field) << label;
  }
  // The body is a valid one, so the 429 comes from the switch alone, and the 202 after the reset
  // shows that the reset turns it off.
  ASSERT_EQ(control("POST", "/registrations-limited", {{"on", true}}).status, 204);
  EXPECT_EQ(api("POST", "/v1/auth/registrations", good).status, 429);
  ASSERT_EQ(control("POST", "/reset", json::object()).status, 204);
  EXPECT_EQ(api("POST", "/v1/auth/registrations", good).status, 202);
}

TEST_F(AccountsTest, AVerificationLinkWorksOnceAndANewRegistrationRetiresTheOlder) {
  const std::string email = "nova@exemplo.com.br";
  register_user(email);
  const auto older = token_of(last_link(email));
  register_user(email, "outra frase longa 2026");
  const auto newer = token_of(last_link(email));
  ASSERT_NE(older, newer);
  // The older link goes first: 410 and not 404 shows that its record was kept and marked, and the
  // 204 that follows shows that trying it did not spend the newer one.
  EXPECT_EQ(verify(older), 410);
  EXPECT_EQ(verify(newer), 204);
  EXPECT_EQ(verify(newer), 410);
  // A token that was never issued answers 404, which sets an unknown link apart from a spent one.
  EXPECT_EQ(verify(base64url(random_bytes(32))), 404);
  // The latest registration's password is the one that signs in.
  EXPECT_EQ(sign_in(email, "outra frase longa 2026")["status"], "authenticated");

  register_user("tarde@exemplo.com.br");
  const auto late = token_of(last_link("tarde@exemplo.com.br"));
  // The extra second is needed: at exactly kVerificationS the link would still work, since only
  // expires_at < now is refused.
  clock += kVerificationS + 1;
  EXPECT_EQ(verify(late), 410);
  // Tokens are stored hashed only.
  std::lock_guard lock(store.mutex);
  EXPECT_FALSE(store.verifications.count(late));
  // The record is still found after the 410, so refusing an expired link erases nothing.
  EXPECT_TRUE(store.verifications.count(sha256_text(late)));
}

TEST_F(AccountsTest, AnUnconfirmedUserSignsInButMayNotListOrCreateAccounts) {
  const std::string email = "nova@exemplo.com.br";
  register_user(email);
  const auto session = sign_in(email, "uma frase longa e unica 42");
  ASSERT_EQ(session["status"], "authenticated");
  // This token is from before the confirmation and is used again after it. The verified flag is
  // read from the store at each request, so no new sign-in is needed.
  const std::string access = session["access_token"];
  const json pf = {{"tipo", "PF"}, {"nome", "Técnica Nova"}, {"documento", "52998224725"}};
  for (const auto& answer : {api("GET", "/v1/auth/contratantes", nullptr, access), create(access, "k1", pf)}) {
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["code"], "email_nao_verificado");
  }
  ASSERT_EQ(verify(token_of(last_link(email))), 204);
  // The list is empty because a registration creates a user but no customer account.
  EXPECT_EQ(api("GET", "/v1/auth/contratantes", nullptr, access).body, json({{"items", json::array()}}));
  // The earlier 403 was answered before any record was made, so k1 is still free and creates the
  // account.
  EXPECT_EQ(create(access, "k1", pf).status, 201);
}

// One user's key and body give one account, and the first answer again, byte
// for byte; another body under that key is a conflict; another user's
// identical key is a new request.
TEST_F(AccountsTest, IdempotencyKeysReplayPerUserAndRefuseAnotherBody) {
  const std::string mine = sign_in(kPlainEmail, kPlainPassword)["access_token"];
  const std::string theirs = sign_in(kMfaEmail, kMfaPassword)["access_token"];
  const json pf = {{"tipo", "PF"}, {"nome", "Conta Perdida"}, {"documento", "52998224725"}};
  const std::string key = "AAAAAAAAAAAAAAAAAAAAAA";

  const auto first = create(mine, key, pf);
  ASSERT_EQ(first.status, 201);
  EXPECT_EQ(first.body["tipo"], "PF");
  EXPECT_EQ(first.body["perfil"], "administrador");
  const auto again = create(mine, key, pf);
  // Tenant and membership ids are made anew for each creation, so equal text shows that the stored
  // answer was replayed.
  EXPECT_EQ(again.raw, first.raw);
  // Two are the seeded membership and the one from the first request; a repeat that created again
  // would give three.
  EXPECT_EQ(store.memberships_of(store.user_by_email(kPlainEmail)->id), 2);

  json other = pf;
  // One changed member changes the body's hash, which is all the service compares under a known
  // key.
  other["nome"] = "Outro Nome";
  const auto conflict = create(mine, key, other);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body["code"], "idempotencia_conflito");

  const auto theirs_answer = create(theirs, key, pf);
  EXPECT_EQ(theirs_answer.status, 201);
  // The record is filed under the user's id and the key together, so this request never meets the
  // first user's record.
  EXPECT_NE(theirs_answer.body["tenant_id"], first.body["tenant_id"]);

  // An empty key is treated like a missing header.
  EXPECT_EQ(create(mine, "", pf).status, 400);
  // A record is still replayed at an age of exactly kIdempotencyS, hence the extra second. The
  // jump ages the access token too, so the test signs in again.
  clock += kIdempotencyS + 1;
  const std::string renewed = sign_in(kPlainEmail, kPlainPassword)["access_token"];
  const auto later = create(renewed, key, pf);
  EXPECT_EQ(later.status, 201);
  // Key and body are those of the first request, so a different id shows that the old record was
  // not replayed.
  EXPECT_NE(later.body["tenant_id"], first.body["tenant_id"]);
}

TEST_F(AccountsTest, DocumentsAreCheckedAndTheListShowsTheNewAccount) {
  const std::string access = sign_in(kPlainEmail, kPlainPassword)["access_token"];
  // 52998224715 and 52998224724 each change one of the two check digits of the valid 52998224725,
  // and the CNPJ cases do the same to 11222333000181. Numbers of one repeated digit satisfy the
  // arithmetic: for eleven ones the weighted sum is 54, and 540 mod 11 is 1, the digit itself.
  // They therefore need a rule of their own. Punctuation is refused, and so is a valid CPF sent as
  // PJ.
  const struct {
    const char* tipo;
    const char* documento;
    int status;
  } cases[] = {
      {"PF", "52998224725", 201},   {"PF", "52998224715", 422},   {"PF", "52998224724", 422},
      {"PF", "11111111111", 422},   {"PF", "529.982.247-25", 422}, {"PJ", "11222333000181", 201},
      {"PJ", "11222333000191", 422}, {"PJ", "11222333000180", 422}, {"PJ", "00000000000000", 422},
      {"PJ", "52998224725", 422},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own key: a reused one with another body would answer 409 in place of the
    // status under test.
    const auto answer = create(access, "chave-" + std::to_string(++n),
                               {{"tipo", c.tipo}, {"nome", "Conta de Teste"}, {"documento", c.documento}});
    EXPECT_EQ(answer.status, c.status) << c.tipo << " " << c.documento;
    if (c.status == 422) {
      EXPECT_EQ(answer.body["invalid_params"][0]["name"], "documento") << c.documento;
      EXPECT_EQ(answer.body["invalid_params"][0]["code"], std::string(c.tipo) == "PJ" ? "cnpj" : "cpf") << c.documento;
    }
  }
  const auto list = api("GET", "/v1/auth/contratantes", nullptr, access).body["items"];
  ASSERT_EQ(list.size(), 3u);  // the seeded one and the two created
  // Accounts are listed in the order they were created, so the PJ account, made after the PF one,
  // comes third.
  EXPECT_EQ(list[2]["tipo"], "PJ");
  for (const char* member : {"tenant_id", "vinculo_id", "tipo", "nome", "perfil", "estado"}) {
    EXPECT_TRUE(list[2][member].is_string()) << member;
  }
}

// Wrong step-up codes spend the account's second-factor guesses: after the
// limit even the right code at sign-in is refused.
TEST_F(AccountsTest, StepUpCodesCountAgainstTheSecondFactorLimit) {
  const std::string access = select(sign_in(kMfaEmail, kMfaPassword), kMfaTenant)["access_token"];
  // Should the current code happen to be 000000, the other value is sent, so the proof differs
  // from the current code.
  const std::string wrong = code(kMfaEmail) == "000000" ? "111111" : "000000";
  for (int i = 0; i < kMaxFailures; ++i) {
    EXPECT_EQ(api("POST", "/v1/auth/step-up", {{"method", "totp"}, {"proof", wrong}}, access).status, 401);
  }
  // The right code tells the two refusals apart: 401 would mean a wrong proof, 429 means the limit
  // is reached.
  EXPECT_EQ(api("POST", "/v1/auth/step-up", {{"method", "totp"}, {"proof", code(kMfaEmail)}}, access).status, 429);
  const auto challenge = api("POST", "/v1/auth/login", {{"email", kMfaEmail}, {"password", kMfaPassword}}).body;
  EXPECT_EQ(api("POST", "/v1/auth/mfa/verifications",
                {{"mfa_challenge_id", challenge["mfa_challenge_id"]}, {"method", "totp"}, {"proof", code(kMfaEmail)}})
                .status,
            429);
}

TEST_F(AccountsTest, TheElevatedTokenPassesTheStepUpSwitchForItsLifetime) {
  const auto session = select(sign_in(kMfaEmail, kMfaPassword), kMfaTenant);
  const std::string access = session["access_token"];
  const std::string members = std::string("/v1/tenants/") + kMfaTenant + "/members";
  // The ordinary token works before the switch is on, so the 403 below comes from the switch.
  ASSERT_EQ(api("GET", members, nullptr, access).status, 200);
  ASSERT_EQ(control("POST", "/step-up-required", {{"ops", {"GET /v1/tenants/{t}/members"}}}).status, 204);
  const auto refused = api("GET", members, nullptr, access);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["code"], "step_up_obrigatorio");

  const std::string proof = code(kMfaEmail);
  const auto stepped = api("POST", "/v1/auth/step-up", {{"method", "totp"}, {"proof", proof}}, access);
  ASSERT_EQ(stepped.status, 200);
  // Without a refresh token, the answer gives the client nothing to prolong the elevation with.
  EXPECT_FALSE(stepped.body.contains("refresh_token"));
  const std::string elevated = stepped.body["access_token"];
  const auto c = claims(elevated);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["sub"], store.user_by_email(kMfaEmail)->id);
  EXPECT_EQ((*c)["tenant_id"], kMfaTenant);
  EXPECT_EQ((*c)["step_up"], true);
  // The clock moves only when the test moves it, so the expiry can be compared exactly.
  EXPECT_EQ((*c)["exp"], clock + kElevatedS);
  // The same code does not serve twice.
  EXPECT_EQ(api("POST", "/v1/auth/step-up", {{"method", "totp"}, {"proof", proof}}, access).status, 401);

  const auto listed = api("GET", members, nullptr, elevated);
  ASSERT_EQ(listed.status, 200);
  EXPECT_FALSE(listed.body["items"].empty());
  // Elevation does not widen the token's reach: another account still answers 404.
  EXPECT_EQ(api("GET", "/v1/tenants/ICQvKjAzIohzLLbhOT9xOe/members", nullptr, elevated).status, 404);
  // This puts the clock exactly at exp, where the token is already refused, while a verification
  // link still works in its last second.
  clock += kElevatedS;
  EXPECT_EQ(api("GET", members, nullptr, elevated).status, 401);

  const std::string fresh = select(sign_in(kMfaEmail, kMfaPassword), kMfaTenant)["access_token"];
  // The switch outlasts the elevated token: a new ordinary token is refused until the operation is
  // taken off the list.
  EXPECT_EQ(api("GET", members, nullptr, fresh).status, 403);
  ASSERT_EQ(control("POST", "/step-up-required", {{"ops", json::array()}}).status, 204);
  EXPECT_EQ(api("GET", members, nullptr, fresh).status, 200);
}

TEST_F(AccountsTest, MembersAreListedOnlyForTheAccountTheTokenNames) {
  const auto session = sign_in("varios@lab.vorna.test", "Lab-Varios-2026!");
  const std::string unselected = session["access_token"];
  const std::string selected = select(session, "ICQvKjAzIohzLLbhOT9xOe")["access_token"];
  // An account the token does not name and one that does not exist both answer 404, so the status
  // does not tell them apart; 401 is left for a request without a token.
  const struct {
    std::string token;
    std::string tenant;
    int status;
  } cases[] = {
      {selected, "ICQvKjAzIohzLLbhOT9xOe", 200},
      {selected, kMfaTenant, 404},     // hers too, but not the one the token names
      {unselected, kMfaTenant, 404},
      {selected, "nenhum", 404},
      {"", "ICQvKjAzIohzLLbhOT9xOe", 401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api("GET", "/v1/tenants/" + c.tenant + "/members", nullptr, c.token).status, c.status) << c.tenant;
  }
}

TEST_F(AccountsTest, TheStateFileIsPrivateAndResetRestoresTheSeed) {
  // The new id in the name gives each run a directory of its own.
  const auto dir = std::filesystem::temp_directory_path() / ("lab-state-" + new_id());
  std::filesystem::create_directories(dir);
  {
    // The block ends the lock before the requests below, whose handlers take the same mutex and
    // would otherwise wait for it.
    std::lock_guard lock(store.mutex);
    store.state_file = dir / "service-state.json";
    store.save();
  }
  const auto read = [&] {
    std::ifstream in(store.state_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string seeded = read();
  struct stat st {};
  ASSERT_EQ(::stat(store.state_file.c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions: 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  register_user("nova@exemplo.com.br");
  const std::string access = sign_in(kPlainEmail, kPlainPassword)["access_token"];
  ASSERT_EQ(create(access, "k", {{"tipo", "PF"}, {"nome", "Conta"}, {"documento", "52998224725"}}).status, 201);
  // The mailbox still holds the link with its token, so finding no token in this text shows that
  // the mail is not written to the file either.
  const std::string changed = read();
  EXPECT_EQ(changed.find(token_of(last_link("nova@exemplo.com.br"))), std::string::npos);  // only its hash

  // A restart reads the file back: the account and the pending user are there.
  Store restarted;
  restarted.now = store.now;
  load_seed(restarted, VORNA_LAB_SEED, passwords);
  restarted.state_file = store.state_file;
  // The saved state is loaded last, over the seed, so what the requests changed is what the new
  // store ends up with.
  restarted.load_state();
  EXPECT_EQ(restarted.memberships_of(restarted.user_by_email(kPlainEmail)->id), 2);
  ASSERT_TRUE(restarted.user_by_email("nova@exemplo.com.br"));
  EXPECT_FALSE(restarted.user_by_email("nova@exemplo.com.br")->verified);
  // The seeded second factor must come through the reload as well, not just what this test added.
  EXPECT_TRUE(restarted.user_by_email(kMfaEmail)->mfa);

  ASSERT_EQ(control("POST", "/reset", json::object()).status, 204);
  // The whole text is compared, so anything left from the registration or the new account would
  // show.
  EXPECT_EQ(read(), seeded);
  const auto users = control("GET", "/users").body;
  ASSERT_EQ(users.size(), 7u);
  std::vector<int> counts;
  for (const auto& u : users) counts.push_back(u["tenants"]);
  // The first four, then one user per remaining role of the demo account and a removed member.
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 3, 0, 1, 1, 1}));
  EXPECT_TRUE(users[0]["mfa"]);  // the demo's user: the first with a second factor, one account
  // The address is sent with its @ as %40. The empty list shows that the reset clears the mailbox
  // as well as the users.
  EXPECT_EQ(control("GET", "/mailbox?email=nova%40exemplo.com.br").body, json::array());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lab
