// Symbols written by the embedder at build time (host/tools/embed.cpp). Only the
// executables link them; the core library and its tests use tables of their own.
#pragma once

#include <cstddef>

#include "asset_table.h"

namespace vorna::generated {

extern const AssetEntry kAssets[];
extern const std::size_t kAssetCount;
// "'sha256-…'" over the served bytes of the client script.
extern const char kScriptHashSource[];
// Resolved environment name of the client build ("producao", "local", …).
extern const char kEnvironment[];
// API origins allowed by the policy's connect-src, https form, in policy order.
extern const char* const kApiOrigins[];
extern const std::size_t kApiOriginCount;
// Reverse-DNS identifier; also names the browser profile folder.
extern const char kApplicationId[];

}  // namespace vorna::generated
