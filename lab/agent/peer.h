// One peer connection of the agent on GStreamer's webrtcbin: its own screen
// (or a test pattern) as H.264 on the operator's receive-only transceiver,
// with the retransmission and error-correction companions the offer asks for,
// and the operator's data channels. Without `view` it sends black frames.
//
// Every event comes through `post`, which the owner points at its own thread;
// the owner calls the other members from that thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace agent {

struct PeerOptions {
  std::string display;        // the X display to capture, e.g. ":77"
  bool test_pattern = false;  // a moving pattern instead of the display
  int width = 1280, height = 720, fps = 15;
  int bitrate = 2'000'000;
};

struct PeerEvents {
  std::function<void(std::string answer)> answered;
  std::function<void(std::string why)> failed;
  std::function<void(unsigned mline, std::string candidate)> local_candidate;
  // A message on a data channel: its label, bytes, and whether it came as text.
  std::function<void(std::string label, std::string data, bool text)> message;
  std::function<void(std::string state)> state;  // the connection state
  // Once connected: whether the operator's DTLS certificate is the one its
  // offer names (with the reason when not). Until it is, nothing of the
  // picture leaves and the channels are not to be acted on.
  std::function<void(bool matches, std::string why)> certificate;
};

// Frames captured, RTP buffers sent and held back (before the operator's
// certificate was checked): where a picture that does not arrive stopped.
struct MediaCounts {
  std::uint64_t captured = 0, sent = 0, held = 0;
};

struct CandidatePair {
  std::string local, remote;  // candidate types: host, srflx, prflx, relay
};

class Peer {
 public:
  // Builds the pipeline for `offer` and answers it once the encoder's caps
  // are known (an answer made before has no parameter sets).
  Peer(const PeerOptions& options, const std::string& offer, PeerEvents events,
       std::function<void(std::function<void()>)> post);
  ~Peer();  // closes the connection and stops the pipeline
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void add_candidate(std::optional<unsigned> mline, const std::string& candidate);
  void set_view(bool on);
  const std::string& state() const { return state_; }
  bool certificate_verified() const;
  // The selected candidate pair, once there is one.
  std::optional<CandidatePair> pair();
  MediaCounts counts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string state_ = "new";
};

}  // namespace agent
