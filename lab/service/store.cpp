/*
 * Keeps the lab's records in memory, finds them by linear scan, and mirrors the lasting ones to
 * one JSON file. Data flows from the seed file through load_seed into both store.seed and the live
 * tables, after which load_state can lay a saved state over them; it needs the seed first, because
 * secrets and absent tables come from there. reset copies the seed back over the live tables and
 * saves. Nothing here takes the mutex, so callers hold it wherever threads share the store.
 */
#include "store.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>

#include "atomic_file.h"
#include "passwords.h"

namespace lab {

// Addresses that differ only in case are one address: otherwise "Ana@x" would
// register beside "ana@x" and take over its sign-in.
User* Store::user_by_email(const std::string& email) {
  // The result points into the vector, so it is good only until users is added to or replaced, as
  // reset and load_state do.
  for (auto& u : users) {
    if (boost::iequals(u.email, email)) return &u;
  }
  return nullptr;
}

User* Store::user_by_id(const std::string& id) {
  for (auto& u : users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

Tenant* Store::tenant_by_id(const std::string& id) {
  for (auto& t : tenants) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

const Membership* Store::membership(const std::string& user_id, const std::string& tenant_id) const {
  for (const auto& m : memberships) {
    if (m.user_id == user_id && m.tenant_id == tenant_id) return &m;
  }
  return nullptr;
}

namespace {

template <typename Record>
Record* find_in(std::vector<Record>& records, const std::string& tenant_id, const std::string& id) {
  for (auto& r : records) {
    if (r.id == id && r.tenant_id == tenant_id) return &r;
  }
  return nullptr;
}

}  // namespace

Device* Store::device(const std::string& tenant_id, const std::string& id) { return find_in(devices, tenant_id, id); }

Invitation* Store::invitation(const std::string& tenant_id, const std::string& id) {
  return find_in(invitations, tenant_id, id);
}

RemoteSession* Store::session(const std::string& tenant_id, const std::string& id) {
  return find_in(sessions, tenant_id, id);
}

// Counts every membership whatever its estado, inactive ones included.
int Store::memberships_of(const std::string& user_id) const {
  return static_cast<int>(std::count_if(memberships.begin(), memberships.end(),
                                         [&](const Membership& m) { return m.user_id == user_id; }));
}

void Store::reset() {
  users = seed.users;
  tenants = seed.tenants;
  memberships = seed.memberships;
  devices = seed.devices;
  invitations = seed.invitations;
  sessions = seed.sessions;
  pairings.clear();
  pairing_attempts.clear();
  verifications.clear();
  idempotency.clear();
  mailbox.clear();
  failures.clear();
  challenges.clear();
  refresh_tokens.clear();
  revocations.clear();
  log.clear();
  access_lifetime_s = 900;
  fail_next_renewal = false;
  registrations_limited = false;
  step_up_ops.clear();
  // Reaches the file only while running_state is unset, since save prefers that callback's answer
  // to this array.
  running = nlohmann::json::array();
  save();
}

// Each table has its own age limit. The two deques are trimmed from the front, which relies on
// their entries being in time order.
void Store::sweep() {
  const auto t = now();
  // After a sweep at 1000, calls up to 1059 return here and one at 1060 sweeps again.
  if (t - swept_at < kSweepIntervalS) return;
  swept_at = t;
  std::erase_if(refresh_tokens, [t](const auto& e) { return e.second.expires_at < t; });
  std::erase_if(challenges, [t](const auto& e) { return e.second.expires_at < t; });
  // An expired link still answers 410 for a day, then it is unknown.
  std::erase_if(verifications, [t](const auto& e) { return e.second.expires_at + kVerificationS < t; });
  std::erase_if(idempotency, [t](const auto& e) { return t - e.second.at > kIdempotencyS; });
  // A lapsed code still answers as closed for an hour (and acceptance as late).
  std::erase_if(pairings, [t](const auto& e) {
    // The later of the two times counts: with expires_at 1600 and accept_by 2400 the pairing stays
    // through 6000 and can go from 6001.
    return std::max(e.second.expires_at, e.second.accept_by) + kKeepRecordsS < t;
  });
  std::erase_if(pairing_attempts, [t](const auto& e) { return t - e.second.since >= kPairingWindowS; });
  // All three conditions must hold. A pending check keeps the entry, as its outcome is still to be
  // counted, and so does a lock that outlasts the window: with since 1000 and locked_until 1500,
  // the entry is past the window at 1301 but stays until 1500.
  std::erase_if(failures, [t](const auto& e) {
    return e.second.pending == 0 && e.second.locked_until <= t && t - e.second.since > kFailureWindowS;
  });
  while (!revocations.empty() && t - revocations.front().at > kKeepRecordsS) revocations.pop_front();
  while (!log.empty() && t - log.front().at > kKeepRecordsS) log.pop_front();
}

void Store::add_log(RequestLog entry) {
  log.push_back(std::move(entry));
  if (log.size() > kMaxLogEntries) log.pop_front();
}

namespace {

using json = nlohmann::json;

json user_json(const User& u) {
  return {{"id", u.id}, {"email", u.email}, {"name", u.name}, {"password_hash", u.password_hash},
          {"verified", u.verified}, {"last_totp_step", u.last_totp_step}};
}

Tenant tenant_from(const json& t) {
  return {t.at("id"), t.at("tipo"), t.at("nome"), t.at("documento"), t.value("estado", "ativo")};
}

Membership membership_from(const json& m) {
  return {m.at("id"), m.at("user_id"), m.at("tenant_id"), m.value("perfil", "administrador"),
          m.value("estado", "ativo")};
}

}  // namespace

void Store::save() const {
  if (state_file.empty()) return;
  // Each table gets its empty array or object up front, because load_state reads several of them
  // with at, which throws on an absent key even when there was simply nothing to store.
  json out = {{"users", json::array()}, {"tenants", json::array()}, {"memberships", json::array()},
              {"devices", json::array()}, {"invitations", json::array()}, {"sessions", json::array()},
              {"pairings", json::object()}, {"verifications", json::object()}, {"idempotency", json::object()},
              {"mailbox", json::array()}, {"running", running_state ? running_state() : running}};
  for (const auto& u : users) out["users"].push_back(user_json(u));
  for (const auto& t : tenants) {
    out["tenants"].push_back(
        {{"id", t.id}, {"tipo", t.tipo}, {"nome", t.nome}, {"documento", t.documento}, {"estado", t.estado}});
  }
  for (const auto& m : memberships) {
    out["memberships"].push_back({{"id", m.id}, {"user_id", m.user_id}, {"tenant_id", m.tenant_id},
                                  {"perfil", m.perfil}, {"estado", m.estado}});
  }
  for (const auto& d : devices) out["devices"].push_back(device_state(d));
  for (const auto& i : invitations) out["invitations"].push_back(invitation_state(i));
  for (const auto& r : sessions) out["sessions"].push_back(session_state(r));
  for (const auto& [hash, p] : pairings) out["pairings"][hash] = pairing_json(p);
  for (const auto& [hash, v] : verifications) {
    out["verifications"][hash] = {{"user_id", v.user_id}, {"expires_at", v.expires_at}, {"used", v.used}};
  }
  for (const auto& [key, r] : idempotency) {
    out["idempotency"][key] = {{"request_hash", r.request_hash}, {"status", r.status}, {"body", r.body}, {"at", r.at}};
  }
  for (const auto& m : mailbox) {
    out["mailbox"].push_back({{"to", m.to}, {"subject", m.subject}, {"had_link", m.had_link}});
  }
  // The whole text is built before the write begins, so an exception from dump leaves the file as
  // it was.
  write_atomically(state_file, out.dump(1));
}

// A file that cannot be opened leaves the live tables as they are. Parsing comes before the first
// clear, so malformed JSON throws with nothing changed yet.
void Store::load_state() {
  std::ifstream in(state_file);
  if (!in) return;
  const auto state = json::parse(in);
  users.clear();
  for (const auto& u : state.at("users")) {
    User user;
    user.id = u.at("id");
    user.email = u.at("email");
    user.name = u.value("name", "");
    user.password_hash = u.at("password_hash");
    user.verified = u.value("verified", false);
    // The default is spelled as a 64-bit value because value returns the type of its default; a
    // plain -1 would read the step as int.
    user.last_totp_step = u.value("last_totp_step", std::int64_t{-1});
    // A user who is not in the seed matches nothing here and keeps an empty secret and mfa false.
    for (const auto& s : seed.users) {
      if (s.id == user.id) {
        user.demo_password = s.demo_password;
        user.totp_secret = s.totp_secret;
        user.mfa = s.mfa;
      }
    }
    users.push_back(std::move(user));
  }
  tenants.clear();
  for (const auto& t : state.at("tenants")) tenants.push_back(tenant_from(t));
  memberships.clear();
  for (const auto& m : state.at("memberships")) memberships.push_back(membership_from(m));
  // A state file from before these tables keeps the seed's.
  devices = seed.devices;
  // An empty list in the file is still a list and leaves no devices; only an absent key falls back
  // to the seed.
  if (state.contains("devices")) {
    devices.clear();
    for (const auto& d : state.at("devices")) devices.push_back(device_from(d));
    // A state file from before device keys keeps the seed's keys and unattended flags.
    for (auto& d : devices) {
      for (const auto& s : seed.devices) {
        // Only a device without a key is filled in, so a key and unattended flag already saved
        // with it win over the seed's.
        if (s.id == d.id && !d.public_key && s.public_key) {
          d.public_key = s.public_key;
          d.unattended = s.unattended;
        }
      }
    }
  }
  invitations = seed.invitations;
  if (state.contains("invitations")) {
    invitations.clear();
    for (const auto& i : state.at("invitations")) invitations.push_back(invitation_from(i));
  }
  sessions = seed.sessions;
  if (state.contains("sessions")) {
    sessions.clear();
    for (const auto& r : state.at("sessions")) sessions.push_back(session_from(r));
  }
  pairings.clear();
  // Held in a variable because value returns a temporary, and the items loop would otherwise walk
  // an object already destroyed.
  const auto kept_pairings = state.value("pairings", json::object());
  for (const auto& [hash, p] : kept_pairings.items()) pairings[hash] = pairing_from(p);
  verifications.clear();
  for (const auto& [hash, v] : state.at("verifications").items()) {
    verifications[hash] = {v.at("user_id"), v.at("expires_at"), v.at("used")};
  }
  idempotency.clear();
  for (const auto& [key, r] : state.at("idempotency").items()) {
    idempotency[key] = {r.at("request_hash"), r.at("status"), r.at("body"), r.at("at")};
  }
  running = state.value("running", json::array());
  mailbox.clear();
  for (const auto& m : state.at("mailbox")) mailbox.push_back({m.at("to"), m.at("subject"), std::nullopt, m.at("had_link")});
}

void load_seed(Store& store, const std::filesystem::path& seed_file, const PasswordChecker& passwords) {
  std::ifstream in(seed_file);
  if (!in) throw std::runtime_error("cannot read the seed file " + seed_file.string());
  const auto seed = json::parse(in);
  // Everything below appends, so a second load would double the records without this.
  store.seed = {};
  for (const auto& u : seed.at("users")) {
    User user;
    user.id = u.at("id").get<std::string>();
    user.email = u.at("email").get<std::string>();
    user.name = u.value("name", "");
    user.demo_password = u.at("password").get<std::string>();
    user.password_hash = passwords.hash(user.demo_password);
    if (u.contains("totp_secret")) {
      const auto secret = base32_decode(u.at("totp_secret").get<std::string>());
      // Stops the load instead of creating a user with mfa set and an empty secret.
      if (!secret || secret->empty()) throw std::runtime_error("bad TOTP secret for " + user.email);
      user.totp_secret = *secret;
      user.mfa = true;
    }
    // The seed nests memberships inside their user, while the store keeps one flat table, so the
    // user's id is copied into each row.
    for (const auto& m : u.value("memberships", json::array())) {
      store.seed.memberships.push_back({m.at("vinculo_id"), user.id, m.at("tenant_id"),
                                        m.value("perfil", "administrador"), m.value("estado", "ativo")});
    }
    // Moved last, since the membership loop above still needs user.id.
    store.seed.users.push_back(std::move(user));
  }
  for (const auto& t : seed.value("tenants", json::array())) store.seed.tenants.push_back(tenant_from(t));
  for (const auto& d : seed.value("devices", json::array())) {
    store.seed.devices.push_back(device_from(d));
    if (d.contains("key_seed")) store.seed.device_key_seeds[d.at("device_id")] = d.at("key_seed");
  }
  for (const auto& i : seed.value("invitations", json::array())) store.seed.invitations.push_back(invitation_from(i));
  for (const auto& r : seed.value("sessions", json::array())) store.seed.sessions.push_back(session_from(r));
  // Copies, not moves: reset needs the seed intact, and edits to live rows must not reach it.
  store.users = store.seed.users;
  store.tenants = store.seed.tenants;
  store.memberships = store.seed.memberships;
  store.devices = store.seed.devices;
  store.invitations = store.seed.invitations;
  store.sessions = store.seed.sessions;
}

}  // namespace lab
