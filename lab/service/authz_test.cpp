// The lab's authorization keys: which key signs when, rotation, the root seed file.
#include "authz.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

// The list's iat: clients refuse one older than a list they installed, or as old with other keys.
TEST(AuthzKeys, AChangedListIsIssuedLaterThanTheOneBeforeEvenWithinTheSameSecond) {
  ASSERT_GE(sodium_init(), 0);
  const std::int64_t t0 = 1'800'000'000;
  AuthzKeys keys(cose::KeyPair::generate(), t0);
  const auto iat = [&](std::int64_t now) {
    const auto payload = cbor::decode(cose::parse1(keys.signed_list(now)).payload);
    std::int64_t out = 0;
    EXPECT_TRUE(payload.find(2)->small_int(out));
    return out;
  };
  EXPECT_EQ(iat(t0), t0);
  EXPECT_EQ(iat(t0), t0);  // the same keys again: the same second is fine
  keys.rotate(t0);
  EXPECT_EQ(iat(t0), t0 + 1);  // other keys within the same second: one later
  EXPECT_EQ(iat(t0), t0 + 1);  // and never back, whatever the clock says
  EXPECT_EQ(iat(t0 - 50), t0 + 1);
  ASSERT_TRUE(keys.retire_oldest());
  EXPECT_EQ(iat(t0 + 1), t0 + 2);
  EXPECT_EQ(iat(t0 + 10), t0 + 10);
}

TEST(AuthzKeys, ReplaysTheRecordedListUntilToldToStop) {
  ASSERT_GE(sodium_init(), 0);
  const std::int64_t t0 = 1'800'000'000;
  AuthzKeys keys(cose::KeyPair::generate(), t0);
  EXPECT_FALSE(keys.replay_list(true));  // nothing recorded yet
  keys.record_list(t0);
  const Bytes recorded = keys.signed_list(t0);
  keys.rotate(t0 + 5);
  EXPECT_EQ(listed(keys.signed_list(t0 + 5)).size(), 2u);
  ASSERT_TRUE(keys.replay_list(true));
  EXPECT_EQ(keys.signed_list(t0 + 10), recorded);
  ASSERT_TRUE(keys.replay_list(false));
  EXPECT_EQ(listed(keys.signed_list(t0 + 10)).size(), 2u);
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

// A root and a key file in that folder, and the fields of an authorization to issue.
class KeyFile : public RootSeed {
 protected:
  void SetUp() override {
    RootSeed::SetUp();
    root = load_or_make_root(dir);
    fields.audience = "https://api.lab.localhost:8443";
  }
  static constexpr std::int64_t t0 = 1'800'000'000;
  cose::KeyPair root;
  std::filesystem::path file() const { return dir / "authz-keys.json"; }
  SessionAuthzFields fields;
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

// A restarted lab (a new AuthzKeys over the same root and file) lists the
// same keys in the same states and signs with the key its clients know.
TEST_F(KeyFile, KeysOutliveARestartAndStayBounded) {
  const auto file = this->file();
  AuthzKeys before(root, t0, file);
  before.rotate(t0, kKeyLifetimeS, true);
  ASSERT_TRUE(before.retire_oldest());
  const auto envelope = before.issue(fields, t0);
  ASSERT_TRUE(envelope);

  AuthzKeys after(root, t0 + 5, file);
  const auto list = cbor::decode(cose::parse1(after.signed_list(t0 + 5)).payload);
  const auto& entries = *list.find(4)->as<cbor::Array>();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(*entries[0].find(4)->as<std::string>(), "retired");
  EXPECT_EQ(*entries[1].find(4)->as<std::string>(), "active");
  EXPECT_EQ(listed(after.signed_list(t0 + 5)), listed(before.signed_list(t0 + 5)));
  EXPECT_TRUE(after.verify_in_force(*envelope, fields.audience, t0 + 5));
  EXPECT_EQ(kid_of(after.issue(fields, t0 + 5)), kid_of(envelope));
  // The file names the keys by index only: no secret of them is in it.
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find(base64url(Bytes(root.secret_key.begin(), root.secret_key.begin() + 32))), std::string::npos);

  for (int i = 0; i < 20; ++i) after.rotate(t0 + 10, kKeyLifetimeS, true);
  EXPECT_EQ(listed(AuthzKeys(root, t0 + 10, file).signed_list(t0 + 10)).size(), kMaxAuthzKeys);
  EXPECT_EQ(listed(after.signed_list(t0 + 10)).size(), kMaxAuthzKeys);
  // Started again once every key has ended: one signs at once, not a minute later.
  const std::int64_t late = t0 + 2 * kKeyLifetimeS;
  EXPECT_TRUE(AuthzKeys(root, late, file).issue(fields, late));
}

// A lab started afresh over kept state lists one key, signing at once, that no
// earlier run listed; a later restart keeps it.
TEST_F(KeyFile, StartingOverListsOneNewKey) {
  const auto file = this->file();
  AuthzKeys before(root, t0, file);
  for (int i = 0; i < 3; ++i) before.rotate(t0, kKeyLifetimeS, true);
  ASSERT_TRUE(before.retire_oldest());
  const auto earlier = listed(before.signed_list(t0));

  AuthzKeys fresh(root, t0 + 5, file);
  fresh.start_over(t0 + 5);
  const auto now_listed = listed(fresh.signed_list(t0 + 5));
  ASSERT_EQ(now_listed.size(), 1u);
  EXPECT_EQ(std::find(earlier.begin(), earlier.end(), now_listed[0]), earlier.end());
  EXPECT_EQ(kid_of(fresh.issue(fields, t0 + 5)), now_listed[0]);
  EXPECT_EQ(listed(AuthzKeys(root, t0 + 6, file).signed_list(t0 + 6)), now_listed);
}

// A lost or removed key file must not bring back keys an earlier list named:
// their signatures may have been kept, and a retired key would sign again.
TEST_F(KeyFile, ARemovedKeyFileNeverBringsBackEarlierKeys) {
  AuthzKeys before(root, t0, file());
  for (int i = 0; i < 3; ++i) before.rotate(t0, kKeyLifetimeS, true);
  const auto earlier = listed(before.signed_list(t0));
  std::filesystem::remove(file());
  for (const auto& kid : listed(AuthzKeys(root, t0, file()).signed_list(t0))) {
    EXPECT_EQ(std::find(earlier.begin(), earlier.end(), kid), earlier.end());
  }
}

// Sixteen keys announced for later must not push out the only one that signs now.
TEST_F(KeyFile, TheKeySigningNowIsNeverDroppedForANewOne) {
  AuthzKeys keys(root, t0, file());
  const Bytes signing = kid_of(keys.issue(fields, t0));
  Bytes newest;
  for (std::size_t i = 0; i < kMaxAuthzKeys; ++i) newest = keys.rotate(t0, kKeyLifetimeS, false);
  const auto now_listed = listed(keys.signed_list(t0));
  ASSERT_EQ(now_listed.size(), kMaxAuthzKeys);
  EXPECT_EQ(now_listed.front(), signing);
  EXPECT_EQ(now_listed.back(), newest);
  EXPECT_EQ(kid_of(keys.issue(fields, t0)), signing);

  // A new key that signs at once takes over, and the one it took over from stays listed.
  for (std::size_t i = 0; i < kMaxAuthzKeys; ++i) {
    const Bytes before = kid_of(keys.issue(fields, t0));
    const Bytes added = keys.rotate(t0, kKeyLifetimeS, true);
    const auto after = listed(keys.signed_list(t0));
    EXPECT_NE(std::find(after.begin(), after.end(), before), after.end()) << i;
    EXPECT_EQ(kid_of(keys.issue(fields, t0)), added);
  }
}

// A key the file could not take is not used: after a restart nobody could
// verify what it signed.
TEST_F(KeyFile, AKeyThatCouldNotBeSavedIsNotKept) {
  AuthzKeys keys(root, t0, file());
  const auto before = listed(keys.signed_list(t0));
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());  // nothing can be renamed over it
  EXPECT_THROW(keys.rotate(t0, kKeyLifetimeS, true), std::exception);
  EXPECT_THROW(keys.start_over(t0), std::exception);
  EXPECT_THROW(keys.retire_oldest(), std::exception);
  EXPECT_EQ(listed(keys.signed_list(t0)), before);
  EXPECT_EQ(kid_of(keys.issue(fields, t0)), before[0]);
  // Once the file can be written again, what it keeps is what this lab lists.
  std::filesystem::remove(file());
  keys.rotate(t0, kKeyLifetimeS, true);
  EXPECT_EQ(listed(AuthzKeys(root, t0, file()).signed_list(t0)), listed(keys.signed_list(t0)));
}

// A list kept before generations existed goes on naming the keys it named.
TEST_F(KeyFile, AListWithoutAGenerationKeepsItsKeys) {
  std::ofstream(file()) << R"({"next":1,"keys":[{"index":0,"active":true,"not_after":)" << t0 + kKeyLifetimeS
                        << R"(,"usable_from":)" << t0 << "}]}";
  const Bytes kept = cose::key_id(cose::KeyPair::from_seed(derived_seed(root, 0, "vdauthzk")).public_key);
  EXPECT_EQ(listed(AuthzKeys(root, t0, file()).signed_list(t0)), std::vector<Bytes>{kept});
}

TEST_F(RootSeed, ADamagedKeyFileStopsTheLab) {
  const auto file = dir / "authz-keys.json";
  std::string seventeen = R"({"next":17,"keys":[)";
  for (int i = 0; i < 17; ++i) {
    seventeen += (i ? "," : "") + std::string(R"({"index":)") + std::to_string(i) +
                 R"(,"active":true,"not_after":1,"usable_from":1})";
  }
  seventeen += "]}";
  const std::string key0 = R"({"index":0,"active":true,"not_after":1,"usable_from":1})";
  const std::vector<std::string> damaged{
      "",
      "{",
      R"({"next":1})",
      R"({"next":1,"keys":[{"index":1}]})",
      R"({"next":1,"keys":[{"index":5,"active":true,"not_after":1,"usable_from":1}]})",
      seventeen,
      R"({"next":2,"keys":[)" + key0 + "," + key0 + "]}",
      R"({"next":1,"generation":"0000000000000000","keys":[)" + key0 + "]}",
      R"({"next":1,"generation":12345,"keys":[)" + key0 + "]}",
      R"({"next":1,"generation":"00000000000000zz","keys":[)" + key0 + "]}",
      R"({"next":-1,"keys":[)" + key0 + "]}",
      R"({"next":1.5,"keys":[)" + key0 + "]}",
      R"({"next":2,"keys":[{"index":-1,"active":true,"not_after":1,"usable_from":1}]})"};
  for (const auto& text : damaged) {
    std::ofstream(file) << text;
    EXPECT_THROW(AuthzKeys(load_or_make_root(dir), 1'800'000'000, file), std::runtime_error) << text;
  }
}

}  // namespace
}  // namespace lab
