// The account's remote-session history, newest first, and ending a running
// session: its record here, its live side (both connections told) there.
#include <algorithm>
#include <cstdio>

#include "tenant_ops.h"

namespace lab {
namespace {

constexpr std::int64_t kLatest = 99'999'999'999;  // list order is ascending position: newest first

}  // namespace

Response list_sessions(const TenantCall& call) {
  const auto ativas = call.query.find("ativas");
  if (ativas != call.query.end() && ativas->second != "true" && ativas->second != "false") {
    return problem(call.req, http::status::bad_request, "requisicao_invalida", "ativas: true or false",
                   nlohmann::json::array({invalid_param("ativas", "valor")}));
  }
  const bool running_only = ativas != call.query.end() && ativas->second == "true";
  std::vector<PageItem> items;
  char position[64];
  for (const auto& s : call.store.sessions) {
    if (s.tenant_id != call.tenant_id || (running_only && s.encerrada_em)) continue;
    // The start, then the id: a cursor keeps its place when sessions begin or end meanwhile.
    std::snprintf(position, sizeof position, "%011lld ", static_cast<long long>(kLatest - s.iniciada_em));
    items.emplace_back(position + s.id, session_json(s));
  }
  return page(call, running_only ? "sessions?ativas=true" : "sessions", std::move(items));
}

Response terminate_session(const TenantCall& call) {
  RemoteSession* session = call.store.session(call.tenant_id, call.ids[0]);
  if (!session) return not_found(call.req);
  if (session->encerrada_em) return problem(call.req, http::status::conflict, "sessao_encerrada", "Session already ended");
  session->encerrada_em = std::max(call.store.now(), session->iniciada_em);
  session->estado = "encerrada_pelo_admin";
  call.store.save();
  if (call.store.on_terminated) call.store.on_terminated(session->id);
  return empty_response(call.req, http::status::no_content);
}

}  // namespace lab
