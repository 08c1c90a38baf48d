// The account's devices: the paged list (in pairing order) and revocation.
#include <cstdio>

#include "tenant_ops.h"

namespace lab {

Response list_devices(const TenantCall& call) {
  std::vector<PageItem> items;
  char position[24];
  for (std::size_t i = 0; i < call.store.devices.size(); ++i) {
    const auto& d = call.store.devices[i];
    if (d.tenant_id != call.tenant_id) continue;
    // Index 12 becomes "00000012", so text order matches numeric order up to eight digits. The
    // index counts the devices of all accounts, so one account's positions can have gaps.
    std::snprintf(position, sizeof position, "%08zu", i);  // devices are never removed: the index stays
    items.emplace_back(position, device_json(d));
  }
  return page(call, "devices", std::move(items));
}

// The device is looked up before the body is checked: an unknown id gets the not-found answer
// whatever the body says.
Response revoke_device(const TenantCall& call) {
  Device* device = call.store.device(call.tenant_id, call.ids[0]);
  if (!device) return not_found(call.req);
  const auto motivo = call.body.find("motivo");
  if (motivo == call.body.end() || *motivo != "desativado") {
    return invalid_data(call.req, nlohmann::json::array({invalid_param("motivo", "valor")}));
  }
  // A repeated revocation stops here, without a second save or callback.
  if (device->status == "revogado") {
    return problem(call.req, http::status::conflict, "dispositivo_revogado", "Device already revoked");
  }
  device->status = "revogado";
  call.store.save();
  // Runs after the change and the save, so the callback finds the device already revoked.
  if (call.store.on_device_revoked) call.store.on_device_revoked(device->id);
  return empty_response(call.req, http::status::no_content);
}

}  // namespace lab
