// The installed Chromium as the application window. Every target it creates
// (the first page, new tabs and windows, frames, workers) is attached paused;
// every request is paused too, and the interceptor answers the application
// origin from memory, so that origin never reaches the network (a local
// process on port 80 could otherwise serve same-origin script).
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "browser_process.h"
#include "close_grace.h"
#include "desktop_opener.h"
#include "core/log.h"
#include "devtools_pipe.h"
#include "interceptor.h"
#include "launch_args.h"
#include "page_guard.h"
#include "platform/platform.h"
#include "window_bounds.h"

#ifndef VORNA_BROWSER
#define VORNA_BROWSER "/usr/bin/chromium"
#endif

namespace vorna::platform {
namespace {

using chromium::Json;
using Clock = std::chrono::steady_clock;

constexpr int kStartTimeoutMs = 30'000;

// A request to end (terminal closed, session logout, kill) closes the browser
// like the last window would, so the host still cleans up (a private profile
// folder above all) and ends normally.
volatile std::sig_atomic_t g_end_requested = 0;

void on_end_signal(int) { g_end_requested = 1; }

void handle_end_signals() {
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait for the browser wakes up at once
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}
constexpr auto kSizeCheckInterval = std::chrono::milliseconds(250);
const Json kAutoAttach = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};

class ChromiumWindow final : public Window {
 public:
  bool start(WindowRecord record, std::string& error) {
    record_ = std::move(record);
    handle_end_signals();
    if (!choose_profile(error)) return false;
    chromium::seed_profile(record_.profile_dir);
    if (!browser_.launch(VORNA_BROWSER, chromium::launch_args(record_, geteuid() == 0), error)) {
      return false;
    }
    pipe_ = std::make_unique<chromium::DevToolsPipe>(browser_.to_browser(), browser_.from_browser(),
                                                     [this](const Json& m) { on_event(m); });
    // Attach to every target, pausing new ones until we let them run.
    const auto attached = pipe_->call("Target.setAutoAttach", kAutoAttach);
    if (!attached) return on_closed_at_start(error);
    if (attached->contains("error")) {
      error = "the browser did not accept remote control";
      return false;
    }
    for (int waited = 0; main_session_.empty() && waited < kStartTimeoutMs; waited += 100) {
      if (!pipe_->pump(100)) return on_closed_at_start(error);
    }
    if (main_session_.empty()) {
      error = "the browser opened no window";
      return false;
    }
    place_window();
    // A page that once answered for the origin (a service worker or cached
    // answers left by an impostor) must not stay in the profile.
    pipe_->call("Storage.clearDataForOrigin",
                {{"origin", std::string(kAppOrigin)}, {"storageTypes", "service_workers,cache_storage"}},
                main_session_);
    return true;
  }

  Failure serve_origin(std::string_view origin, OriginHandler handler) override {
    if (handed_over_) return std::nullopt;
    interceptor_ = std::make_unique<chromium::Interceptor>(
        *pipe_, origin, std::move(handler),
        [this](const std::string& frame, const std::string& url, chromium::Route route) {
          return on_document(frame, url, route);
        });
    // Interception on the browser itself covers every target, including the
    // navigation request of a new tab or window, which the browser process may
    // send before a per-target interception of that target is in place.
    const auto browser_wide = pipe_->call("Fetch.enable", chromium::Interceptor::fetch_params());
    browser_wide_ = browser_wide && !browser_wide->contains("error");
    if (!browser_wide_) {
      for (const auto& [session, target] : sessions_) {
        const auto r = pipe_->call("Fetch.enable", chromium::Interceptor::fetch_params(), session);
        if (!r || r->contains("error")) {
          if (session == main_session_) return "cannot intercept requests of the main window";
          close_target(target);
        }
      }
    }
    // Targets that appeared before interception was on were held paused until now.
    for (const auto& resume : std::exchange(held_, {})) resume();
    return std::nullopt;
  }

  Failure navigate(std::string_view url) override {
    if (handed_over_) return std::nullopt;
    const auto r = pipe_->call("Page.navigate", {{"url", std::string(url)}}, main_session_);
    if (!r || r->contains("error")) return "navigation to the application failed";
    return std::nullopt;
  }

  Failure run() override {
    if (handed_over_) return std::nullopt;
    auto next_check = Clock::now();
    bool closing = false;
    while (pipe_->pump(static_cast<int>(close_grace_.wait(Clock::now(), kSizeCheckInterval).count()))) {
      if (g_end_requested && !closing) {
        closing = true;
        log_to_stderr("asked to end; closing the window");
        pipe_->send("Browser.close", Json::object());
      }
      if (close_grace_.expire(Clock::now()) && !closing) {
        closing = true;  // the last window went a moment ago: the application ends with it
        pipe_->send("Browser.close", Json::object());
      }
      if (Clock::now() >= next_check) {
        keep_minimum_size();
        next_check = Clock::now() + kSizeCheckInterval;
      }
    }
    return chromium::browser_end_failure(browser_.wait());
  }

 private:
  bool choose_profile(std::string& error) {
    if (!record_.profile_dir.empty()) {
      const auto failure = prepare_profile_dir(record_.profile_dir);
      if (!failure) return true;
      log_to_stderr(*failure);
    }
    private_profile_ = PrivateProfile::create(std::filesystem::temp_directory_path(), "vorna-desk");
    if (!private_profile_) {
      error = "no folder for the browser profile could be made";
      return false;
    }
    record_.profile_dir = private_profile_->dir();
    log_to_stderr("no usable profile folder; the browser profile is a private temporary folder, "
                  "removed at exit: nothing will persist");
    return true;
  }

  // The pipe closed before any window: a browser that exits cleanly without
  // ever showing us a target handed this start to the instance already running
  // on the profile, which opens a window of its own (see on_attached).
  bool on_closed_at_start(std::string& error) {
    const int status = browser_.wait();
    if (!seen_target_ && !chromium::browser_end_failure(status)) {
      handed_over_ = true;
      log_to_stderr("the application is already running; its window was opened there");
      return true;
    }
    error = chromium::browser_end_failure(status).value_or("the browser closed its debugging pipe");
    return false;
  }

  // A window's own document (its frame id is the target's id) that would leave
  // the application opens in the desktop's browser instead; a new window that
  // never showed the application closes. Frames inside a page are left to the
  // content security policy.
  bool on_document(const std::string& frame, const std::string& url, chromium::Route route) {
    if (pages_.count(frame) == 0) return false;
    if (route == chromium::Route::kServe) {
      app_pages_.insert(frame);
      return false;
    }
    if (route != chromium::Route::kPass) return false;
    if (!chromium::externally_openable(url)) {
      log_to_stderr("a window tried to leave the application for an address that is not a web page; it was refused");
    } else if (!chromium::open_externally(chromium::kDesktopOpener, url)) {
      log_to_stderr("an address outside the application could not be handed to the desktop's browser");
    }
    if (frame != main_target_ && app_pages_.count(frame) == 0) close_target(frame);
    return true;
  }

  void close_target(const std::string& target_id) {
    pipe_->send("Target.closeTarget", {{"targetId", target_id}});
  }

  void on_event(const Json& m) {
    if (interceptor_ && interceptor_->on_event(m)) return;
    const std::string method = m.value("method", "");
    const Json params = m.value("params", Json::object());
    if (method == "Target.attachedToTarget") {
      on_attached(params);
    } else if (method == "Target.detachedFromTarget") {
      on_detached(params);
    }
  }

  void on_attached(const Json& params) {
    seen_target_ = true;
    const std::string session = params.value("sessionId", "");
    const Json info = params.value("targetInfo", Json::object());
    const std::string target = info.value("targetId", "");
    const std::string type = info.value("type", "");
    const std::string url = info.value("url", "");
    const bool waiting = params.value("waitingForDebugger", false);
    if (url.rfind("devtools://", 0) == 0 && !chromium::developer_tools_allowed()) {
      close_target(target);  // backstop: the page guard already withholds the ways to open one
      return;
    }
    sessions_[session] = target;
    bool handed_over_window = false;
    if (type == "page") {
      pages_.insert(target);
      close_grace_.window_opened();
      if (main_session_.empty()) {
        main_session_ = session;
        main_target_ = target;
      } else {
        handed_over_window = url == chromium::kBlankStartUrl;
      }
      // Scripts for new documents only take effect with the page domain on.
      pipe_->send("Page.enable", Json::object(), session);
      pipe_->send("Page.addScriptToEvaluateOnNewDocument",
                  {{"source", chromium::page_guard_script(!chromium::developer_tools_allowed())},
                   {"worldName", chromium::kGuardWorld},
                   {"runImmediately", true}},
                  session);
    }
    if (type == "page" || type == "iframe") {
      // The origin is answered by the host alone, never by a service worker.
      // The browser applies the bypass only where the network domain is on.
      pipe_->send("Network.enable", Json::object(), session);
      pipe_->send("Network.setBypassServiceWorker", {{"bypass", true}}, session);
    }
    // Children of this target (frames in other processes, workers) are paused too.
    pipe_->send("Target.setAutoAttach", kAutoAttach, session);
    const auto resume = [this, session, waiting, handed_over_window] {
      if (waiting) pipe_->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
      // A second start of the application asked for this window.
      if (handed_over_window) pipe_->send("Page.navigate", {{"url", record_.start_url}}, session);
    };
    if (!interceptor_ && session != main_session_) {
      held_.push_back(resume);  // runs once every request can be intercepted
    } else if (interceptor_ && !browser_wide_) {
      pipe_->send("Fetch.enable", chromium::Interceptor::fetch_params(), session,
                  [this, target, resume](const Json& r) {
                    if (r.contains("error")) {
                      close_target(target);  // fail closed: a target we cannot intercept does not run
                      return;
                    }
                    resume();
                  });
    } else {
      resume();
    }
  }

  void on_detached(const Json& params) {
    const std::string session = params.value("sessionId", "");
    const auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    const std::string target = it->second;
    sessions_.erase(it);
    app_pages_.erase(target);
    if (pages_.erase(target) > 0 && pages_.empty()) close_grace_.last_window_gone(Clock::now());
  }

  // The browser has no minimum window size, so the host restores it.
  void keep_minimum_size() {
    for (const auto& target : pages_) {
      pipe_->send("Browser.getWindowForTarget", {{"targetId", target}}, "", [this](const Json& r) {
        const Json result = r.value("result", Json::object());
        const Json b = result.value("bounds", Json::object());
        if (!result.contains("windowId") || b.value("windowState", "") != "normal") return;
        const chromium::Bounds current{b.value("left", 0), b.value("top", 0), b.value("width", 0),
                                       b.value("height", 0)};
        const auto wanted = chromium::enforce_minimum(current, record_.min_width, record_.min_height, frame_);
        if (!wanted) return;
        pipe_->send("Browser.setWindowBounds",
                    {{"windowId", result["windowId"]},
                     {"bounds", {{"width", wanted->width}, {"height", wanted->height}}}});
      });
    }
  }

  // Centres the window with the record's inner size; the browser only takes
  // outer sizes, so the frame's own size is measured first. The first page may
  // still be settling on its blank start, hence the retries.
  void place_window() {
    Json v;
    for (int attempt = 0; attempt < 20 && !v.is_array(); ++attempt) {
      const auto measured = pipe_->call(
          "Runtime.evaluate",
          {{"expression",
            "[screen.availLeft|0, screen.availTop|0, screen.availWidth|0, screen.availHeight|0,"
            " (outerWidth - innerWidth)|0, (outerHeight - innerHeight)|0]"},
           {"returnByValue", true}},
          main_session_);
      if (!measured) return;
      const Json value = measured->value("/result/result/value"_json_pointer, Json());
      if (value.is_array() && value.size() == 6 &&
          std::all_of(value.begin(), value.end(), [](const Json& n) { return n.is_number_integer(); })) {
        v = value;
      } else {
        pipe_->pump(100);
      }
    }
    const auto window = pipe_->call("Browser.getWindowForTarget", {{"targetId", main_target_}});
    if (!v.is_array() || !window) return;
    const Json window_id = window->value("/result/windowId"_json_pointer, Json());
    if (!window_id.is_number_integer()) return;
    frame_ = {std::max(0, v[4].get<int>()), std::max(0, v[5].get<int>())};
    const chromium::Bounds screen{v[0].get<int>(), v[1].get<int>(), v[2].get<int>(), v[3].get<int>()};
    const auto b = chromium::centred(screen, record_.width, record_.height, frame_);
    pipe_->call("Browser.setWindowBounds",
                {{"windowId", window_id},
                 {"bounds", {{"left", b.left}, {"top", b.top}, {"width", b.width}, {"height", b.height}}}});
  }

  WindowRecord record_;
  // Declared before the browser so that it is removed after the browser ended.
  std::optional<PrivateProfile> private_profile_;
  chromium::BrowserProcess browser_;
  std::unique_ptr<chromium::DevToolsPipe> pipe_;
  std::unique_ptr<chromium::Interceptor> interceptor_;
  bool browser_wide_ = false;
  bool seen_target_ = false;
  bool handed_over_ = false;
  chromium::Frame frame_;
  std::string main_session_, main_target_;
  std::map<std::string, std::string> sessions_;  // session id -> target id
  std::set<std::string> pages_;
  std::set<std::string> app_pages_;  // windows that have shown the application
  std::vector<std::function<void()>> held_;
  chromium::CloseGrace close_grace_;
};

class ChromiumPlatform final : public Platform {
 public:
  void declare_dpi_awareness() override {}  // the browser scales by itself here
  bool load_window_icon() override { return true; }  // the page's icon serves the window
  std::unique_ptr<Window> create_window(const WindowRecord& record, std::string& error) override {
    auto window = std::make_unique<ChromiumWindow>();
    if (!window->start(record, error)) return nullptr;
    return window;
  }
};

}  // namespace

std::unique_ptr<Platform> make_platform() { return std::make_unique<ChromiumPlatform>(); }

}  // namespace vorna::platform
