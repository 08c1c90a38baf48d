// What the lab service knows: users, customer accounts and memberships, their
// devices, invitations, session history and pairing codes, pending e-mail
// verifications, idempotency records, the mailbox and the running sessions'
// authorization chains (kept in the state file), and the sign-in state it
// hands out (memory only). One mutex guards it all;
// requests are short.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding.h"
#include "records.h"

namespace lab {

using Clock = std::function<std::int64_t()>;  // Unix seconds

inline constexpr int kMaxFailures = 5;        // attempts within the window, then a lock
inline constexpr int kFailureWindowS = 300;
inline constexpr int kLockS = 300;
inline constexpr int kRefreshReuseS = 10;     // grace for a refresh token used twice
inline constexpr int kSweepIntervalS = 60;
inline constexpr int kKeepRecordsS = 3600;    // revocations and the request log
inline constexpr std::size_t kMaxLogEntries = 10'000;
inline constexpr int kVerificationS = 24 * 3600;  // a confirmation link's life
inline constexpr int kIdempotencyS = 24 * 3600;   // a creation's answer is replayed this long
inline constexpr int kElevatedS = 300;            // an elevated token's life
inline constexpr std::size_t kPageSize = 10;      // devices and sessions per page
inline constexpr int kPairingCodeS = 600;         // a pairing code's life
inline constexpr int kAcceptS = 900;              // from confirmation to acceptance on the computer
inline constexpr int kPairingAttempts = 10;       // pairing lookups and confirmations per account…
inline constexpr int kPairingWindowS = 60;        // …in this window
inline constexpr int kInvitationS = 7 * 24 * 3600;

struct User {
  std::string id;  // 22 characters, base64url of 16 bytes
  std::string email;
  std::string name;
  std::string demo_password;  // lab only: handed to tests through the control port
  std::string password_hash;  // what sign-in checks
  bool mfa = false;
  Bytes totp_secret;
  std::int64_t last_totp_step = -1;  // a code is good once
  bool verified = true;              // e-mail confirmed
};

struct Tenant {
  std::string id;
  std::string tipo;  // PF or PJ
  std::string nome;
  std::string documento;
  std::string estado = "ativo";
};

struct Membership {
  std::string id;  // vinculo_id
  std::string user_id;
  std::string tenant_id;
  std::string perfil = "administrador";
  std::string estado = "ativo";
};

// Whether the member may run remote sessions: an active one who is more than a viewer.
inline bool may_operate(const Membership* m) { return m && m->estado == "ativo" && m->perfil != "visualizador"; }

// A confirmation link, by the hash of its token.
struct Verification {
  std::string user_id;
  std::int64_t expires_at = 0;
  bool used = false;  // confirmed, or replaced by a newer registration
};

// The first answer to a creation, by user and Idempotency-Key.
struct IdempotencyRecord {
  std::string request_hash;  // of the request body's bytes
  int status = 0;
  std::string body;
  std::int64_t at = 0;
};

struct Mail {
  std::string to;
  std::string subject;
  std::optional<std::string> link;  // the link is never written to the state file
  bool had_link = false;            // a link lost in a restart shows as null
};

// What the seed file describes, kept to restore it exactly.
struct Seed {
  std::vector<User> users;
  std::vector<Tenant> tenants;
  std::vector<Membership> memberships;
  std::vector<Device> devices;
  std::vector<Invitation> invitations;
  std::vector<RemoteSession> sessions;
  // The private halves of the lab devices' keys (Ed25519 seeds, base64url), by
  // device id: lab-only, handed to the stand-in agents by the control port,
  // never written to the state file.
  std::map<std::string, std::string> device_key_seeds;
};

struct RefreshToken {
  std::string user_id;
  std::optional<std::string> tenant_id;
  std::string chain;  // shared by a sign-in's token and every renewal of it
  std::int64_t expires_at = 0;
  std::int64_t first_used_at = 0;  // 0 while unused
  bool revoked = false;
};

struct Challenge {
  std::string user_id;
  std::int64_t expires_at = 0;
};

// Failed attempts of one key (an e-mail, an account's second factor), and
// those still being checked: parallel guesses count before their outcome.
struct Failures {
  int count = 0;
  int pending = 0;
  std::int64_t since = 0;         // the first failure
  std::int64_t locked_until = 0;  // set once the count reaches the limit
};

// Attempts counted in a fixed window that opens with the first one.
struct AttemptWindow {
  std::int64_t since = 0;
  int count = 0;
};

struct Revocation {
  std::string user_id;
  std::int64_t at = 0;
};

struct RequestLog {
  std::int64_t at = 0;
  std::string method;
  std::string path;
  std::string origin;
};

struct Store {
  std::mutex mutex;
  Clock now;
  std::filesystem::path state_file;  // empty: nothing is written (unit tests)
  Seed seed;
  std::vector<User> users;
  std::vector<Tenant> tenants;
  std::vector<Membership> memberships;
  std::vector<Device> devices;              // in pairing order: the list's order
  std::vector<Invitation> invitations;      // in creation order
  std::vector<RemoteSession> sessions;
  std::map<std::string, Pairing> pairings;  // by the hash of the normalised code
  std::map<std::string, AttemptWindow> pairing_attempts;  // by account, memory only
  Bytes cursor_key;  // made at first use, memory only: cursors do not outlive the lab
  std::map<std::string, Verification> verifications;  // by token hash
  std::map<std::string, IdempotencyRecord> idempotency;  // by user id, a space and the key
  std::vector<Mail> mailbox;
  std::uint64_t mails_sent = 0;  // e-mail work done, for the no-enumeration checks
  std::map<std::string, RefreshToken> refresh_tokens;  // by token text
  std::map<std::string, Challenge> challenges;         // by challenge id
  std::map<std::string, Failures> failures;            // by e-mail, or "mfa:" and the user id
  std::deque<Revocation> revocations;
  std::deque<RequestLog> log;
  std::int64_t swept_at = 0;
  int access_lifetime_s = 900;
  int refresh_lifetime_s = 30 * 24 * 3600;
  bool fail_next_renewal = false;
  bool registrations_limited = false;  // every registration answers 429
  // Operations that need an elevated token, named by method and path template
  // (see TenantApi): "GET /v1/tenants/{t}/members".
  std::set<std::string> step_up_ops;
  // The running sessions as the state file keeps them: what the file held at
  // start, until the signaling takes them over and sets `running_state`,
  // which save() then asks (mutex held).
  nlohmann::json running = nlohmann::json::array();
  std::function<nlohmann::json()> running_state;
  // Ends the live side of a session the history terminates (mutex held); set
  // by the signaling while it runs.
  std::function<void(const std::string& session_id)> on_terminated;
  // Ends the live sessions of a revoked device and drops its agent (mutex held).
  std::function<void(const std::string& device_id)> on_device_revoked;

  User* user_by_email(const std::string& email);
  User* user_by_id(const std::string& id);
  Tenant* tenant_by_id(const std::string& id);
  const Membership* membership(const std::string& user_id, const std::string& tenant_id) const;
  // The account's record of that id, or null: another account's is unknown.
  Device* device(const std::string& tenant_id, const std::string& id);
  Invitation* invitation(const std::string& tenant_id, const std::string& id);
  RemoteSession* session(const std::string& tenant_id, const std::string& id);
  int memberships_of(const std::string& user_id) const;
  // Restores the seed exactly and clears what tests change: failures and lock
  // windows, challenges, used codes, pairing codes, tokens, revocations,
  // switches, the log; then writes the state file.
  void reset();
  // Writes the state file (mutex held), atomically and synced (mode 0600):
  // a kill -9 at any point leaves the previous state or this one.
  void save() const;
  // Reads the state file over the seed; seeded users keep the seed's TOTP
  // secret and demonstration password, which the file never holds.
  void load_state();
  // Drops what has expired from every table, at most once a minute (mutex
  // held), so the lab can run for days.
  void sweep();
  void add_log(RequestLog entry);  // mutex held
};

class PasswordChecker;

// Reads the seed file into `store.seed` and the live tables; passwords are
// hashed here by `passwords`, and only the hash is checked.
void load_seed(Store& store, const std::filesystem::path& seed_file, const PasswordChecker& passwords);

}  // namespace lab
