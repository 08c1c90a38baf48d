// vorna-agent-panel: a small window on the agent's display that shows what
// its X server last received — keys and buttons (recorded from the server,
// whichever window has the focus), the pointer position, and the CLIPBOARD
// text — so a person watching the remote screen sees input arrive.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

struct Seen {
  std::deque<std::string> keys;  // newest last
  std::string buttons = "-";
  std::string clipboard = "(empty)";
};

Seen seen;
Display* control_display = nullptr;  // for key names

void on_record(XPointer, XRecordInterceptData* data) {
  if (data->category == XRecordFromServer && data->data_len > 0) {
    const auto* event = reinterpret_cast<const unsigned char*>(data->data);
    const int type = event[0] & 0x7f, detail = event[1];
    if (type == KeyPress) {
      const KeySym sym = XkbKeycodeToKeysym(control_display, static_cast<KeyCode>(detail), 0, 0);
      const char* name = XKeysymToString(sym);
      seen.keys.push_back(name ? name : std::to_string(detail));
      if (seen.keys.size() > 8) seen.keys.pop_front();
    } else if (type == ButtonPress || type == ButtonRelease) {
      seen.buttons = "button " + std::to_string(detail) + (type == ButtonPress ? " down" : " up");
    }
  }
  XRecordFreeData(data);
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += c < 0x20 ? ' ' : static_cast<char>(c);
  return out.size() > 48 ? out.substr(0, 48) + "..." : out;
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  Display* record_display = XOpenDisplay(nullptr);
  if (!d || !record_display) {
    std::fprintf(stderr, "vorna-agent-panel: no display\n");
    return 1;
  }
  control_display = d;
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 820, 40, 440, 130, 1, BlackPixel(d, screen),
                                       WhitePixel(d, screen));
  XStoreName(d, w, "vorna-agent-panel");
  XSelectInput(d, w, ExposureMask);
  XMapWindow(d, w);
  const GC gc = XCreateGC(d, w, 0, nullptr);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
             property = XInternAtom(d, "VORNA_PANEL_CLIP", False);

  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = ButtonRelease;
  XRecordClientSpec clients = XRecordAllClients;
  const XRecordContext context = XRecordCreateContext(d, 0, &clients, 1, &range, 1);
  XSync(d, False);
  if (!context || !XRecordEnableContextAsync(record_display, context, on_record, nullptr)) {
    std::fprintf(stderr, "vorna-agent-panel: no RECORD extension\n");
    return 1;
  }

  for (int tick = 0;; ++tick) {
    XRecordProcessReplies(record_display);
    if (tick % 5 == 0) XConvertSelection(d, clipboard, utf8, property, w, CurrentTime);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionNotify && e.xselection.property == property) {
        Atom type;
        int format;
        unsigned long items = 0, left = 0;
        unsigned char* value = nullptr;
        XGetWindowProperty(d, w, property, 0, 65536, True, AnyPropertyType, &type, &format, &items, &left,
                           &value);
        if (value) {
          seen.clipboard = std::string(reinterpret_cast<char*>(value), items);
          XFree(value);
        }
      }
    }
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, RootWindow(d, screen), &root, &child, &rx, &ry, &wx, &wy, &mask);
    std::string keys;
    for (const auto& k : seen.keys) keys += k + " ";
    const std::string lines[] = {"keys: " + keys, "pointer: " + std::to_string(rx) + "," + std::to_string(ry),
                                 "buttons: " + seen.buttons, "clipboard: " + printable(seen.clipboard)};
    XClearWindow(d, w);
    for (int i = 0; i < 4; ++i) {
      XDrawString(d, w, gc, 10, 25 + 28 * i, lines[i].c_str(), static_cast<int>(lines[i].size()));
    }
    XFlush(d);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {ConnectionNumber(record_display), POLLIN, 0}};
    poll(fds, 2, 100);
  }
}
