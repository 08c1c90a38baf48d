/*
 * Hashes and verifies passwords with libsodium. The slow work of check and hash_later runs on the
 * object's own pool, and each result is then posted to the caller's executor, where the callback
 * runs. Both wipe the worker's copy of the password before posting the result.
 */
#include "passwords.h"

#include <sodium.h>

#include <boost/asio/post.hpp>
#include <stdexcept>

#include "encoding.h"

namespace lab {

HashCost HashCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
HashCost HashCost::minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

// The decoy is hashed with cost_, so cost_ must stay declared before decoy_ in the class.
PasswordChecker::PasswordChecker(std::size_t workers, HashCost cost)
    : pool_(workers), cost_(cost), decoy_(hash(base64url(random_bytes(32)))) {}

std::string PasswordChecker::hash(const std::string& password) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.c_str(), password.size(), cost_.ops, cost_.memory) != 0) {
    throw std::runtime_error("password hashing failed");
  }
  return out;
}

// Queued work uses the decoy, the cost and the counters, which are destroyed before the pool, so
// it has to finish here.
PasswordChecker::~PasswordChecker() { pool_.join(); }

void PasswordChecker::check(std::string stored, std::string password, boost::asio::any_io_executor executor,
                            std::function<void(bool)> done) {
  boost::asio::post(pool_, [this, stored = std::move(stored), password = std::move(password),
                            executor = std::move(executor), done = std::move(done)]() mutable {
    const bool known = !stored.empty();
    const std::string& hash = known ? stored : decoy_;
    const bool match =
        crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0 && known;
    ++checks_;
    sodium_memzero(password.data(), password.size());
    boost::asio::post(executor, [done = std::move(done), match] { done(match); });
  });
}

void PasswordChecker::hash_later(std::string password, boost::asio::any_io_executor executor,
                                 std::function<void(std::string)> done) {
  boost::asio::post(pool_, [this, password = std::move(password), executor = std::move(executor),
                            done = std::move(done)]() mutable {
    std::string made = hash(password);
    ++hashes_;
    sodium_memzero(password.data(), password.size());
    boost::asio::post(executor, [done = std::move(done), made = std::move(made)]() mutable { done(std::move(made)); });
  });
}

}  // namespace lab
