// Reading and writing signaling messages as the service does: forms, members,
// unknown types, caps at the limit and one byte over, writing order.
#include "messages.h"

#include <gtest/gtest.h>

namespace lab::messages {
namespace {

// 22 characters ending in w, one of the four endings the 16-byte form accepts. It also serves as
// nonce and device id, which have the same form.
const std::string kSid = "AAECAwQFBgcICQoLDA0ODw";

// A frame padded with spaces (outside any string) to exactly `size` bytes.
std::string padded(const std::string& frame, std::size_t size) {
  // Needs a frame that ends in "}" and is no longer than `size`, or the unsigned subtraction
  // wraps. The brace is cut off, size minus length spaces are added and the brace returns, so the
  // length is exactly `size`.
  return frame.substr(0, frame.size() - 1) + std::string(size - frame.size(), ' ') + "}";
}

// Errors are compared as whole strings, so rewording one in read means changing it here as well.
TEST(Messages, FramesAreReadByTheirTypesTable) {
  // One-byte characters, exactly at the SDP limit; the case that uses it adds one more x to reach
  // 65537.
  const std::string sdp_2byte(65536, 'x');
  std::string cedillas;
  for (int i = 0; i < 65536; ++i) cedillas += "ç";  // 65536 code points, twice as many bytes
  // Each frame is meant to fail at one step of read. The code that nearly fills the frame is
  // kSessionCap - 60 characters with 48 around it, 12 bytes under the cap, so it is refused by its
  // form and not by its size. The public_id "12" is shorter than nine digits and is reported as
  // unexpected, as bad optional members are.
  const struct {
    const char* name;
    std::string frame;
    // The unpaired surrogate expects the JSON error because the parser refuses it before any field
    // is looked at.
    std::string error;  // "" when read
  } cases[] = {
      {"hello", R"({"type":"hello","protocol_version":1,"role":"agent"})", ""},
      {"an integer written as 1.0", R"({"type":"hello","protocol_version":1.0,"role":"agent"})", ""},
      {"protocol version 0", R"({"type":"hello","protocol_version":0,"role":"agent"})",
       "hello: campo protocol_version ausente ou inválido"},
      {"an extra member", R"({"type":"hello","protocol_version":1,"role":"agent","x":1})",
       "hello: campo x inesperado"},
      {"a bad optional member",
       R"({"type":"session_request","session_id":")" + kSid + R"(","scope":"host","public_id":"12"})",
       "session_request: campo public_id inesperado"},
      {"a good optional member",
       R"({"type":"session_request","session_id":")" + kSid + R"(","scope":"host","public_id":"123456789"})",
       ""},
      {"a session id that is not canonical",
       R"({"type":"pake_failed","session_id":"AAECAwQFBgcICQoLDA0ODx"})",
       "pake_failed: campo session_id ausente ou inválido"},
      {"nulls where allowed",
       R"({"type":"ice_candidate","session_id":")" + kSid +
           R"(","candidate":"","sdp_mid":null,"sdp_mline_index":null})",
       ""},
      {"a uint of 2^53",
       R"({"type":"ice_candidate","session_id":")" + kSid +
           R"(","candidate":"","sdp_mid":null,"sdp_mline_index":9007199254740992})",
       "ice_candidate: campo sdp_mline_index ausente ou inválido"},
      {"an unknown type", R"({"type":"hola"})", "tipo de mensagem desconhecido"},
      {"no object", R"([1])", "mensagem não é objeto"},
      {"not JSON", R"({"type":)", "JSON inválido"},
      {"an unpaired surrogate",
       R"({"type":"sdp_offer","session_id":")" + kSid + R"(","sdp":"\ud800","nonce_operator":")" + kSid +
           R"("})",
       "JSON inválido"},
      {"an SDP of 65536 code points in twice the bytes",
       R"({"type":"sdp_offer","session_id":")" + kSid + R"(","sdp":")" + cedillas +
           R"(","nonce_operator":")" + kSid + R"("})",
       ""},
      {"an SDP of 65537 characters",
       R"({"type":"sdp_offer","session_id":")" + kSid + R"(","sdp":")" + sdp_2byte +
           R"(x","nonce_operator":")" + kSid + R"("})",
       "sdp_offer: campo sdp ausente ou inválido"},
      {"an error code with dots", R"({"type":"error","code":"a.b_c","trace_id":"abcdefgh"})", ""},
      {"an error code of 100 characters",
       R"({"type":"error","code":")" + std::string(100, 'a') + R"(","trace_id":"abcdefgh"})", ""},
      {"an error code of 101 characters",
       R"({"type":"error","code":")" + std::string(101, 'a') + R"(","trace_id":"abcdefgh"})",
       "error: campo code ausente ou inválido"},
      // Matched by a pattern before its length was checked, this overflowed the stack.
      {"an error code filling the frame",
       R"({"type":"error","code":")" + std::string(kSessionCap - 60, 'a') + R"(","trace_id":"abcdefgh"})",
       "error: campo code ausente ou inválido"},
      {"an agent's own challenge",
       R"({"type":"device_auth_challenge","device_id":")" + kSid +
           R"(","server_nonce":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})",
       ""},
  };
  for (const auto& c : cases) {
    std::string error;
    // The session cap leaves room for the large SDP cases: 65536 of "ç" alone take 131072 bytes,
    // far over the handshake cap.
    const auto msg = read(c.frame, kSessionCap, error);
    // `error` counts only when nothing was read, so a success is compared as empty text.
    EXPECT_EQ(msg ? "" : error, c.error) << c.name;
  }
}

TEST(Messages, CapsCountBytesOfUtf8) {
  const std::string hello = R"({"type":"hello","protocol_version":1,"role":"agent"})";
  // Ends with an optional member, so the padding is tried after both kinds of member.
  const std::string with_optional =
      R"({"type":"error","code":"x","trace_id":"abcdefgh","session_id":")" + kSid + R"("})";
  for (const auto& frame : {hello, with_optional}) {
    std::string error;
    // Exactly 8192 bytes must pass and 8193 must not. The spaces stand between the last member and
    // the brace, where JSON ignores them, so only the size can decide.
    EXPECT_TRUE(read(padded(frame, kHandshakeCap), kHandshakeCap, error)) << error;
    EXPECT_FALSE(read(padded(frame, kHandshakeCap + 1), kHandshakeCap, error));
    EXPECT_EQ(error, "quadro acima do teto");
  }
  // Multi-byte characters count with all their bytes: 4096 of "ç" are 8192 bytes.
  std::string sdp;
  // Counted in code points this frame would fit: 4096 plus the short text around it is under 8192.
  // In bytes the SDP fills the cap alone, and the rest goes over it.
  for (int i = 0; i < 4096; ++i) sdp += "ç";
  const std::string offer = R"({"type":"sdp_offer","session_id":")" + kSid + R"(","sdp":")" + sdp +
                            R"(","nonce_operator":")" + kSid + R"("})";
  std::string error;
  EXPECT_FALSE(read(offer, kHandshakeCap, error));
  EXPECT_EQ(error, "quadro acima do teto");
  // The same frame passes under the larger cap, which shows that size was the only objection.
  EXPECT_TRUE(read(offer, kSessionCap, error));
}

TEST(Messages, WritingIsCompactWithTypeFirstInTableOrder) {
  // Members are deliberately out of order, with `type` last, so the expected text can only come
  // from the table's order. The null has to be written too, not left out.
  Message m = {{"sdp_mline_index", 0},
               {"candidate", "c"},
               {"session_id", kSid},
               {"sdp_mid", nullptr},
               {"type", "ice_candidate"}};
  EXPECT_EQ(write(m), R"({"type":"ice_candidate","session_id":")" + kSid +
                          R"(","candidate":"c","sdp_mid":null,"sdp_mline_index":0})");
  // An unknown member must make write throw; dropping it silently would hide a mistake of the
  // caller.
  m["extra"] = 1;
  EXPECT_THROW(write(m), std::invalid_argument);
}

}  // namespace
}  // namespace lab::messages
