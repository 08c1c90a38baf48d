// The key list is asked for again at most every few seconds once one is known, one
// request at a time, and a list the root did not sign changes nothing.
#include "key_cache.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "cose.h"
#include "documents.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using lab::cose::KeyPair;

constexpr std::int64_t kNow = 1800000000;

class KeyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  lab::Bytes envelope(const KeyPair& by, int keys = 1) {
    std::vector<lab::documents::KeyEntry> entries;
    for (int i = 0; i < keys; ++i) entries.push_back({signer.public_key, "active", kNow + 86400});
    return lab::cose::sign1(lab::documents::key_list_payload(entries, kNow, kNow + 86400), by,
                            {"vorna-desk/authz-keys/v1", "root", std::nullopt});
  }
  // Answers the request out now with `answer`.
  void answer(std::optional<lab::Bytes> answer) {
    ASSERT_FALSE(out.empty());
    auto reply = std::move(out.front());
    out.erase(out.begin());
    reply(std::move(answer));
  }

  KeyPair root = KeyPair::from_seed(lab::Bytes(32, 1));
  KeyPair signer = KeyPair::from_seed(lab::Bytes(32, 2));
  std::chrono::steady_clock::time_point now{};
  std::vector<std::function<void(std::optional<lab::Bytes>)>> out;  // requests not answered yet
  int asked = 0;
  KeyCache cache{root.public_key,
                 [this](auto reply) {
                   ++asked;
                   out.push_back(std::move(reply));
                 },
                 [this] { return now; }};
};

TEST_F(KeyCacheTest, AsksAgainOnlyAfterAWhileOnceAListIsKnown) {
  int done = 0;
  const auto count = [&done] { ++done; };
  cache.refresh(count);
  cache.refresh(count);  // while the first is out: no second request
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(done, 0);
  answer(envelope(root));
  EXPECT_EQ(done, 2);
  ASSERT_TRUE(cache.list());
  EXPECT_EQ(cache.list()->keys.size(), 1u);

  now += kKeyListRefresh - 1s;
  cache.refresh(count);  // too soon: done at once with the list it has
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(done, 3);
  now += 1s;
  cache.refresh(count);
  EXPECT_EQ(asked, 2);
  answer(std::nullopt);  // the service failed: the list stays
  EXPECT_EQ(done, 4);
  EXPECT_TRUE(cache.list());
}

TEST_F(KeyCacheTest, WithoutAKnownKeyItAsksEachTime) {
  const KeyPair stranger = KeyPair::from_seed(lab::Bytes(32, 9));
  cache.refresh([] {});
  answer(std::nullopt);  // no answer
  cache.refresh([] {});
  answer(envelope(stranger));  // not signed by the root: refused
  EXPECT_FALSE(cache.list());
  cache.refresh([] {});
  answer(envelope(root, 0));  // signed, but empty
  ASSERT_TRUE(cache.list());
  cache.refresh([] {});
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace agent
