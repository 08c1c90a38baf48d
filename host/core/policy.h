// The content security policy: the configured text, and the header sent with
// each HTML document (the configured policy plus the documents' hash sources).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

using Policy = std::vector<Directive>;

struct HashSources {
  std::vector<std::string> script;
  std::vector<std::string> style;
};

// The eleven configured directives; connect-src lists each API origin (https)
// followed by the wss origin of the same host.
std::string configured_policy(const std::vector<std::string>& api_origins);

Policy parse_policy(std::string_view text);
std::string serialise_policy(const Policy& policy);

// Configured policy with the global and the document's own hash sources added
// behind the sources already present in script-src and style-src.
std::string policy_for_document(std::string_view configured, const HashSources& global,
                                const HashSources& document);

}  // namespace vorna
