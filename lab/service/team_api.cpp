// The account's team: members, and invitations by e-mail (to the lab mailbox).
#include <algorithm>
#include <cctype>

#include "accounts_api.h"
#include "tenant_ops.h"
#include "validation.h"

namespace lab {
namespace {

using json = nlohmann::json;

// The token is appended after the '#', the part of a URL that browsers keep to themselves and do
// not send to the server.
constexpr const char* kInviteLink = "http://vorna-desk.localhost/convite#token=";
constexpr std::string_view kRoles[] = {"administrador", "gestor", "tecnico", "visualizador"};
constexpr std::size_t kMaxEmail = 254;

// Addresses are compared without regard to ASCII case.
std::string folded(std::string_view email) {
  std::string out(email);
  // The lambda takes an unsigned char because tolower is undefined for the negative values that
  // bytes above 0x7F have where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// Runs, like the other handlers here, under the store lock that TenantApi::answer holds, after the
// role check.
Response list_members(const TenantCall& call) {
  json items = json::array();
  for (const auto& m : call.store.memberships) {
    // The account is compared first, so users are looked up only for this account's memberships;
    // one whose user is not found is left out.
    const User* u = m.tenant_id == call.tenant_id ? call.store.user_by_id(m.user_id) : nullptr;
    if (!u) continue;
    items.push_back({{"member_id", m.id},
                     {"nome", u->name.empty() ? json(nullptr) : json(u->name)},
                     {"email", u->email},
                     {"perfil", m.perfil},
                     {"estado", m.estado == "ativo" ? "ativo" : "desligado"},
                     {"mfa_ativo", u->mfa}});
  }
  return json_response(call.req, http::status::ok, {{"items", items}});
}

Response list_invitations(const TenantCall& call) {
  json items = json::array();
  for (const auto& i : call.store.invitations) {
    // The time goes along because an invitation past its date is still stored as "pendente".
    if (i.tenant_id == call.tenant_id) items.push_back(invitation_json(i, call.store.now()));
  }
  return json_response(call.req, http::status::ok, {{"items", items}});
}

// The first failing check decides the answer: field shapes, then the inviter's role, then existing
// members, then pending invitations.
Response invite(const TenantCall& call) {
  const auto& body = call.body;
  // A missing or non-string field becomes "", which fails the checks below and is reported by name
  // instead of throwing.
  const std::string email = body.contains("email") && body["email"].is_string() ? trim(body["email"].get<std::string>()) : "";
  const std::string perfil = body.contains("perfil") && body["perfil"].is_string() ? body["perfil"].get<std::string>() : "";
  json invalid = json::array();
  // The limit counts characters, not bytes, and a text that yields no count is refused too.
  const auto length = code_points(email);
  if (!length || *length > kMaxEmail || !email_shape_ok(email)) invalid.push_back(invalid_param("email", "formato"));
  if (std::find(std::begin(kRoles), std::end(kRoles), perfil) == std::end(kRoles)) {
    invalid.push_back(invalid_param("perfil", "valor"));
  }
  if (!invalid.empty()) return invalid_data(call.req, invalid);
  // A manager brings people in, but not above the manager's own role.
  if (perfil == "administrador" && call.member.perfil != "administrador") {
    return problem(call.req, http::status::forbidden, "proibido", "Only administrators invite administrators");
  }

  auto& store = call.store;
  const auto now = store.now();
  // Used for comparing only: the invitation and the e-mail keep the address as typed, trimmed.
  const std::string address = folded(email);
  for (const auto& m : store.memberships) {
    // Only active members block an invitation, so a removed one can be invited back.
    const User* u = m.tenant_id == call.tenant_id && m.estado == "ativo" ? store.user_by_id(m.user_id) : nullptr;
    if (u && folded(u->email) == address) {
      return problem(call.req, http::status::conflict, "ja_membro", "Already a member of this account");
    }
  }
  for (const auto& i : store.invitations) {
    // Expiry is exclusive: an invitation made at time T stops blocking at exactly T +
    // kInvitationS.
    if (i.tenant_id == call.tenant_id && i.estado == "pendente" && i.expira_em > now && folded(i.email) == address) {
      return problem(call.req, http::status::conflict, "convite_pendente", "An invitation to this address is pending");
    }
  }

  const std::string token = base64url(random_bytes(32));
  // The invitation keeps only the token's hash; the token itself goes out in the link.
  Invitation invitation{new_id(), call.tenant_id, email, perfil, "pendente", now + kInvitationS, sha256_text(token)};
  const Tenant* tenant = store.tenant_by_id(call.tenant_id);
  store.mailbox.push_back({email, "Convite para a equipe de " + (tenant ? tenant->nome : std::string()) + " no VORNA DESK",
                           kInviteLink + token, true});
  ++store.mails_sent;
  store.invitations.push_back(invitation);
  store.save();
  return json_response(call.req, http::status::created, invitation_json(invitation, now));
}

Response revoke_invitation(const TenantCall& call) {
  // The search takes the account as well, so another account's identifier gives the same 404 as an
  // unknown one. ids[0] exists because the route's template has one placeholder.
  Invitation* invitation = call.store.invitation(call.tenant_id, call.ids[0]);
  if (!invitation) return not_found(call.req);
  // The counterpart of the test in invite: whatever no longer blocks a new invitation can no
  // longer be revoked.
  if (invitation->estado != "pendente" || invitation->expira_em <= call.store.now()) {
    return problem(call.req, http::status::conflict, "convite_nao_pendente", "The invitation is not pending");
  }
  invitation->estado = "revogado";
  call.store.save();
  return empty_response(call.req, http::status::no_content);
}

}  // namespace lab
