/*
 * Checks the type chosen for pairs of path and body, with the same few bodies reused under
 * different names so that suffix, signature and extension can disagree and their precedence shows.
 */
#include "content_type.h"

#include <gtest/gtest.h>

#include "test_table.h"

namespace vorna {
namespace {

// The span borrows the string's storage, so the string must outlive it.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(ContentType, Table) {
  const std::string text = "<svg/>";
  const struct {
    const char* path;
    // A reference is enough here, since `text` and kPng both outlive the table of cases.
    const std::string& body;
    const char* type;
  } cases[] = {
      {"/favicon.svg", text, "image/svg+xml"},
      {"/favicon.svg", test::kPng, "image/svg+xml"},  // .svg wins over the signature
      {"/icon-192.png", test::kPng, "image/png"},
      {"/no-extension", test::kPng, "image/png"},     // signature before extension
      {"/assets/index-a.js", text, "text/javascript"},
      {"/x.mjs", text, "text/javascript"},
      {"/assets/index-a.css", text, "text/css"},
      {"/index.html", text, "text/html"},
      {"/data.json", text, "application/json"},
      {"/favicon.ico", text, "image/vnd.microsoft.icon"},
      {"/blob.bin", text, "application/octet-stream"},
      {"/manifest.webmanifest", text, "text/html"},
      {"/icon.png", text, "text/html"},  // a .png without its signature is unknown
      {"/dir.d/file", text, "text/html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.path, bytes(c.body)), c.type) << c.path;
  }
}

}  // namespace
}  // namespace vorna
