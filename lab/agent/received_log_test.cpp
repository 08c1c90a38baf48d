// The control port's record of what a session received: whole while it is
// small and was acted on, a short prefix of what was refused, and only
// lengths once the session's budget is spent.
#include "received_log.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace agent {
namespace {

using Json = nlohmann::json;

// The encoded length counts a terminating NUL, which sodium writes as the last character; pop_back
// removes it so the result compares equal to the JSON string.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

TEST(ReceivedLog, WholeWhenActedOnAPrefixWhenRefused) {
  ReceivedLog log;
  log.start("s1");
  const std::string move = R"({"t":"m","seq":1,"x":0.5,"y":0.5})", garbage(2000, 'x');
  // The frame holds a control byte and a two-byte UTF-8 character, which is why clipboard entries
  // are compared as base64 while control entries stay text.
  const std::string frame = "\x01ol\xc3\xa1", big(70000, '\x01');
  log.control(1, move, true, 1700000000000.5);
  log.control(2, "not json", false, std::nullopt);
  log.control(3, garbage, false, std::nullopt);
  log.clipboard(4, frame, true);
  log.clipboard(5, big, false);
  // Refused entries keep at most 64 bytes, and "bytes" and "truncated" appear just where something
  // was cut: "not json" is refused too but is short enough to stay whole. "dropped" is 3 because
  // it counts the refused messages, not the two truncated ones.
  const Json expected = {{"session", "s1"},
                         {"ctl",
                          {{{"t_ms", 1}, {"text", move}, {"acted", true}, {"xtest_unix_ms", 1700000000000.5}},
                           {{"t_ms", 2}, {"text", "not json"}, {"acted", false}},
                           {{"t_ms", 3},
                            {"text", garbage.substr(0, 64)},
                            {"acted", false},
                            {"bytes", 2000},
                            {"truncated", true}}}},
                         {"clipboard",
                          {{{"t_ms", 4}, {"b64", b64(frame)}, {"acted", true}},
                           {{"t_ms", 5},
                            {"b64", b64(big.substr(0, 64))},
                            {"acted", false},
                            {"bytes", 70000},
                            {"truncated", true}}}},
                         {"dropped", 3}};
  EXPECT_EQ(log.json(), expected);
}

TEST(ReceivedLog, PastItsBudgetAnEntryKeepsOnlyItsLengthUntilTheNextSession) {
  ReceivedLog log;
  log.start("s1");
  const std::string frame(65535, 'a');
  // 64 × 65535 is 4194240 and 4 MiB is 4194304, so 64 bytes are left. The sum is over raw bytes;
  // their base64 form would already be past the budget.
  for (int i = 0; i < 64; ++i) log.clipboard(i, frame, true);  // 64 bytes short of 4 MiB
  // This frame does not fit in the 64 bytes left, so its text is empty. It must not use up the
  // remainder either, or the 64-byte prefix of the next entry would be lost.
  log.clipboard(64, frame, true);
  log.control(65, std::string(100, 'x'), false, std::nullopt);  // its prefix fits exactly
  // Nothing is left now, so even one byte is reduced to its length.
  log.control(66, "y", false, std::nullopt);
  const Json j = log.json();
  ASSERT_EQ(j["clipboard"].size(), 65u);
  EXPECT_EQ(j["clipboard"][63]["b64"], b64(frame));
  EXPECT_EQ(j["clipboard"][64],
            (Json{{"t_ms", 64}, {"b64", ""}, {"acted", true}, {"bytes", 65535}, {"truncated", true}}));
  EXPECT_EQ(j["ctl"][0]["text"], std::string(64, 'x'));
  EXPECT_EQ(j["ctl"][1],
            (Json{{"t_ms", 66}, {"text", ""}, {"acted", false}, {"bytes", 1}, {"truncated", true}}));

  // A new start has to clear both lists, the dropped count and the spent budget; the whole frame
  // below shows the last of these.
  log.start("s2");
  log.clipboard(0, frame, true);
  EXPECT_EQ(log.json(), (Json{{"session", "s2"},
                              {"ctl", Json::array()},
                              {"clipboard", {{{"t_ms", 0}, {"b64", b64(frame)}, {"acted", true}}}},
                              {"dropped", 0}}));
}

TEST(ReceivedLog, BeyondItsEntriesItOnlyCounts) {
  ReceivedLog log;
  log.start("s1");
  for (std::size_t i = 0; i < kKeptEntries + 10; ++i) log.control(0, "z", false, std::nullopt);
  const Json j = log.json();
  EXPECT_EQ(j["ctl"].size(), kKeptEntries);
  // Messages past the entry limit still count as dropped, so the total covers the 10 that left no
  // entry.
  EXPECT_EQ(j["dropped"], kKeptEntries + 10);
}

}  // namespace
}  // namespace agent
