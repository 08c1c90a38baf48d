// The lab's authorization keys: which key signs when, rotation, the root seed file.
#include "authz.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>

namespace lab {
namespace {

// Key ids of the entries of a signed key list.
std::vector<Bytes> listed(const Bytes& signed_list) {
  const auto payload = cbor::decode(cose::parse1(signed_list).payload);
  std::vector<Bytes> kids;
  for (const auto& entry : *payload.find(4)->as<cbor::Array>()) kids.push_back(*entry.find(1)->as<Bytes>());
  return kids;
}

Bytes kid_of(const std::optional<Bytes>& envelope) {
  return envelope ? cose::parse1(*envelope).kid : Bytes{};
}

TEST(AuthzKeys, RotatesADayBeforeTheEndAndSignsOnlyWithKeysListedLongEnoughAndValid) {
  ASSERT_GE(sodium_init(), 0);
  const std::int64_t t0 = 1'800'000'000;
  AuthzKeys keys(cose::KeyPair::generate(), t0);
  SessionAuthzFields fields;
  fields.audience = "https://api.lab.localhost:8443";
  const Bytes first = kid_of(keys.issue(fields, t0));
  ASSERT_EQ(listed(keys.signed_list(t0)), std::vector<Bytes>{first});

  const std::int64_t due = t0 + kKeyLifetimeS - kRotateBeforeEndS;
  EXPECT_EQ(listed(keys.signed_list(due - 1)).size(), 1u);
  const auto after_rotation = listed(keys.signed_list(due));
  ASSERT_EQ(after_rotation.size(), 2u);
  const Bytes second = after_rotation[1];
  EXPECT_EQ(kid_of(keys.issue(fields, due + kListedBeforeUseS - 1)), first);
  EXPECT_EQ(kid_of(keys.issue(fields, due + kListedBeforeUseS)), second);
  EXPECT_EQ(listed(keys.signed_list(due + kListedBeforeUseS)).size(), 2u);
}

TEST(AuthzKeys, AnEndedKeyNeverSignsEvenWhenNoOtherIsReady) {
  const std::int64_t t0 = 1'800'000'000;
  AuthzKeys keys(cose::KeyPair::generate(), t0);
  SessionAuthzFields fields;
  fields.audience = "https://api.lab.localhost:8443";
  // Nobody fetched the list for a week: the replacement is made now and must wait.
  EXPECT_FALSE(keys.issue(fields, t0 + kKeyLifetimeS));
  EXPECT_TRUE(keys.issue(fields, t0 + kKeyLifetimeS + kListedBeforeUseS));
  EXPECT_EQ(kid_of(keys.issue(fields, t0 + kKeyLifetimeS, Signer::expired)).size(), 32u);
}

class RootSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vorna-root-" + base64url(random_bytes(6)));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(RootSeed, IsMadeOwnerOnlyAndKeptAcrossRuns) {
  const auto old_mask = ::umask(0);  // the mode must not rely on the caller's umask
  const auto made = load_or_make_root(dir);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "authz-root.seed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_or_make_root(dir).public_key, made.public_key);
}

TEST_F(RootSeed, IsNeverWrittenThroughALink) {
  const auto target = dir / "elsewhere";
  std::filesystem::create_symlink(target, dir / "authz-root.seed");
  EXPECT_THROW(load_or_make_root(dir), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace lab
