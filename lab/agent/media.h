// The media half of a peer connection: the pipeline from the agent's display
// (or a test pattern) to H.264 RTP for webrtcbin, the probe that blackens
// frames without `view`, and the check that every element is installed.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "peer.h"

namespace agent {

// gst-launch text of the pipeline for payload type `pt`, ending in a webrtcbin named "webrtc"
// after a capsfilter named "gate" that carries raw I420 frames.
std::string pipeline_text(const PeerOptions& o, int pt);

// Shared by a peer and its probes: whether `view` is granted, and what went
// through so far (frames captured; RTP buffers sent, and held back before the
// operator's certificate was checked).
struct Flow {
  std::atomic<bool> view{false};
  std::atomic<std::uint64_t> captured{0}, sent{0}, held{0};
};

// A buffer probe for the gate's source pad; `data` is a std::shared_ptr<Flow>*.
GstPadProbeReturn on_frame(GstPad* pad, GstPadProbeInfo* info, gpointer data);

// Checks at start that every GStreamer element the agent needs is installed;
// the missing ones' names, or empty.
std::string missing_elements(bool test_pattern);

// Loads the plugins a peer connection uses and lets DTLS make its certificate
// now, so the first answer does not wait for them.
void warm_up();

}  // namespace agent
