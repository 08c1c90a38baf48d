// What the agent reads from the operator's offer and its own answer: the DTLS
// certificate fingerprint of each, and the video formats the offer accepts.
#pragma once

#include <optional>
#include <string>

#include "encoding.h"

namespace agent::sdp {

// The SHA-256 fingerprint every a=fingerprint line of `text` names (all must
// agree), or std::nullopt with the reason in `error`.
std::optional<lab::Bytes> fingerprint(const std::string& text, std::string& error);

struct VideoOffer {
  int h264 = -1;  // payload type of constrained-baseline H.264, packetization mode 1
  int rtx = -1;   // its retransmission format, when offered
  bool red = false;
  bool ulpfec = false;
};

// The H.264 format our encoder produces (profile-level-id 42e01f,
// packetization-mode 1) and its companions, or std::nullopt when the offer
// has no such format.
std::optional<VideoOffer> video_offer(const std::string& text);

// `answer` with a=max-message-size:`bytes` in its data channel section
// (RFC 8841 section 6), which webrtcbin does not write; unchanged when it has
// no such section or says it already.
std::string with_max_message_size(const std::string& answer, std::size_t bytes);

}  // namespace agent::sdp
