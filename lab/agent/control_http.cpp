#include "control_http.h"

#include <nlohmann/json.hpp>

namespace agent {

Response json_answer(const Request& req, http::status status, const std::string& body) {
  Response res{status, req.version()};
  if (status != http::status::no_content) {
    res.set(http::field::content_type, "application/json");
    res.body() = body;
  }
  res.set(http::field::cache_control, "no-store");
  return res;
}

std::optional<Response> refuse_control(const Request& req, unsigned short port) {
  const auto problem = [&req](http::status status, const char* code) {
    return json_answer(req, status,
                       nlohmann::json{{"code", code}, {"status", static_cast<int>(status)}}.dump());
  };
  // A page whose name was rebound to 127.0.0.1 sends its own host name.
  const std::string host(req[http::field::host]);
  if (host != "127.0.0.1:" + std::to_string(port) && host != "localhost:" + std::to_string(port)) {
    return problem(http::status::forbidden, "host_proibido");
  }
  // No web page may drive it: a browser names the page's origin on cross-origin requests.
  if (req.find(http::field::origin) != req.end()) return problem(http::status::forbidden, "origem_proibida");
  if (req.method() == http::verb::post) {
    std::string type(req[http::field::content_type]);
    type = type.substr(0, type.find(';'));
    if (type != "application/json")
      return problem(http::status::unsupported_media_type, "tipo_nao_suportado");
  }
  return std::nullopt;
}

}  // namespace agent
