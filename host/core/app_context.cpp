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
  const auto profile =
      resolve_profile_dir(generated::kApplicationId, env, std::filesystem::temp_directory_path());
  if (profile.fallback) {
    log("no local application-data folder (XDG_DATA_HOME or HOME); the browser profile lives in " +
        profile.dir.string() + " instead");
  }
  context.window.profile_dir = profile.dir;
  return context;
}

}  // namespace vorna
