// Pairing a computer: codes typed in any case with or without hyphens, the
// refusals that close a code, acceptance on the computer and its deadline,
// expiry, the attempt limit and a suspended account.
#include "lab_api_fixture.h"

namespace lab {
namespace {

using json = nlohmann::json;

const std::string kDemo = kDemoTenant;

// Plays both sides of a pairing: new_code and agent speak for the computer on the control port,
// lookup and confirm for the console through the API with the current token.
class PairingTest : public LabApiTest {
 protected:
  void SetUp() override {
    LabApiTest::SetUp();
    token = access(kAdministrador, kDemo);
  }
  json new_code() {
    const auto answer = control("POST", "/pairing-codes", json::object());
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(answer.status, 201);
    return answer.body;
  }
  Answer lookup(const std::string& code, const std::string& tenant = kDemo) {
    return api("POST", "/v1/tenants/" + tenant + "/pairing-lookups", {{"code", code}}, token);
  }
  Answer confirm(const json& body, const std::string& tenant = kDemo) {
    return api("POST", "/v1/tenants/" + tenant + "/pairing-confirmations", body, token);
  }
  // Takes the answer of new_code, or any object with a "code" field, so a test can also name a
  // code that was not issued.
  Answer agent(const json& code, const std::string& action) {
    return control("POST", "/pairing-codes/" + code["code"].get<std::string>() + "/" + action, json::object());
  }
  // Returns a copy taken under the mutex, so tests can read the fields after the lock is released.
  std::optional<Device> device(const std::string& id) {
    std::lock_guard lock(store.mutex);
    const Device* d = store.device(kDemo, id);
    return d ? std::optional(*d) : std::nullopt;
  }
  // Sent by lookup and confirm; a test replaces it to act for another account.
  std::string token;
};

TEST_F(PairingTest, CodesAreComparedIgnoringCaseAndHyphens) {
  const auto code = new_code();
  const std::string text = code["code"];
  ASSERT_EQ(text.size(), 9u);
  ASSERT_EQ(text[4], '-');
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string bare = text.substr(0, 4) + text.substr(5);
  // The last three fail because a space is kept, a letter is missing and a letter is added. The
  // eight lookups share one account and one window, so new cases must still fit in
  // kPairingAttempts.
  const struct {
    std::string typed;
    int status;
  } cases[] = {
      {text, 200},
      {lower, 200},
      {bare, 200},
      {lower.substr(0, 4) + lower.substr(5), 200},
      {bare.substr(0, 2) + "-" + bare.substr(2, 2) + "--" + bare.substr(4), 200},
      {text.substr(0, 4) + " " + text.substr(5), 404},
      {text.substr(0, 8), 404},
      {text + "A", 404},
  };
  for (const auto& c : cases) {
    const auto answer = lookup(c.typed);
    EXPECT_EQ(answer.status, c.status) << c.typed;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, json({{"kid", code["kid"]}, {"fingerprint", code["fingerprint"]}})) << c.typed;
    } else {
      EXPECT_EQ(answer.body["code"], "pareamento_invalido") << c.typed;
    }
  }
}

TEST_F(PairingTest, AConfirmedCodeIsClosedAndTheDeviceIsPendingUntilAccepted) {
  const auto code = new_code();
  // Nothing is confirmed yet, so the pairing has no device id to look for.
  EXPECT_EQ(agent(code, "accept").body["code"], "pareamento_nao_confirmado");
  const auto confirmed = confirm({{"code", code["code"]}, {"kid", code["kid"]}, {"nome", "  Caixa Quatro  "}});
  ASSERT_EQ(confirmed.status, 201);
  EXPECT_EQ(confirmed.body["aceite_ate"], iso8601(clock + kAcceptS));
  const std::string id = confirmed.body["device_id"];
  EXPECT_EQ(id.size(), 22u);
  auto d = device(id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, "pendente");
  EXPECT_EQ(d->nome, "Caixa Quatro");
  EXPECT_EQ(d->fingerprint, code["fingerprint"].get<std::string>());

  // The console sees a closed code as an unknown one, while the control port still finds the entry
  // and answers 409.
  EXPECT_EQ(lookup(code["code"]).body["code"], "pareamento_invalido");
  EXPECT_EQ(confirm({{"code", code["code"]}, {"kid", code["kid"]}}).body["code"], "pareamento_invalido");
  EXPECT_EQ(agent(code, "contest").status, 409);

  const auto accepted = agent(code, "accept");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body["device_id"], id);
  EXPECT_EQ(device(id)->status, "ativo");
  // Well formed but not issued, so the entry itself is missing and the answer is 404 rather than
  // 409.
  EXPECT_EQ(agent({{"code", "ZZZZ-ZZZZ"}}, "accept").status, 404);
}

TEST_F(PairingTest, AcceptanceAfterTheDeadlineFailsAndTheDeviceStaysPending) {
  const auto code = new_code();
  const auto confirmed = confirm({{"code", code["code"]}, {"kid", code["kid"]}});
  ASSERT_EQ(confirmed.status, 201);
  // The deadline second still counts as in time, so one second more is the first that is late.
  clock += kAcceptS + 1;
  const auto late = agent(code, "accept");
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.body["code"], "aceite_expirado");
  EXPECT_EQ(device(confirmed.body["device_id"])->status, "pendente");
}

// A contested code, or one whose key changed (or a confirmation naming
// another key), is refused once and closed: the computer must start again.
TEST_F(PairingTest, ContestedOrRekeyedCodesAreRefusedAndClosed) {
  // The cases spend three, four and three attempts of the same account. The clock stands still, so
  // all ten must fit in kPairingAttempts or the last lookups would get limite_excedido.
  const struct {
    const char* action;  // what the agent side does after the lookup, or ""
    bool other_kid;      // the confirmation names a key the code never had
    const char* refusal;
  } cases[] = {
      {"contest", false, "pareamento_contestado"},
      {"rekey", false, "impressao_digital_divergente"},
      {"", true, "impressao_digital_divergente"},
  };
  for (const auto& c : cases) {
    const auto code = new_code();
    ASSERT_EQ(lookup(code["code"]).status, 200) << c.refusal;
    if (*c.action) {
      const auto changed = agent(code, c.action);
      ASSERT_LT(changed.status, 300) << c.action;
      if (std::string(c.action) == "rekey") {
        EXPECT_NE(changed.body["kid"], code["kid"]);
        EXPECT_NE(changed.body["fingerprint"], code["fingerprint"]);
        // The same code now leads to the new key, so a person comparing fingerprints sees the
        // change.
        EXPECT_EQ(lookup(code["code"]).body["fingerprint"], changed.body["fingerprint"]);
      }
    }
    // Taken before the confirmation to show that a refusal adds no device.
    const std::size_t devices = store.devices.size();
    // After a rekey this is still the kid first shown, as if the console had looked the code up
    // before the change.
    const auto refused = confirm({{"code", code["code"]}, {"kid", c.other_kid ? json(new_id()) : code["kid"]}});
    EXPECT_EQ(refused.status, 409) << c.refusal;
    EXPECT_EQ(refused.body["code"], c.refusal);
    EXPECT_EQ(store.devices.size(), devices) << c.refusal;
    EXPECT_EQ(lookup(code["code"]).body["code"], "pareamento_invalido") << c.refusal;
  }
}

TEST_F(PairingTest, ConfirmationsCheckTheName) {
  std::string cedillas;  // 100 code points in 200 bytes
  for (int i = 0; i < 100; ++i) cedillas += "ç";
  // The third name is 102 characters before trimming and exactly 100 after it, and the cedillas
  // pass only because code points are counted, not bytes. Blank text is accepted and stored as no
  // name.
  const struct {
    json nome;  // null: left out
    int status;
    OptionalText stored;
  } cases[] = {
      {nullptr, 201, std::nullopt},
      {"   ", 201, std::nullopt},
      {" " + std::string(100, 'a') + " ", 201, std::string(100, 'a')},
      {cedillas, 201, cedillas},
      {std::string(101, 'a'), 422, std::nullopt},
      {42, 422, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto code = new_code();
    json body = {{"code", code["code"]}, {"kid", code["kid"]}};
    if (!c.nome.is_null()) body["nome"] = c.nome;
    const auto answer = confirm(body);
    EXPECT_EQ(answer.status, c.status) << c.nome.dump();
    if (c.status == 422) {
      EXPECT_EQ(answer.body["invalid_params"][0]["name"], "nome");
      // The name is checked before the code is looked up, so the person can correct it and confirm
      // again.
      EXPECT_EQ(lookup(code["code"]).status, 200) << "a refused name leaves the code open";
    } else {
      EXPECT_EQ(device(answer.body["device_id"])->nome, c.stored) << c.nome.dump();
    }
  }
}

TEST_F(PairingTest, CodesExpire) {
  const auto code = new_code();
  // A code made at second t is open up to t + kPairingCodeS - 1 and expired at t + kPairingCodeS,
  // so the two steps test both sides of that edge.
  clock += kPairingCodeS - 1;
  EXPECT_EQ(lookup(code["code"]).status, 200);
  clock += 1;
  EXPECT_EQ(lookup(code["code"]).body["code"], "pareamento_invalido");
  EXPECT_EQ(confirm({{"code", code["code"]}, {"kid", code["kid"]}}).body["code"], "pareamento_invalido");
}

// Each lookup or confirmation tells whether a guessed code exists, so an
// account has a few per minute; another account keeps its own.
TEST_F(PairingTest, LookupsAndConfirmationsAreLimitedPerAccount) {
  const auto code = new_code();
  // These and the confirmation below use up the window exactly, which shows that both kinds of
  // call share one count.
  for (int i = 0; i < kPairingAttempts - 1; ++i) EXPECT_EQ(lookup("ZZZZ-ZZZ" + std::to_string(i)).status, 404);
  EXPECT_EQ(confirm({{"code", "ZZZZ-ZZZZ"}, {"kid", "k"}}).status, 404);
  clock += 20;
  // A valid code is refused too, because the limit is checked before the code is looked at.
  const auto limited = lookup(code["code"]);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["code"], "limite_excedido");
  EXPECT_NE(limited.raw.find("Retry-After: " + std::to_string(kPairingWindowS - 20)), std::string::npos);
  EXPECT_EQ(confirm({{"code", code["code"]}, {"kid", code["kid"]}}).status, 429);

  const std::string mine = token;
  token = access(kGestor, kOtherTenant);
  // A code belongs to no account until it is confirmed, so the other account can see it.
  EXPECT_EQ(lookup(code["code"], kOtherTenant).status, 200);
  token = mine;
  // With the 20 seconds above and the 30 of the sign-in this adds up to kPairingWindowS, the first
  // second at which a new window starts.
  clock += kPairingWindowS - 20 - 30;  // the gestor's sign-in moved the clock by one TOTP step
  EXPECT_EQ(lookup(code["code"]).status, 200);
}

TEST_F(PairingTest, ASuspendedAccountPairsNothingButStillLists) {
  token = access(kGestor, kSuspendedTenant);  // a technician there
  // The control port asks for no account, so a code can be made here; the refusals below come from
  // the account's state, not from the code.
  const auto code = new_code();
  const auto refused = lookup(code["code"], kSuspendedTenant);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["code"], "contratante_inativo");
  EXPECT_EQ(confirm({{"code", code["code"]}, {"kid", code["kid"]}}, kSuspendedTenant).body["code"],
            "contratante_inativo");
  EXPECT_EQ(api("GET", std::string("/v1/tenants/") + kSuspendedTenant + "/devices", nullptr, token).status, 200);
}

}  // namespace
}  // namespace lab
