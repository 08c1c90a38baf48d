// The start-up sequence: build the application context on its own 8 MiB-stack
// thread, join it, then hand the context to the platform. Exit codes: 0 after
// the window closed, 101 when the context cannot be built, 1 when the window
// cannot be opened or run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "asset_server.h"
#include "window_record.h"

namespace vorna {

inline constexpr std::size_t kContextStackBytes = 8'388'608;

struct AppContext {
  std::shared_ptr<const AssetServer> assets;
  WindowRecord window;
};

// Builds the context; may throw, which counts as the context failing.
using ContextFactory = std::function<AppContext()>;
// Opens the window and runs until it closes; returns the failure's text, if any.
using AppRunner = std::function<std::optional<std::string>(const AppContext&)>;
// Runs `body` on a new thread with the given stack size and joins it; false
// when no such thread could be created.
using ThreadRunner = std::function<bool(std::size_t stack_bytes, const std::function<void()>& body)>;

bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body);

int start(const ContextFactory& build_context, const AppRunner& run_app, std::ostream& err,
          const ThreadRunner& run_thread = run_on_sized_thread);

}  // namespace vorna
