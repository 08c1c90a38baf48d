// The agent's own X display: XTest events for the operator's input and the
// CLIPBOARD selection for its clipboard text. Never the operator's display.
#pragma once

#include <string>
#include <vector>

#include "input_map.h"

typedef struct _XDisplay Display;

namespace agent {

class XDisplay {
 public:
  // Throws std::runtime_error when the display cannot be opened or lacks XTest.
  explicit XDisplay(std::string name);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Sends the actions and flushes; the wall-clock time (Unix ms) of the first call.
  double apply(const std::vector<XAction>& actions);
  // Reads what the X server sent: its errors reach the handler, which logs
  // and counts them, where Xlib's own would end the agent.
  void sync();
  // X errors seen so far, on any display of this process.
  static long errors();

  // Hands the text to xclip, which owns the CLIPBOARD selection until another
  // program takes it. False when xclip could not be run.
  bool set_clipboard(const std::string& text);

 private:
  std::string name_;
  Display* display_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace agent
