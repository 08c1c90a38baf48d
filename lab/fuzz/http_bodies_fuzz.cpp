// The lab API's JSON request bodies, through its real handler in-process (no
// server, no sockets). Every input must get its answer (a Reply delivers only
// the first) within kAnswerWithin, with a status below 500 and, when the
// answer has a body, a JSON one; an exception out of the handler is a fault as
// well (the server would answer it with a 500).
//
// Input layout:
//   byte 0   the operation: kRoutes[byte % its size], all POST;
//   byte 1   bits 0-5: the bearer, Bearer(bits % kBearers);
//            bit 7: an Idempotency-Key header, whose value is kIdempotencyKey
//            (a valid operator_request_id too) with bit 6 set, else one not
//            used before in this world;
//   rest     the body, as sent.
//
// The world is the seed plus a few records with known values that bodies may
// name: a refresh token, a second-factor challenge, a confirmation link, an
// open pairing code and a live session whose operator key is fixed. Its clock
// moves kStepS per input, so rate limits and windows move on. It grows with
// what inputs create (accounts, mail, invitations, customer accounts,
// devices, tokens, idempotency records), so it is made afresh every
// kInputsPerWorld inputs.
#include <sodium.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accounts_api.h"
#include "pairing.h"
#include "passwords.h"
#include "routes.h"
#include "signaling.h"
#include "turn.h"

using namespace lab;
using json = nlohmann::json;

namespace {

constexpr std::int64_t kStart = 1'800'000'000;
constexpr std::int64_t kStepS = 7;
constexpr int kInputsPerWorld = 10'000;
constexpr auto kAnswerWithin = std::chrono::seconds(5);

constexpr const char* kDemoTenant = "EBESExQVFhcYGRobHB0eHw";
constexpr const char* kAdministrador = "tecnica@lab.vorna.test";
constexpr const char* kLabDevice = "NQkLIQNIXUT7uVn3LnL2FA";  // the live session's device
// Known to the seeds in testdata/fuzz/http_bodies_fuzz.
constexpr const char* kIdempotencyKey = "AAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kRefreshToken = "cmVmcmVzaC10b2tlbi1vZi10aGUtZnV6ei13b3JsZC4";
constexpr const char* kChallenge = "Y2hhbGxlbmdlLW9mLWZ1eno";
constexpr const char* kVerificationToken = "dmVyaWZpY2F0aW9uLWxpbmstb2YtdGhlLWZ1enotd29y";
constexpr const char* kPairingCode = "FUZZ-CODE";
constexpr const char* kPairingKid = "a2lkLW9mLXRoZS1wYWlyaW5n";
constexpr unsigned char kOperatorSeed = 7;  // the live session's operator key: from_seed(32 × 7)

// The operations that read a JSON body; "{live}" is the live session's id.
// (DELETE /v1/tenants/{t}/invitations/{invitation} reads none.)
constexpr const char* kRoutes[] = {
    "/v1/auth/login",
    "/v1/auth/mfa/verifications",
    "/v1/auth/tokens/renewals",
    "/v1/auth/tokens/revocations",
    "/v1/auth/step-up",
    "/v1/auth/registrations",
    "/v1/auth/email-verifications",
    "/v1/auth/contratantes",
    "/v1/tenants/EBESExQVFhcYGRobHB0eHw/devices/Up9rQWTzl4AjD_VOeZGiUQ/revocation",
    "/v1/tenants/EBESExQVFhcYGRobHB0eHw/pairing-lookups",
    "/v1/tenants/EBESExQVFhcYGRobHB0eHw/pairing-confirmations",
    "/v1/tenants/EBESExQVFhcYGRobHB0eHw/invitations",
    "/v1/tenants/EBESExQVFhcYGRobHB0eHw/sessions/Fa1B-HQNuvmvMkHCzyTVug/termination",
    "/v1/app/sessions",
    "/v1/app/sessions/{live}/cancellation",
    "/v1/app/sessions/{live}/signaling-token",
    "/v1/turn/credentials",
};

enum Bearer {
  kNone,
  kAccess,         // the administrador's, for the demo account
  kElevated,       // the same after a step-up
  kNoTenant,       // the administrador's, before choosing an account
  kGarbage,        // JWS-shaped, signed by no one
  kRefresh,        // kRefreshToken, for renewals
  kAuthorization,  // the live session's authorization, for relay credentials
  kBearers,
};

[[noreturn]] void fault(const char* route, const std::string& what) {
  std::fprintf(stderr, "http_bodies_fuzz: %s: %s\n", route, what.c_str());
  std::abort();
}

struct World {
  World() {
    store.now = [this] { return clock.load(); };
    load_seed(store, VORNA_LAB_SEED, passwords);
    signaling.set_port(8443);
    std::lock_guard lock(store.mutex);
    // One operation needs an elevated token, so both kinds of token matter.
    store.step_up_ops.insert("POST /v1/tenants/{t}/devices/{device}/revocation");
    admin_id = store.user_by_email(kAdministrador)->id;
    store.verifications[sha256_text(kVerificationToken)] = {admin_id, kStart + kVerificationS, false};
  }

  std::atomic<std::int64_t> clock{kStart};
  Store store;  // state_file empty: nothing is written
  TokenSigner signer;
  AuthzKeys keys{cose::KeyPair::generate(), kStart};
  boost::asio::io_context io;                         // the replies' executor
  PasswordChecker passwords{2, HashCost::minimum()};  // after io: gone before it
  AuthApi auth{store, signer, passwords};
  AccountsApi accounts{store, signer, passwords};
  TenantApi tenants{store, signer};
  Turn turn;  // none: STUN only
  Signaling signaling{store, keys, io};
  AppApi app{signaling, signer, turn};
  Handler handler = api_handler(store, auth, accounts, tenants, keys, &app);
  std::string admin_id;
  std::string live_id;
  int inputs = 0;
};

// Puts back the known records an earlier input used up (mutex held).
void renew_known_records(World& w) {
  Store& store = w.store;
  const auto now = store.now();
  auto& refresh = store.refresh_tokens[kRefreshToken];
  if (refresh.user_id.empty() || refresh.revoked || refresh.expires_at < now) {
    refresh = {w.admin_id, std::string(kDemoTenant), new_id(), now + store.refresh_lifetime_s, 0, false};
  }
  auto& challenge = store.challenges[kChallenge];
  if (challenge.expires_at < now) challenge = {w.admin_id, now + 300};
  auto& pairing = store.pairings[sha256_text(normalised_code(kPairingCode))];
  if (pairing.closed || pairing.expires_at <= now) {
    pairing = {kPairingKid, "0123 4567 89AB CDEF 0123 4567 89AB CDEF", now + kPairingCodeS, "", false, "", 0};
  }
  const LiveSession* running = w.live_id.empty() ? nullptr : w.signaling.find(w.live_id);
  if (running && !running->ended) return;
  // As the session API starts one, without its proof.
  const Membership* member = store.membership(w.admin_id, kDemoTenant);
  auto live = std::make_unique<LiveSession>();
  live->id = new_id();
  live->tenant_id = kDemoTenant;
  live->device_id = kLabDevice;
  live->user_id = w.admin_id;
  live->member_id = member->id;
  live->operator_pk = cose::KeyPair::from_seed(Bytes(32, kOperatorSeed)).public_key;
  live->operator_request_id = random_bytes(16);
  live->reservation_id = random_bytes(16);
  live->access_mode = "supervised";
  live->requested = {"view"};
  store.sessions.push_back({live->id, kDemoTenant, now, std::nullopt, member->id,
                            store.user_by_id(w.admin_id)->name, "assistida", std::string(kLabDevice),
                            "em_andamento"});
  w.live_id = w.signaling.start(std::move(live)).id;
}

std::string bearer(World& w, Bearer kind) {
  const auto now = w.clock.load();
  // Shaped as AuthApi::issue and its step-up make them.
  json claims = {
      {"iss", "vorna-lab"}, {"sub", w.admin_id}, {"iat", now}, {"exp", now + w.store.access_lifetime_s}};
  switch (kind) {
    case kNone:
    case kBearers:
      return {};
    case kAccess:
      claims["tenant_id"] = kDemoTenant;
      return w.signer.sign(claims);
    case kElevated:
      claims["exp"] = now + kElevatedS;
      claims["step_up"] = true;
      claims["tenant_id"] = kDemoTenant;
      return w.signer.sign(claims);
    case kNoTenant:
      return w.signer.sign(claims);
    case kGarbage:
      return "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ4In0.AAAA";
    case kRefresh:
      return kRefreshToken;
    case kAuthorization: {
      std::lock_guard lock(w.store.mutex);
      LiveSession* s = w.signaling.find(w.live_id);
      const auto envelope =
          w.signaling.authorize(*s, w.signaling.next_authorization(*s), Signer::current, false);
      return envelope ? base64url(*envelope) : std::string();
    }
  }
  return {};
}

std::string target(const World& w, std::string path) {
  if (const auto at = path.find("{live}"); at != std::string::npos) path.replace(at, 6, w.live_id);
  return path;
}

// The answer, or a fault when it takes longer than kAnswerWithin: the
// handler may answer later from the password pool, through w.io.
Response call(World& w, const char* route, Request req) {
  std::mutex m;
  std::optional<Response> answer;
  Reply reply(w.io.get_executor(), [&](Response res) {
    std::lock_guard lock(m);
    answer = std::move(res);
  });
  const auto arrived = [&] {
    std::lock_guard lock(m);
    return answer.has_value();
  };
  try {
    w.handler(std::move(req), reply);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
    while (!arrived()) {
      if (std::chrono::steady_clock::now() > deadline) fault(route, "no answer in time");
      w.io.restart();
      w.io.run_one_for(std::chrono::milliseconds(20));
    }
    w.io.restart();
    w.io.poll();  // what is due meanwhile, such as the live session's timers
  } catch (const std::exception& e) {
    fault(route, std::string("exception: ") + e.what());
  }
  return std::move(*answer);
}

// Every value in `j`, the root aside, with the object or array that holds it.
void values(json& j, std::vector<std::pair<json*, json*>>& out) {
  if (!j.is_structured()) return;
  for (auto& v : j) {
    out.emplace_back(&j, &v);
    values(v, out);
  }
}

// A value of some JSON type, of the kinds the handlers must refuse or accept.
json some_value(std::minstd_rand& rng) {
  static const json kValues =
      json::parse(R"([null, true, false, 0, -1, 18446744073709551615, 1.5, "", [], ["view"], {}, {"x": 1}])");
  const auto pick = rng() % (kValues.size() + 1);
  return pick < kValues.size() ? kValues[pick] : json(std::string(rng() % 300, 'a'));
}

}  // namespace

// The world keeps what inputs make, so libFuzzer's hunt for a leak after each
// input that allocated more than it freed finds none and costs the first
// twenty seconds or so of a run: off unless the command line asks for it.
// LeakSanitizer still checks the whole process at exit.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char no_leak_hunt[] = "-detect_leaks=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, no_leak_hunt);  // flags given later win
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Byte mutations seldom leave a body valid JSON with a value of another type,
// so half the time one value of the body is replaced or removed as JSON.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::minstd_rand rng(seed);
  if (size < 2 || rng() % 2 == 0) return LLVMFuzzerMutate(data, size, max_size);
  json body = json::parse(data + 2, data + size, nullptr, false);
  std::vector<std::pair<json*, json*>> found;
  values(body, found);
  if (found.empty()) return LLVMFuzzerMutate(data, size, max_size);
  const auto [holder, value] = found[rng() % found.size()];
  if (rng() % 4 == 0) {
    if (holder->is_object()) {
      for (auto it = holder->begin(); it != holder->end(); ++it) {
        if (&*it == value) {
          holder->erase(it);
          break;
        }
      }
    } else {
      holder->erase(static_cast<std::size_t>(value - &holder->front()));
    }
  } else {
    *value = some_value(rng);
  }
  const std::string text = body.dump();
  if (text.size() + 2 > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::copy(text.begin(), text.end(), data + 2);
  return text.size() + 2;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const bool sodium_ready = sodium_init() >= 0;
  if (!sodium_ready) std::abort();
  static std::unique_ptr<World> world;
  if (!world || world->inputs == kInputsPerWorld) {
    world.reset();  // its threads end before the next one starts
    world = std::make_unique<World>();
  }
  World& w = *world;
  ++w.inputs;
  w.clock += kStepS;
  {
    std::lock_guard lock(w.store.mutex);
    renew_known_records(w);
  }

  const char* route = kRoutes[data[0] % std::size(kRoutes)];
  Request req{http::verb::post, target(w, route), 11};
  req.set(http::field::host, "api.lab.localhost:8443");
  req.set(http::field::content_type, "application/json");
  const std::string token = bearer(w, static_cast<Bearer>((data[1] & 0x3f) % kBearers));
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (data[1] & 0x80) {
    req.set("Idempotency-Key",
            data[1] & 0x40 ? std::string(kIdempotencyKey) : "key-" + std::to_string(w.inputs));
  }
  req.body().assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  req.prepare_payload();

  const Response res = call(w, route, std::move(req));
  // Neither the body nor the token is printed: answers carry tokens.
  if (res.result_int() >= 500) fault(route, "answered " + std::to_string(res.result_int()));
  if (!res.body().empty() && !json::accept(res.body())) {
    fault(route, "answer " + std::to_string(res.result_int()) + " is not JSON (" +
                     std::to_string(res.body().size()) + " bytes)");
  }
  return 0;
}
