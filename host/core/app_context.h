#pragma once

#include "asset_server.h"
#include "startup.h"

namespace vorna {

// The context of this build: the generated asset table, its policy and the
// window record. Throws when the table is unusable.
AppContext build_app_context(const EnvLookup& env, LogSink log);

}  // namespace vorna
