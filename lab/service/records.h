// The customer-account records the lab keeps besides users and memberships:
// devices, invitations, remote-session history and pairing codes, and their
// JSON form (the seed's and the state file's alike, date-times in ISO 8601).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lab {

using OptionalText = std::optional<std::string>;

struct Device {
  std::string id;  // 22 characters, base64url of 16 bytes
  std::string tenant_id;
  OptionalText nome;
  OptionalText so_versao;
  OptionalText presenca;  // online, offline, unknown, or none
  std::string status = "pendente";  // ativo, pendente, revogado
  OptionalText agente_versao;
  OptionalText fingerprint;
  std::string kid;  // of the key paired with it; empty for seeded devices
  // The agent's Ed25519 public key (base64url) that signaling checks; only the
  // lab's own devices, whose agent the lab runs, have one.
  OptionalText public_key;
  bool unattended = false;  // sessions without someone at the computer are allowed
};

struct Invitation {
  std::string id;
  std::string tenant_id;
  std::string email;
  std::string perfil;
  // pendente, aceito or revogado; a pending one past expira_em is shown as
  // expirado, so nothing has to run when it lapses.
  std::string estado = "pendente";
  std::int64_t expira_em = 0;
  std::string token_hash;  // of the link's token; empty for seeded ones
};

struct RemoteSession {
  std::string id;
  std::string tenant_id;
  std::int64_t iniciada_em = 0;
  std::optional<std::int64_t> encerrada_em;  // none while it runs
  std::string operador_id;  // the operator's member_id
  OptionalText operador_nome;
  std::string modalidade;  // quick_support, assistida, nao_assistida
  OptionalText device_id;
  std::string estado;
};

// A code an agent shows, kept by the hash of its normalised text. It belongs
// to no account until one confirms it; then it is closed and names the device.
struct Pairing {
  std::string kid;
  std::string fingerprint;
  std::int64_t expires_at = 0;
  std::string fault;  // "", "contestado" or "chave_trocada": the next confirmation fails
  bool closed = false;
  std::string device_id;      // once confirmed
  std::int64_t accept_by = 0;  // once confirmed
};

nlohmann::json device_json(const Device& d);  // the answer's record
Device device_from(const nlohmann::json& j);
nlohmann::json device_state(const Device& d);  // the record and its kid

// The answer's record; `now` decides whether a pending one has expired.
nlohmann::json invitation_json(const Invitation& i, std::int64_t now);
Invitation invitation_from(const nlohmann::json& j);
nlohmann::json invitation_state(const Invitation& i);  // as kept, with the token's hash

nlohmann::json session_json(const RemoteSession& s);  // the answer's record
nlohmann::json session_state(const RemoteSession& s);
RemoteSession session_from(const nlohmann::json& j);

nlohmann::json pairing_json(const Pairing& p);
Pairing pairing_from(const nlohmann::json& j);

}  // namespace lab
