// Fingerprints of an SDP text and the video format the agent sends for an offer.
#include "sdp.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

// Builds one fingerprint line that repeats `byte` in every group; `groups` lets a case have the
// wrong length.
std::string fp(const std::string& alg, unsigned char byte, int groups = 32) {
  std::string out = "a=fingerprint:" + alg + " ";
  for (int i = 0; i < groups; ++i) {
    // Room for a colon, two digits and the terminating NUL; the first group has no colon.
    char b[4];
    std::snprintf(b, sizeof b, i ? ":%02x" : "%02x", byte);
    out += b;
  }
  return out + "\r\n";
}

TEST(Sdp, Fingerprints) {
  const std::string head = "v=0\r\ns=-\r\n";
  // The agreeing case writes the algorithm once in capitals, since its name is compared without
  // regard to case. The sha-1 case expects the name back in the message. With 31 groups every
  // digit is valid, so only the length check can refuse it.
  const struct {
    const char* name;
    std::string text;
    const char* error;  // nullptr: the bytes 0xAB
  } cases[] = {
      {"media level", head + "m=video 9 X 1\r\n" + fp("sha-256", 0xab), nullptr},
      {"session and media agree", fp("sha-256", 0xab) + head + fp("SHA-256", 0xab), nullptr},
      {"they differ", fp("sha-256", 0xab) + fp("sha-256", 0xac), "SDP com fingerprints DTLS divergentes"},
      {"sha-1", fp("sha-1", 0xab), "fingerprint DTLS com algoritmo não aceito: sha-1"},
      {"31 groups", fp("sha-256", 0xab, 31), "a=fingerprint com hex inválido"},
      {"no space", "a=fingerprint:sha-256\r\n", "a=fingerprint malformado"},
      {"none", head, "SDP sem fingerprint DTLS (DTLS-SRTP obrigatório)"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message from an earlier one cannot satisfy the comparison.
    std::string error;
    const auto got = sdp::fingerprint(c.text, error);
    if (c.error) {
      EXPECT_FALSE(got) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << error;
      EXPECT_EQ(*got, lab::Bytes(32, 0xab)) << c.name;
    }
  }
}

TEST(Sdp, TheVideoFormatIsConstrainedBaselineInPacketizationMode1) {
  // Only 108 meets both conditions: 102 has another profile and 114 another packetization mode.
  // The retransmission format must be 109, since 103 refers to 102. The H.264 entry 96 stands in
  // the application section, and as the lower number it would win if sections were ignored.
  const std::string offer =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 103 108 109 114 45 46\r\n"
      "a=rtpmap:102 H264/90000\r\na=fmtp:102 "
      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
      "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
      "a=rtpmap:108 H264/90000\r\na=fmtp:108 "
      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtpmap:109 rtx/90000\r\na=fmtp:109 apt=108\r\n"
      "a=rtpmap:114 H264/90000\r\na=fmtp:114 "
      "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f\r\n"
      "a=rtpmap:45 red/90000\r\na=rtpmap:46 ulpfec/90000\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=rtpmap:96 H264/90000\r\n";
  const auto v = sdp::video_offer(offer);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->h264, 108);
  EXPECT_EQ(v->rtx, 109);
  EXPECT_TRUE(v->red);
  EXPECT_TRUE(v->ulpfec);
  // The profile is in capitals here and must still match. With no companion formats offered, rtx
  // keeps its -1 and both flags stay false.
  const auto bare = sdp::video_offer(
      "m=video 9 X 108\r\na=rtpmap:108 H264/90000\r\na=fmtp:108 "
      "packetization-mode=1;profile-level-id=42E01F\r\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->rtx, -1);
  EXPECT_FALSE(bare->red || bare->ulpfec);
  // An offer with no H.264 at all gives no format rather than a default one.
  EXPECT_FALSE(sdp::video_offer("m=video 9 X 96\r\na=rtpmap:96 VP8/90000\r\n"));
}

TEST(Sdp, TheAnswerSaysHowLongAMessageMayBe) {
  const std::string video = "v=0\r\ns=-\r\nm=video 9 X 96\r\na=mid:video0\r\n";
  const std::string data = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n";
  // With the data section first, the line must land before the video section, not at the end of
  // the text. The unterminated case cuts the final CRLF, which has to be restored before the
  // attribute is added. An answer that already states a size keeps its 262144, although 65535 is
  // passed.
  const struct {
    const char* name;
    std::string answer, expected;
  } cases[] = {
      {"data channels last", video + data, video + data + "a=max-message-size:65535\r\n"},
      {"data channels first", "v=0\r\n" + data + "m=video 9 X 96\r\n",
       "v=0\r\n" + data + "a=max-message-size:65535\r\nm=video 9 X 96\r\n"},
      {"no end on the last line", video + data.substr(0, data.size() - 2),
       video + data + "a=max-message-size:65535\r\n"},
      {"no data channels", video, video},
      {"said already", video + data + "a=max-message-size:262144\r\n",
       video + data + "a=max-message-size:262144\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sdp::with_max_message_size(c.answer, 65535), c.expected) << c.name;
}

}  // namespace
}  // namespace agent
