// The operations of the customer-account face, one file per area (devices,
// pairing, team, sessions). TenantApi has made the checks they all share
// before one is called, with the store's mutex held.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http.h"
#include "store.h"

namespace lab {

struct TenantCall {
  const Request& req;
  Store& store;
  const std::string& tenant_id;
  const User& user;
  const Membership& member;
  const std::vector<std::string>& ids;  // the identifiers in the path, decoded
  const std::map<std::string, std::string>& query;
  const nlohmann::json& body;  // a POST's JSON object ({} for an empty body), else null
};

Response list_devices(const TenantCall& call);
Response revoke_device(const TenantCall& call);
Response lookup_pairing(const TenantCall& call);
Response confirm_pairing(const TenantCall& call);
Response list_members(const TenantCall& call);
Response list_invitations(const TenantCall& call);
Response invite(const TenantCall& call);
Response revoke_invitation(const TenantCall& call);
Response list_sessions(const TenantCall& call);
Response terminate_session(const TenantCall& call);

// A list item and its place: list order is ascending `position` order.
using PageItem = std::pair<std::string, nlohmann::json>;
// The page after the request's `cursor` (or the first), with `next_cursor`
// bound to this account and `list`; 400 cursor_invalido for any other cursor.
Response page(const TenantCall& call, std::string_view list, std::vector<PageItem> items);

// Answers every area gives alike.
Response not_found(const Request& req);
Response invalid_data(const Request& req, const nlohmann::json& invalid_params);

}  // namespace lab
