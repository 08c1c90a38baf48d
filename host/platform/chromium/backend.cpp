// The installed Chromium as the application window. Every target it creates
// (the first page, new tabs and windows, frames, workers) is attached paused;
// requests to the application origin are intercepted there before the target
// runs, so they are answered from memory and never reach the network (a local
// process on port 80 could otherwise serve same-origin script).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "browser_process.h"
#include "core/base64.h"
#include "devtools_pipe.h"
#include "launch_args.h"
#include "origin_path.h"
#include "platform/platform.h"

#ifndef VORNA_BROWSER
#define VORNA_BROWSER "/usr/bin/chromium"
#endif

namespace vorna::platform {
namespace {

using chromium::Json;

constexpr int kStartTimeoutMs = 30'000;

class ChromiumWindow final : public Window {
 public:
  bool start(const WindowRecord& record, std::string& error) {
    chromium::seed_profile(record.profile_dir);
    if (!browser_.launch(VORNA_BROWSER, chromium::launch_args(record, geteuid() == 0), error)) {
      return false;
    }
    pipe_ = std::make_unique<chromium::DevToolsPipe>(browser_.to_browser(), browser_.from_browser(),
                                                     [this](const Json& m) { on_event(m); });
    // Attach to every target, pausing new ones until we let them run.
    const auto attached = pipe_->call(
        "Target.setAutoAttach",
        {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    if (!attached || attached->contains("error")) {
      error = "the browser did not accept remote control";
      return false;
    }
    for (int waited = 0; main_session_.empty() && waited < kStartTimeoutMs; waited += 100) {
      if (!pipe_->pump(100)) break;
    }
    if (main_session_.empty()) {
      error = "the browser opened no window";
      return false;
    }
    place_window(record);
    return true;
  }

  Failure serve_origin(std::string_view origin, OriginHandler handler) override {
    origin_ = origin;
    handler_ = std::move(handler);
    // Interception on the browser itself covers every target, including the
    // navigation request of a new tab or window, which the browser process may
    // send before a per-target interception of that target is in place.
    const auto browser_wide = pipe_->call("Fetch.enable", fetch_params());
    browser_wide_ = browser_wide && !browser_wide->contains("error");
    if (browser_wide_) return std::nullopt;
    for (const auto& [session, target] : sessions_) {
      const auto r = pipe_->call("Fetch.enable", fetch_params(), session);
      if (!r || r->contains("error")) {
        if (session == main_session_) return "cannot intercept requests of the main window";
        close_target(target);
      }
    }
    return std::nullopt;
  }

  Failure navigate(std::string_view url) override {
    const auto r = pipe_->call("Page.navigate", {{"url", std::string(url)}}, main_session_);
    if (!r || r->contains("error")) return "navigation to the application failed";
    return std::nullopt;
  }

  Failure run() override {
    while (pipe_->pump()) {
    }
    browser_.wait();
    return std::nullopt;
  }

 private:
  Json fetch_params() const {
    return {{"patterns", Json::array({{{"urlPattern", origin_ + "/*"}, {"requestStage", "Request"}}})}};
  }

  void close_target(const std::string& target_id) {
    pipe_->send("Target.closeTarget", {{"targetId", target_id}});
  }

  void on_event(const Json& m) {
    const std::string method = m.value("method", "");
    const Json params = m.value("params", Json::object());
    if (method == "Target.attachedToTarget") {
      on_attached(params);
    } else if (method == "Target.detachedFromTarget") {
      on_detached(params);
    } else if (method == "Fetch.requestPaused") {
      on_request_paused(m.value("sessionId", ""), params);
    }
  }

  void on_attached(const Json& params) {
    const std::string session = params.value("sessionId", "");
    const Json info = params.value("targetInfo", Json::object());
    const std::string target = info.value("targetId", "");
    const std::string type = info.value("type", "");
    sessions_[session] = target;
    if (type == "page") {
      pages_.insert(target);
      if (main_session_.empty()) {
        main_session_ = session;
        main_target_ = target;
      }
    }
    // Children of this target (frames in other processes, workers) are paused too.
    pipe_->send("Target.setAutoAttach",
                {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session);
    const bool waiting = params.value("waitingForDebugger", false);
    if (handler_ && !browser_wide_) {
      pipe_->send("Fetch.enable", fetch_params(), session, [this, session, target, waiting](const Json& r) {
        if (r.contains("error")) {
          close_target(target);  // fail closed: a target we cannot intercept does not run
          return;
        }
        if (waiting) pipe_->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
      });
    } else if (waiting) {
      pipe_->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
    }
  }

  void on_detached(const Json& params) {
    const std::string session = params.value("sessionId", "");
    const auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    const std::string target = it->second;
    sessions_.erase(it);
    if (pages_.erase(target) > 0 && pages_.empty()) {
      // The last window is gone: the application ends with it.
      pipe_->send("Browser.close", Json::object());
    }
  }

  void on_request_paused(const std::string& session, const Json& params) {
    const std::string request_id = params.value("requestId", "");
    const std::string url = params.value("request", Json::object()).value("url", "");
    const auto path = chromium::path_on_origin(url, origin_);
    if (!path || !handler_) {
      pipe_->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}},
                  session);
      return;
    }
    const Response response = handler_(*path);
    Json headers = Json::array({{{"name", "Content-Type"}, {"value", response.content_type}}});
    if (response.policy) {
      headers.push_back({{"name", "Content-Security-Policy"}, {"value", *response.policy}});
    }
    pipe_->send("Fetch.fulfillRequest",
                {{"requestId", request_id},
                 {"responseCode", response.status},
                 {"responseHeaders", headers},
                 {"body", base64_encode(response.body)}},
                session);
  }

  // Centres the window with the record's inner size; the browser only takes
  // outer sizes, so the frame's own size is measured first. The first page may
  // still be settling on about:blank, hence the retries.
  void place_window(const WindowRecord& record) {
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
    const int width = record.width + std::max(0, v[4].get<int>());
    const int height = record.height + std::max(0, v[5].get<int>());
    const int left = v[0].get<int>() + std::max(0, (v[2].get<int>() - width) / 2);
    const int top = v[1].get<int>() + std::max(0, (v[3].get<int>() - height) / 2);
    pipe_->call("Browser.setWindowBounds",
                {{"windowId", window_id},
                 {"bounds", {{"left", left}, {"top", top}, {"width", width}, {"height", height}}}});
  }

  chromium::BrowserProcess browser_;
  std::unique_ptr<chromium::DevToolsPipe> pipe_;
  std::string origin_;
  OriginHandler handler_;
  bool browser_wide_ = false;
  std::string main_session_, main_target_;
  std::map<std::string, std::string> sessions_;  // session id -> target id
  std::set<std::string> pages_;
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
