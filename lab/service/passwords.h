// Password hashes: made at seeding, checked on a small pool of their own. A
// check costs tens of milliseconds and 64 MiB, so at most `workers` run at
// once and no connection's thread ever waits for one.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace lab {

// What one hash costs (Argon2id). The lab uses libsodium's interactive
// level; unit tests that only count checks use the minimum.
struct HashCost {
  unsigned long long ops;
  std::size_t memory;
  static HashCost interactive();
  static HashCost minimum();
};

// Makes the hashes it checks, so that the decoy for unknown e-mails costs
// exactly what a real one does. Destroy it before the executors it posts to.
class PasswordChecker {
 public:
  explicit PasswordChecker(std::size_t workers = 2, HashCost cost = HashCost::interactive());
  ~PasswordChecker();

  // The storable hash of `password` (libsodium's string form), made at once.
  std::string hash(const std::string& password) const;

  // Checks `password` against `stored` on a worker, then runs `done(match)`
  // on `executor`. An empty `stored` (no such account) costs the same work,
  // against a decoy hash, and never matches.
  void check(std::string stored, std::string password, boost::asio::any_io_executor executor,
             std::function<void(bool)> done);
  // Hashes `password` on a worker (a registration), then runs `done(hash)` on
  // `executor`.
  void hash_later(std::string password, boost::asio::any_io_executor executor,
                  std::function<void(std::string)> done);
  // Hash verifications, and hashes made on the pool, so far.
  std::uint64_t checks() const { return checks_.load(); }
  std::uint64_t hashes() const { return hashes_.load(); }

 private:
  boost::asio::thread_pool pool_;
  HashCost cost_;
  std::string decoy_;
  std::atomic<std::uint64_t> checks_{0};
  std::atomic<std::uint64_t> hashes_{0};
};

}  // namespace lab
