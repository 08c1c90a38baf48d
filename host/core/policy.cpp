/*
 * Builds the configured policy text and extends it with hash sources for a single HTML document. A
 * policy is held as an ordered list of directives, and parsing and serialising convert between
 * that list and header text. For a document, the configured text is parsed, the hashes are
 * appended to the script and style directives, and the result is written out again, so directive
 * order is kept.
 */
#include "policy.h"

#include <algorithm>

namespace vorna {
namespace {

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits on spaces and tabs only, with runs counting as one gap. Line breaks are removed by trim()
// at the ends of a directive, but inside one they stay part of a word.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

void append_sources(Policy& policy, std::string_view name, const std::vector<std::string>& extra) {
  // With nothing to add, a missing directive must stay missing: creating it without sources would
  // block everything it governs.
  if (extra.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == name; });
  if (it == policy.end()) {
    policy.push_back(Directive{std::string(name), {}});
    // push_back may reallocate and invalidate `it`, so the iterator is taken again.
    it = std::prev(policy.end());
  }
  it->sources.insert(it->sources.end(), extra.begin(), extra.end());
}

std::string wss_of(std::string_view https_origin) {
  constexpr std::string_view kHttps = "https://";
  if (https_origin.substr(0, kHttps.size()) == kHttps) {
    return "wss://" + std::string(https_origin.substr(kHttps.size()));
  }
  return std::string(https_origin);
}

}  // namespace

std::string configured_policy(const std::vector<std::string>& api_origins) {
  std::string connect = "'self'";
  for (const auto& origin : api_origins) {
    connect += " " + origin + " " + wss_of(origin);
  }
  const Policy policy = {
      {"default-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"media-src", {"'self'", "blob:", "mediastream:"}},
      {"font-src", {"'self'"}},
      {"connect-src", split_words(connect)},
      {"manifest-src", {"'self'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'self'"}},
      {"object-src", {"'none'"}},
  };
  return serialise_policy(policy);
}

Policy parse_policy(std::string_view text) {
  Policy policy;
  std::size_t start = 0;
  // For "a;b" the start moves 0, 2, 4 and the loop ends at 4 > 3. When the text ends in ";", the
  // last pass sees an empty piece, which is skipped.
  while (start <= text.size()) {
    const auto end = std::min(text.find(';', start), text.size());
    const auto words = split_words(trim(text.substr(start, end - start)));
    if (!words.empty()) {
      policy.push_back(Directive{words.front(), {words.begin() + 1, words.end()}});
    }
    start = end + 1;
  }
  return policy;
}

std::string serialise_policy(const Policy& policy) {
  std::string out;
  for (const auto& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

std::string policy_for_document(std::string_view configured, const HashSources& global,
                                const HashSources& document) {
  auto policy = parse_policy(configured);
  // Global hashes go in before the document's own, which fixes their order in the header.
  append_sources(policy, "script-src", global.script);
  append_sources(policy, "script-src", document.script);
  append_sources(policy, "style-src", global.style);
  append_sources(policy, "style-src", document.style);
  return serialise_policy(policy);
}

}  // namespace vorna
