/*
 * Builds the text of the video pipeline, from screen or test picture through H.264 to webrtcbin,
 * and supplies the probe that blanks raw frames while viewing is off. The two belong together: the
 * pipeline's "gate" caps fix the format to I420, the layout the probe's fill values assume. The
 * remaining functions check for and preload the GStreamer elements.
 */
#include "media.h"

#include <gst/video/video.h>

#include <cstring>

namespace agent {

// Without `view` every frame leaves black (I420: luma 16, chroma 128).
GstPadProbeReturn on_frame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const auto& flow = *static_cast<std::shared_ptr<Flow>*>(data);
  // Counted before the view check, so blackened and dropped frames are included.
  flow->captured.fetch_add(1, std::memory_order_relaxed);
  if (flow->view.load()) return GST_PAD_PROBE_OK;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo vinfo;
  const bool known = caps && gst_video_info_from_caps(&vinfo, caps);
  if (caps) gst_caps_unref(caps);
  // With no known layout the frame cannot be blackened, so it is dropped rather than let through
  // with its picture.
  if (!known) return GST_PAD_PROBE_DROP;
  // This may free the old buffer and return a copy, so the result goes back into the probe info
  // before any return.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &vinfo, buffer, GST_MAP_WRITE)) return GST_PAD_PROBE_DROP;
  // Plane 0 is luma, the others chroma at half height: for 720 rows, 720, 360 and 360. Stride
  // times rows covers the row padding too.
  for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
    const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p);
    std::memset(
        GST_VIDEO_FRAME_PLANE_DATA(&frame, p), p == 0 ? 16 : 128,
        static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p)) * static_cast<std::size_t>(rows));
  }
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

std::string pipeline_text(const PeerOptions& o, int pt) {
  const std::string size = "width=" + std::to_string(o.width) + ",height=" + std::to_string(o.height) +
                           ",framerate=" + std::to_string(o.fps) + "/1";
  // The test source produces the wanted size itself; the screen arrives at its own size and
  // videoscale fits it to the gate caps.
  const std::string source =
      o.test_pattern
          ? "videotestsrc is-live=true pattern=ball ! video/x-raw," + size + " ! videoconvert"
          : "ximagesrc display-name=" + o.display +
                " use-damage=false show-pointer=true ! video/x-raw,framerate=" + std::to_string(o.fps) +
                "/1 ! videoconvert ! videoscale";
  const std::string p = std::to_string(pt);
  // The leaky queue discards its oldest frame when two are waiting, so a slow encoder costs
  // frames, not delay. At 30 fps gop-size is 60, a key frame every two seconds.
  return source + " ! capsfilter name=gate caps=video/x-raw,format=I420," + size +
         " ! queue max-size-buffers=2 leaky=downstream"
         " ! openh264enc name=encoder bitrate=" +
         std::to_string(o.bitrate) + " gop-size=" + std::to_string(o.fps * 2) +
         " complexity=low rate-control=bitrate"
         " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream ! h264parse"
         " ! rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=" +
         p + " ! application/x-rtp,media=video,encoding-name=H264,payload=" + p +
         ",clock-rate=90000"
         " ! webrtcbin name=webrtc bundle-policy=max-bundle latency=0";
}

// Returns the absent names separated by spaces, or an empty string when none is absent.
std::string missing_elements(bool test_pattern) {
  std::string missing;
  for (const char* name :
       {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "sctpenc", "openh264enc", "h264parse",
        "rtph264pay", "rtprtxsend", "rtpulpfecenc", "rtpredenc", "videoconvert", "videoscale", "queue",
        "capsfilter", test_pattern ? "videotestsrc" : "ximagesrc"}) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f)
      missing += std::string(missing.empty() ? "" : " ") + name;
    else
      gst_object_unref(f);
  }
  return missing;
}

void warm_up() {
  for (const char* name :
       {"webrtcbin", "dtlssrtpdec", "dtlssrtpenc", "openh264enc", "h264parse", "rtph264pay", "nicesrc",
        "nicesink", "sctpenc", "sctpdec", "rtpulpfecenc", "rtpredenc", "videoconvert"}) {
    // A new element has a floating reference; ref_sink takes ownership so that the unref frees it.
    // The plugin stays loaded, and an element that cannot be made is passed over.
    if (GstElement* e = gst_element_factory_make(name, nullptr)) gst_object_unref(gst_object_ref_sink(e));
  }
}

}  // namespace agent
