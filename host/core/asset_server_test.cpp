/*
 * Exercises path resolution, logging and full answers against small in-memory tables. Most tests
 * build a fixture that pairs a compressed table with a server and collects its log lines, then
 * compare the resolved entry, the response or the log. The error cases use a table without an
 * index page and an entry whose stored bytes are not Brotli.
 */
#include "asset_server.h"

#include <gtest/gtest.h>

#include "test_table.h"

namespace vorna {
namespace {

const std::string kIndex = "<!doctype html><title>VORNA DESK</title>";
const std::string kScript = "console.log('client')";

// Member order matters: the server views the table and logs into the vector, so both must be
// constructed before it and destroyed after it. The sink captures `this`, so a fixture must stay
// where it was built.
struct Fixture {
  test::TestTable table;
  std::vector<std::string> log;
  AssetServer server;

  explicit Fixture(test::TestTable t)
      : table(std::move(t)),
        server(table.table(), "default-src 'none'; script-src 'self'", HashSources{{"'sha256-H'"}, {}},
               {{"/index.html", HashSources{}}},
               [this](std::string_view line) { log.emplace_back(line); }) {}
};

test::TestTable client_table() {
  test::TestTable t;
  t.add("/index.html", kIndex)
      .add("/assets/index-Dx.js", kScript)
      .add("/assets/index-Dx.css", "body{}")
      .add("/favicon.svg", "<svg/>")
      .add("/icon-192.png", test::kPng)
      .add("/docs.html", "<p>docs</p>")
      .add("/guide/index.html", "<p>guide</p>");
  return t;
}

std::string body(const Response& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(AssetServer, Lookup) {
  // Each path is paired with the table key it must resolve to. "/assets/index-Dx.js//" keeps one
  // slash after trimming, so none of the three direct keys match and the index page is served.
  const struct {
    const char* path;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/sessoes/", "/index.html"},
      {"/verificar-email", "/index.html"},
      {"/assets/index-Dx.js", "/assets/index-Dx.js"},
      {"/assets/%69ndex-D%78.js", "/assets/index-Dx.js"},
      {"/assets/index-Dx.js/", "/assets/index-Dx.js"},  // one trailing "/" goes
      {"/assets/index-Dx.js//", "/index.html"},          // only one
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/%FF%FE", "/index.html"},
      {"//", "/index.html"},
  };
  Fixture f(client_table());
  for (const auto& c : cases) {
    const auto* entry = f.server.resolve(c.path);
    ASSERT_NE(entry, nullptr) << c.path;
    EXPECT_EQ(entry->path, c.served) << c.path;
  }
}

// A miss logs twice: once before the ".html" and folder attempts, and once before the index page
// is used.
TEST(AssetServer, FallbackIsLogged) {
  Fixture f(client_table());
  f.server.resolve("/sessoes/");
  EXPECT_EQ(f.log, (std::vector<std::string>{"Asset `sessoes` not found; fallback to sessoes.html",
                                             "Asset `sessoes` not found; fallback to index.html"}));
}

TEST(AssetServer, LoggedPathsCarryNoControlCharacters) {
  Fixture f(client_table());
  // Decodes to a newline, spaces, backticks and an escape byte. The log must show the newline and
  // the escape byte as visible text, so that one request cannot start a second log line; backticks
  // pass unchanged.
  f.server.resolve("/x%0AAsset%20%60y%60%1B[2J");
  ASSERT_EQ(f.log.size(), 2u);
  EXPECT_EQ(f.log[0], "Asset `x\\nAsset `y`\\x1b[2J` not found; fallback to x\\nAsset `y`\\x1b[2J.html");
}

TEST(AssetServer, AnswersWithTypeAndPolicyOnHtmlOnly) {
  Fixture f(client_table());
  const auto index = f.server.answer("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(body(index), kIndex);
  EXPECT_EQ(index.content_type, "text/html");
  // The global hash lands behind 'self'; the document's own hash list is empty and adds nothing.
  EXPECT_EQ(index.policy, "default-src 'none'; script-src 'self' 'sha256-H'");

  const auto script = f.server.answer("/assets/index-Dx.js");
  EXPECT_EQ(body(script), kScript);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_FALSE(script.policy);
  for (const char* path : {"/assets/index-Dx.css", "/favicon.svg", "/icon-192.png"}) {
    EXPECT_FALSE(f.server.answer(path).policy) << path;
  }
}

TEST(AssetServer, EachAnswerHasItsOwnBuffer) {
  Fixture f(client_table());
  auto first = f.server.answer("/assets/index-Dx.js");
  // Overwrites the first body in place; if answers shared storage, the second one would show the
  // x's.
  first.body.assign(first.body.size(), 'x');
  EXPECT_EQ(body(f.server.answer("/assets/index-Dx.js")), kScript);
}

TEST(AssetServer, TableWithoutIndexAnswersAnError) {
  test::TestTable t;
  t.add("/favicon.svg", "<svg/>");
  // Moving the table is fine for its entries: moved deques and vectors keep their elements in
  // place, so the views inside still point at live data.
  Fixture f(std::move(t));
  EXPECT_EQ(f.server.resolve("/missing"), nullptr);
  const auto r = f.server.answer("/missing");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.policy);
  EXPECT_EQ(f.server.answer("/favicon.svg").status, 200);
  EXPECT_FALSE(f.log.empty());
}

TEST(AssetServer, CorruptStoredBytesAnswerAnError) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  const AssetEntry entries[] = {{"/index.html", junk, 10}};
  std::vector<std::string> log;
  const AssetServer server(entries, "", {}, {}, [&](std::string_view l) { log.emplace_back(l); });
  EXPECT_EQ(server.answer("/").status, 500);
  // "/" finds the index at once, so no fallback is logged and the single line is the decompression
  // failure.
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace vorna
