// Answers every request to the application origin from the embedded table.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset_table.h"
#include "log.h"
#include "policy.h"

namespace vorna {

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<unsigned char> body;
  std::optional<std::string> policy;  // Content-Security-Policy, HTML answers only
};

class AssetServer {
 public:
  AssetServer(AssetTable table, std::string configured_policy, HashSources global,
              std::map<std::string, HashSources, std::less<>> per_document, LogSink log);

  // A pure function of the path (the request's path component, still percent-encoded).
  Response answer(std::string_view request_path) const;

  // The lookup alone: the table entry a path resolves to, nullptr when even
  // "/index.html" is missing.
  const AssetEntry* resolve(std::string_view request_path) const;

 private:
  const AssetEntry* find(std::string_view key) const;

  AssetTable table_;
  std::string configured_policy_;
  HashSources global_;
  std::map<std::string, HashSources, std::less<>> per_document_;
  LogSink log_;
};

// Decompresses into a fresh buffer; std::nullopt when the bytes are not valid
// Brotli or do not decompress to the expected size.
std::optional<std::vector<unsigned char>> decompress(const AssetEntry& entry);

}  // namespace vorna
