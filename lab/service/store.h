// What the lab service knows: seeded users and customer accounts, and the
// sign-in state it hands out. One mutex guards it all; requests are short.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding.h"

namespace lab {

using Clock = std::function<std::int64_t()>;  // Unix seconds

inline constexpr int kMaxFailures = 5;        // attempts within the window, then a lock
inline constexpr int kFailureWindowS = 300;
inline constexpr int kLockS = 300;
inline constexpr int kRefreshReuseS = 10;     // grace for a refresh token used twice
inline constexpr int kSweepIntervalS = 60;
inline constexpr int kKeepRecordsS = 3600;    // revocations and the request log
inline constexpr std::size_t kMaxLogEntries = 10'000;

struct User {
  std::string id;  // 22 characters, base64url of 16 bytes
  std::string email;
  std::string name;
  std::string demo_password;  // lab only: handed to tests through the control port
  std::string password_hash;  // what sign-in checks
  bool mfa = false;
  Bytes totp_secret;
  std::int64_t last_totp_step = -1;  // a code is good once
  std::vector<std::string> tenant_ids;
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
  std::vector<User> users;
  nlohmann::json tenants = nlohmann::json::array();  // seeded customer accounts, as in the seed file
  std::map<std::string, RefreshToken> refresh_tokens;  // by token text
  std::map<std::string, Challenge> challenges;         // by challenge id
  std::map<std::string, Failures> failures;            // by e-mail, or "mfa:" and the user id
  std::deque<Revocation> revocations;
  std::deque<RequestLog> log;
  std::int64_t swept_at = 0;
  int access_lifetime_s = 900;
  int refresh_lifetime_s = 30 * 24 * 3600;
  bool fail_next_renewal = false;

  User* user_by_email(const std::string& email);
  User* user_by_id(const std::string& id);
  // Clears what tests change: failures and lock windows, challenges, used
  // codes, revocations, settings, the log.
  void reset();
  // Drops what has expired from every table, at most once a minute (mutex
  // held), so the lab can run for days.
  void sweep();
  void add_log(RequestLog entry);  // mutex held
};

class PasswordChecker;

// Reads the seed file; passwords are hashed here by `passwords`, and only the
// hash is checked.
void load_seed(Store& store, const std::filesystem::path& seed_file, const PasswordChecker& passwords);

}  // namespace lab
