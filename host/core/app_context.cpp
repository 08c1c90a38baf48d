#include "app_context.h"

#include <stdexcept>

#include "embedded.h"

namespace vorna {

AppContext build_app_context(const EnvLookup& env, LogSink log) {
  const AssetTable table(generated::kAssets, generated::kAssetCount);
  if (table.empty()) throw std::runtime_error("the embedded asset table is empty");

  std::vector<std::string> origins(generated::kApiOrigins,
                                   generated::kApiOrigins + generated::kApiOriginCount);
  HashSources global;
  global.script.emplace_back(generated::kScriptHashSource);
  std::map<std::string, HashSources, std::less<>> per_document = {{"/index.html", HashSources{}}};

  AppContext context;
  context.assets = std::make_shared<const AssetServer>(table, configured_policy(origins),
                                                       std::move(global), std::move(per_document), log);
  // Empty when no folder can be had: the window then runs on a private,
  // temporary profile of its own.
  context.window.profile_dir =
      resolve_profile_dir(generated::kApplicationId, env, user_database_home()).value_or("");
  return context;
}

}  // namespace vorna
