/*
 * Pairs a computer with a customer account through a short code, with both sides meeting in
 * store.pairings under the SHA-256 of the normalised code. The computer's side, pairing_control,
 * creates an entry, can mark it contested or give it a new key, and finally accepts. The console's
 * side passes through refused first, then lookup_pairing shows the key and confirm_pairing closes
 * the code and adds a device in status pendente. Accept comes last and finds that device through
 * the id left in the entry. Changes to pairings and devices are followed by a save before the
 * answer.
 */
#include "pairing.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "accounts_api.h"
#include "tenant_ops.h"
#include "uri.h"
#include "validation.h"

namespace lab {
namespace {

using json = nlohmann::json;

constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32: no 0/O or 1/I
constexpr std::size_t kMaxName = 100;
// Counted in bytes of the text as typed, hyphens included; anything longer gets the answer of an
// unknown code without being hashed.
constexpr std::size_t kMaxCode = 64;

struct DeviceKey {
  std::string kid;
  std::string fingerprint;
};

// A stand-in for the agent's device key: its fingerprint is the first half of
// the SHA-256 of a random public key, in groups of four hexadecimal digits.
DeviceKey new_device_key() {
  const auto key = random_bytes(32);
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, key.data(), key.size());
  // Sixteen bytes give 32 digits, and sodium_bin2hex also needs room for the closing NUL.
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, hash, 16);
  std::string fingerprint;
  for (int i = 0; i < 32; ++i) {
    if (i > 0 && i % 4 == 0) fingerprint.push_back(' ');
    fingerprint.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i]))));
  }
  // The kid is a fresh id, not derived from the key, and the random key itself is dropped here.
  return {new_id(), fingerprint};
}

// The expiry second itself is already too late. A fault does not count here, so a contested code
// stays open until a confirmation runs into it.
bool open(const Pairing& p, std::int64_t now) { return !p.closed && p.expires_at > now; }

Pairing* find_open(Store& store, std::string_view code) {
  const auto it = store.pairings.find(sha256_text(normalised_code(code)));
  return it != store.pairings.end() && open(it->second, store.now()) ? &it->second : nullptr;
}

Response invalid_code(const Request& req) {
  return problem(req, http::status::not_found, "pareamento_invalido", "Unknown, expired or closed pairing code");
}

// Refusals before a code is looked at: a suspended account pairs nothing, and
// lookups and confirmations together are limited per account, since each
// tells whether a guessed code exists.
std::optional<Response> refused(const TenantCall& call) {
  const Tenant* tenant = call.store.tenant_by_id(call.tenant_id);
  if (!tenant || tenant->estado != "ativo") {
    return problem(call.req, http::status::forbidden, "contratante_inativo", "The customer account is not active");
  }
  if (!call.body.contains("code") || !call.body["code"].is_string()) {
    return problem(call.req, http::status::bad_request, "requisicao_invalida", "code expected",
                   json::array({invalid_param("code", "ausente")}));
  }
  const auto now = call.store.now();
  auto& window = call.store.pairing_attempts[call.tenant_id];
  // A fixed window that starts at the first counted attempt; a new entry has count 0 and so starts
  // one at once.
  if (window.count == 0 || now - window.since >= kPairingWindowS) window = {now, 0};
  if (window.count >= kPairingAttempts) {
    auto res = problem(call.req, http::status::too_many_requests, "limite_excedido", "Too many pairing attempts");
    // At least 1, because a window that has run its full length was restarted above.
    res.set(http::field::retry_after, std::to_string(window.since + kPairingWindowS - now));
    return res;
  }
  // Good codes count as well as wrong ones, but attempts already over the limit do not, so
  // retrying never lengthens the wait.
  ++window.count;
  return std::nullopt;
}

// As the computer shows it: two groups of four.
std::string shown(const std::string& code) { return code.substr(0, 4) + "-" + code.substr(4); }

// Call only after refused() has let the body through, since get_ref throws when the value is not a
// string.
const std::string& code_text(const json& body) { return body["code"].get_ref<const std::string&>(); }

}  // namespace

std::string normalised_code(std::string_view code) {
  std::string out;
  for (const char c : code) {
    // Only hyphens are dropped, so ab-cd--efgh gives ABCDEFGH while a space stays and spoils the
    // match. The cast matters because toupper is undefined for negative values.
    if (c != '-') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

Response lookup_pairing(const TenantCall& call) {
  if (auto refusal = refused(call)) return std::move(*refusal);
  const auto& code = code_text(call.body);
  const Pairing* pairing = code.size() <= kMaxCode ? find_open(call.store, code) : nullptr;
  if (!pairing) return invalid_code(call.req);
  return json_response(call.req, http::status::ok, {{"kid", pairing->kid}, {"fingerprint", pairing->fingerprint}});
}

Response confirm_pairing(const TenantCall& call) {
  if (auto refusal = refused(call)) return std::move(*refusal);
  const auto& body = call.body;
  if (!body.contains("kid") || !body["kid"].is_string()) {
    return problem(call.req, http::status::bad_request, "requisicao_invalida", "kid expected",
                   json::array({invalid_param("kid", "ausente")}));
  }
  OptionalText nome;
  if (body.contains("nome") && !body["nome"].is_null()) {
    // Text that is blank after trimming counts as no name; a value that is not a string gets no
    // length and is refused below.
    const std::string text = body["nome"].is_string() ? trim(body["nome"].get<std::string>()) : "";
    const auto length = body["nome"].is_string() ? code_points(text) : std::nullopt;
    if (!length || *length > kMaxName) return invalid_data(call.req, json::array({invalid_param("nome", "tamanho")}));
    if (!text.empty()) nome = text;
  }
  const auto& code = code_text(body);
  Pairing* pairing = code.size() <= kMaxCode ? find_open(call.store, code) : nullptr;
  if (!pairing) return invalid_code(call.req);

  // Either refusal closes the code: the computer must start again.
  if (pairing->fault == "contestado") {
    pairing->closed = true;
    call.store.save();
    return problem(call.req, http::status::conflict, "pareamento_contestado", "More than one computer used this code");
  }
  // After a rekey the fault alone refuses, even when the confirmation names the new kid.
  if (pairing->fault == "chave_trocada" || body["kid"] != pairing->kid) {
    pairing->closed = true;
    call.store.save();
    return problem(call.req, http::status::conflict, "impressao_digital_divergente", "The device key changed");
  }
  Device device;
  device.id = new_id();
  device.tenant_id = call.tenant_id;
  device.nome = nome;
  device.so_versao = "Debian GNU/Linux 12";
  device.presenca = "online";  // the computer is showing the code
  device.status = "pendente";
  device.agente_versao = "0.1.0";
  device.fingerprint = pairing->fingerprint;
  device.kid = pairing->kid;
  pairing->closed = true;
  pairing->device_id = device.id;
  // The deadline runs from the confirmation, not from the creation of the code.
  pairing->accept_by = call.store.now() + kAcceptS;
  call.store.devices.push_back(device);
  call.store.save();
  return json_response(call.req, http::status::created,
                       {{"device_id", device.id}, {"aceite_ate", iso8601(pairing->accept_by)}});
}

std::optional<Response> pairing_control(Store& store, const Request& req, std::string_view path) {
  constexpr std::string_view kCodes = "/pairing-codes";
  if (req.method() != http::verb::post || path.substr(0, kCodes.size()) != kCodes) return std::nullopt;
  const auto now = store.now();
  if (path == kCodes) {
    std::string code;
    do {
      const auto bytes = random_bytes(8);
      code.clear();
      // 256 is a multiple of 32, so the remainder favours no letter; eight bytes give eight
      // letters.
      for (const auto b : bytes) code.push_back(kCodeAlphabet[b % kCodeAlphabet.size()]);
    } while (store.pairings.count(sha256_text(code)));
    const auto key = new_device_key();
    // Only the hash of the code is kept; the readable code leaves in this answer alone.
    store.pairings[sha256_text(code)] = {key.kid, key.fingerprint, now + kPairingCodeS, "", false, "", 0};
    store.save();
    return json_response(req, http::status::created,
                         {{"code", shown(code)}, {"fingerprint", key.fingerprint}, {"kid", key.kid}});
  }
  const auto rest = path.substr(kCodes.size());
  const auto slash = rest.rfind('/');
  // For /ABCD-EFGH/accept the last slash is at 10, so the code is the nine characters from 1. With
  // a single slash, at 0, there is no code and the path is not ours.
  const auto code = rest.size() > 1 && rest[0] == '/' && slash > 0 ? percent_decode(rest.substr(1, slash - 1)) : std::nullopt;
  const auto action = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (!code || (action != "contest" && action != "rekey" && action != "accept")) return std::nullopt;
  const auto it = store.pairings.find(sha256_text(normalised_code(*code)));
  if (it == store.pairings.end()) return problem(req, http::status::not_found, "nao_encontrado", "Unknown pairing code");
  Pairing& pairing = it->second;

  // Handled before the open() check below, because the confirmation has already closed the code
  // and accept would otherwise always fail.
  if (action == "accept") {
    const auto found = std::find_if(store.devices.begin(), store.devices.end(),
                                    [&](const Device& d) { return !pairing.device_id.empty() && d.id == pairing.device_id; });
    Device* device = found == store.devices.end() ? nullptr : &*found;
    if (!device) return problem(req, http::status::conflict, "pareamento_nao_confirmado", "Not confirmed on the console");
    if (device->status == "revogado") return problem(req, http::status::conflict, "dispositivo_revogado", "Device revoked");
    // Accepting again is harmless: an active device gets the same answer even after the deadline.
    // The second accept_by itself is still in time.
    if (device->status != "ativo") {
      if (now > pairing.accept_by) return problem(req, http::status::gone, "aceite_expirado", "Acceptance too late");
      device->status = "ativo";
      store.save();
    }
    return json_response(req, http::status::ok, {{"device_id", device->id}});
  }
  if (!open(pairing, now)) return problem(req, http::status::conflict, "pareamento_fechado", "Code closed or expired");
  if (action == "contest") {
    // Only a mark: lookups still find the code, and the next confirmation refuses and closes it.
    pairing.fault = "contestado";
    store.save();
    return empty_response(req, http::status::no_content);
  }
  // The code and its expiry stay as they were, while lookups show the new fingerprint from now on.
  const auto key = new_device_key();
  pairing.kid = key.kid;
  pairing.fingerprint = key.fingerprint;
  pairing.fault = "chave_trocada";
  store.save();
  return json_response(req, http::status::ok,
                       {{"code", shown(normalised_code(*code))}, {"fingerprint", key.fingerprint}, {"kid", key.kid}});
}

}  // namespace lab
