/*
 * Checks the policy text in both directions: the exact configured string, tolerant parsing, and
 * the placing of hash sources. Sources are compared as ordered lists, so a change of order fails
 * as well as a missing entry.
 */
#include "policy.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

const std::vector<std::string> kOrigins = {"https://api.a.test", "https://api.b.test"};

TEST(Policy, ConfiguredHasElevenDirectivesInOrder) {
  const auto policy = parse_policy(configured_policy(kOrigins));
  const std::vector<std::string> names = {"default-src", "script-src", "style-src", "img-src",
                                          "media-src",   "font-src",   "connect-src", "manifest-src",
                                          "base-uri",    "form-action", "object-src"};
  ASSERT_EQ(policy.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(policy[i].name, names[i]);
  // Compares the whole string too, since parsing would hide differences in spacing; each https
  // origin is followed directly by its wss twin.
  EXPECT_EQ(configured_policy(kOrigins),
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
            "media-src 'self' blob: mediastream:; font-src 'self'; connect-src 'self' "
            "https://api.a.test wss://api.a.test https://api.b.test wss://api.b.test; "
            "manifest-src 'self'; base-uri 'none'; form-action 'self'; object-src 'none'");
}

TEST(Policy, HashSourcesGoBehindSelf) {
  const HashSources global{{"'sha256-G'"}, {}};
  const HashSources document{{"'sha256-D'"}, {"'sha256-S'"}};
  const auto sent = parse_policy(policy_for_document(configured_policy(kOrigins), global, document));
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[1].sources, (std::vector<std::string>{"'self'", "'sha256-G'", "'sha256-D'"}));
  // The global style list is empty, so only the document's style hash follows 'self'.
  EXPECT_EQ(sent[2].sources, (std::vector<std::string>{"'self'", "'sha256-S'"}));
  EXPECT_EQ(sent[0].sources, (std::vector<std::string>{"'none'"}));
}

TEST(Policy, ParseToleratesSpacingAndEmptyDirectives) {
  // The doubled and the trailing semicolon leave empty pieces that are dropped, so three
  // directives remain.
  const auto policy = parse_policy("  a  x   y ;; b ;c z;");
  ASSERT_EQ(policy.size(), 3u);
  EXPECT_EQ(serialise_policy(policy), "a x y; b; c z");
}

// The new script-src goes to the end, and no style-src appears because it received no sources.
TEST(Policy, MissingDirectiveIsAddedWhenItGetsSources) {
  EXPECT_EQ(policy_for_document("default-src 'none'", {{"'sha256-X'"}, {}}, {}),
            "default-src 'none'; script-src 'sha256-X'");
}

}  // namespace
}  // namespace vorna
