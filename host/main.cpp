// vorna-desk: opens the main window with the embedded client and runs until it closes.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "core/app_context.h"
#include "core/startup.h"
#include "platform/platform.h"

namespace {

std::optional<std::string> run_app(const vorna::AppContext& context) {
  auto platform = vorna::platform::make_platform();
  platform->declare_dpi_awareness();
  if (!platform->load_window_icon()) {
    vorna::log_to_stderr("the window icon could not be loaded; the window goes without it");
  }
  std::string error;
  auto window = platform->create_window(context.window, error);
  if (!window) return error;
  const auto assets = context.assets;
  if (auto failure = window->serve_origin(
          vorna::kAppOrigin, [assets](std::string_view path) { return assets->answer(path); })) {
    return failure;
  }
  if (auto failure = window->navigate(context.window.start_url)) return failure;
  return window->run();
}

}  // namespace

int main() {
  // A browser that dies mid-write must surface as an error, not kill the host.
  std::signal(SIGPIPE, SIG_IGN);
  return vorna::start([] { return vorna::build_app_context(vorna::process_env, vorna::log_to_stderr); },
                      run_app, std::cerr);
}
