/*
 * Turns account records into JSON and back, with no state shared between calls. For devices,
 * invitations and sessions the `_json` form is the answer's and leaves out some members, while the
 * `_state` form carries every field that the matching `_from` reads back. A `_from` function needs
 * `tenant_id`, so it throws on the `_json` form. Pairings have a single form for both directions.
 */
#include "records.h"

#include <stdexcept>

#include "encoding.h"

namespace lab {
namespace {

using json = nlohmann::json;

// An empty optional still yields its member, as null, so the set of keys in a record does not
// vary.
json text_or_null(const OptionalText& t) { return t ? json(*t) : json(nullptr); }

// A member that is absent or null is none.
OptionalText optional_text(const json& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  // A member of another type throws here instead of counting as none.
  return it->get<std::string>();
}

// Throws both when the member is missing and when its text does not parse, so a bad date never
// becomes 0.
std::int64_t time_from(const json& j, const char* name) {
  const auto t = parse_iso8601(j.at(name).get<std::string>());
  if (!t) throw std::runtime_error(std::string("not an ISO 8601 UTC date-time: ") + name);
  return *t;
}

}  // namespace

json device_json(const Device& d) {
  return {{"device_id", d.id},
          {"nome", text_or_null(d.nome)},
          {"so_versao", text_or_null(d.so_versao)},
          {"presenca", text_or_null(d.presenca)},
          {"status", d.status},
          {"agente_versao", text_or_null(d.agente_versao)},
          {"fingerprint", text_or_null(d.fingerprint)}};
}

json device_state(const Device& d) {
  json j = device_json(d);
  j["tenant_id"] = d.tenant_id;
  j["kid"] = d.kid;
  j["public_key"] = text_or_null(d.public_key);
  j["unattended"] = d.unattended;
  return j;
}

Device device_from(const json& j) {
  Device d;
  d.id = j.at("device_id");
  d.tenant_id = j.at("tenant_id");
  d.nome = optional_text(j, "nome");
  d.so_versao = optional_text(j, "so_versao");
  d.presenca = optional_text(j, "presenca");
  d.status = j.at("status");
  d.agente_versao = optional_text(j, "agente_versao");
  d.fingerprint = optional_text(j, "fingerprint");
  // The default covers an absent member only: a null `kid` or `unattended` throws, unlike the
  // optional texts.
  d.kid = j.value("kid", "");
  d.public_key = optional_text(j, "public_key");
  d.unattended = j.value("unattended", false);
  return d;
}

json invitation_json(const Invitation& i, std::int64_t now) {
  // The end is exclusive: with `expira_em` 1000, a pending invitation shows pendente at 999 and
  // expirado at 1000.
  const bool lapsed = i.estado == "pendente" && i.expira_em <= now;
  return {{"invitation_id", i.id},
          {"email", i.email},
          {"perfil", i.perfil},
          {"estado", lapsed ? "expirado" : i.estado},
          {"expira_em", iso8601(i.expira_em)}};
}

// Writes `estado` as kept, never the computed expirado, and adds the `token_hash` that the answer
// leaves out.
json invitation_state(const Invitation& i) {
  return {{"invitation_id", i.id}, {"tenant_id", i.tenant_id}, {"email", i.email},
          {"perfil", i.perfil},    {"estado", i.estado},       {"expira_em", iso8601(i.expira_em)},
          {"token_hash", i.token_hash}};
}

Invitation invitation_from(const json& j) {
  Invitation i;
  i.id = j.at("invitation_id");
  i.tenant_id = j.at("tenant_id");
  i.email = j.at("email");
  i.perfil = j.at("perfil");
  i.estado = j.at("estado");
  i.expira_em = time_from(j, "expira_em");
  i.token_hash = j.value("token_hash", "");
  return i;
}

json session_json(const RemoteSession& s) {
  return {{"session_id", s.id},
          {"iniciada_em", iso8601(s.iniciada_em)},
          {"encerrada_em", s.encerrada_em ? json(iso8601(*s.encerrada_em)) : json(nullptr)},
          {"operador", {{"member_id", s.operador_id}, {"nome", text_or_null(s.operador_nome)}}},
          {"modalidade", s.modalidade},
          {"device_id", text_or_null(s.device_id)},
          {"estado", s.estado},
          {"duracao_s", s.encerrada_em ? json(*s.encerrada_em - s.iniciada_em) : json(nullptr)}};
}

json session_state(const RemoteSession& s) {
  json j = session_json(s);
  j["tenant_id"] = s.tenant_id;
  return j;
}

RemoteSession session_from(const json& j) {
  RemoteSession s;
  s.id = j.at("session_id");
  s.tenant_id = j.at("tenant_id");
  s.iniciada_em = time_from(j, "iniciada_em");
  // The member must be present even for a running session, where it is null.
  if (!j.at("encerrada_em").is_null()) s.encerrada_em = time_from(j, "encerrada_em");
  s.operador_id = j.at("operador").at("member_id");
  s.operador_nome = optional_text(j.at("operador"), "nome");
  s.modalidade = j.at("modalidade");
  s.device_id = optional_text(j, "device_id");
  s.estado = j.at("estado");
  return s;
}

json pairing_json(const Pairing& p) {
  return {{"kid", p.kid},       {"fingerprint", p.fingerprint}, {"expires_at", p.expires_at},
          {"fault", p.fault},   {"closed", p.closed},           {"device_id", p.device_id},
          {"accept_by", p.accept_by}};
}

Pairing pairing_from(const json& j) {
  // Filled by position: the order must follow the fields of `Pairing`, as two swapped strings
  // would still compile.
  return {j.at("kid"),    j.at("fingerprint"), j.at("expires_at"), j.at("fault"),
          j.at("closed"), j.at("device_id"),   j.at("accept_by")};
}

}  // namespace lab
