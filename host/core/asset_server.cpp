/*
 * Turns a request path into a complete response from compressed assets held in memory. The path is
 * normalised and matched against the table through a chain of fallbacks that ends at the index
 * page, so an unknown route still gets the client. The entry found is then decompressed, typed by
 * its path and bytes, and given a policy if it is HTML. A missing index or a failed decompression
 * becomes a logged 500 with an empty body.
 */
#include "asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <iostream>

#include "content_type.h"
#include "utf8.h"

namespace vorna {

void log_to_stderr(std::string_view line) { std::cerr << "vorna-desk: " << line << '\n'; }

// The table is a view, so its entries must outlive the server. An empty sink is replaced here
// because calling an empty std::function throws, and log_ is called unchecked elsewhere.
AssetServer::AssetServer(AssetTable table, std::string configured_policy, HashSources global,
                         std::map<std::string, HashSources, std::less<>> per_document, LogSink log)
    : table_(table),
      configured_policy_(std::move(configured_policy)),
      global_(std::move(global)),
      per_document_(std::move(per_document)),
      log_(log ? std::move(log) : LogSink(log_to_stderr)) {}

const AssetEntry* AssetServer::find(std::string_view key) const {
  const auto it = std::find_if(table_.begin(), table_.end(),
                               [&](const AssetEntry& e) { return e.path == key; });
  return it == table_.end() ? nullptr : &*it;
}

const AssetEntry* AssetServer::resolve(std::string_view request_path) const {
  std::string_view path = request_path;
  // Runs before decoding, so only a literal slash is dropped: "/guide/" becomes "guide", which
  // misses "/guide" and "/guide.html" and then hits "/guide/index.html".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";

  if (const auto* hit = find("/" + decoded)) return hit;
  const std::string shown = escape_for_log(decoded);
  log_("Asset `" + shown + "` not found; fallback to " + shown + ".html");
  if (const auto* hit = find("/" + decoded + ".html")) return hit;
  if (const auto* hit = find("/" + decoded + "/index.html")) return hit;
  log_("Asset `" + shown + "` not found; fallback to index.html");
  return find("/index.html");
}

std::optional<std::vector<unsigned char>> decompress(const AssetEntry& entry) {
  std::vector<unsigned char> out(entry.served_size);
  std::size_t size = out.size();
  const auto result =
      BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size, out.data());
  // On success `size` holds the bytes written. Longer output fails for lack of room, while shorter
  // output succeeds and is caught only by the size comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.served_size) return std::nullopt;
  return out;
}

Response AssetServer::answer(std::string_view request_path) const {
  const auto* entry = resolve(request_path);
  if (entry == nullptr) {
    log_("Asset `/index.html` is missing from the embedded table; answering 500");
    return Response{500, "text/plain; charset=utf-8", {}, std::nullopt};
  }
  auto body = decompress(*entry);
  if (!body) {
    log_("Asset `" + std::string(entry->path) + "` could not be decompressed; answering 500");
    return Response{500, "text/plain; charset=utf-8", {}, std::nullopt};
  }
  Response response;
  // Needs the decompressed bytes, since a signature can decide the type; the body is moved away
  // only afterwards.
  response.content_type = content_type_for(entry->path, *body);
  if (response.content_type == "text/html") {
    const auto it = per_document_.find(entry->path);
    response.policy = policy_for_document(configured_policy_, global_,
                                          it == per_document_.end() ? HashSources{} : it->second);
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace vorna
