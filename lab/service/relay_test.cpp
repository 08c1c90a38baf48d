// Relay credentials: the session authorization as the bearer (the service's
// own, unexpired, for this session), and a real TURN server that allocates
// with the credentials it derives and refuses forged ones.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "remote_fixture.h"

namespace lab {
namespace {

using json = nlohmann::json;

class RelayTest : public RemoteTest {
 protected:
  std::string authz(const json& override = json::object(), const std::string& signer = "current",
                    const std::string& for_audience = "") {
    json ask = {{"session", "latest"}, {"override", override}, {"signer", signer}};
    if (!for_audience.empty()) ask["audience"] = for_audience;
    return control("POST", "/session-authz", ask).body.value("envelope", "");
  }
  Answer credentials(const std::string& bearer, const std::string& session_id) {
    return api("POST", "/v1/turn/credentials", {{"session_id", session_id}}, bearer);
  }
};

TEST_F(RelayTest, OnlyTheServicesOwnUnexpiredAuthorizationForTheSessionBuysCredentials) {
  Running r = running();
  const std::string other = new_id();
  const struct {
    const char* name;
    std::string bearer;
    std::string session;
    int status;
  } cases[] = {
      {"its own authorization", authz(), r.id, 200},
      {"a key the service never listed", authz(json::object(), "unlisted"), r.id, 401},
      {"expired", authz({{"exp", clock - 1}}), r.id, 401},
      {"for another session", authz({{"session_id", other}}), other, 403},
      {"naming another session than the body", authz(), other, 403},
      {"a damaged signature",
       [&] {
         auto e = *base64url_decode(authz());
         e.back() ^= 1;
         return base64url(e);
       }(),
       r.id, 401},
      {"no authorization at all", "", r.id, 401},
      {"signed for another service", authz(json::object(), "current", "https://api.lab.localhost:1"), r.id,
       401},
  };
  for (const auto& c : cases) {
    const auto answer = credentials(c.bearer, c.session);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.raw.substr(0, 300);
  }
  const auto good = credentials(authz(), r.id).body;
  // This lab runs without its relay: the STUN entry only.
  EXPECT_EQ(good["ice_servers"], json::parse(R"([{"urls":["stun:127.0.0.1:3478"]}])"));
  // Credentials end with the authorization that bought them.
  EXPECT_EQ(good["expires_at"], iso8601(clock + 120));
  EXPECT_EQ(credentials(authz({{"exp", clock + 30}}), r.id).body["expires_at"], iso8601(clock + 30));
  // Only a key in force: not one past its end, nor a retired one.
  control("POST", "/authz-keys/rotate", {{"valid_for_s", -1}});
  EXPECT_EQ(credentials(authz(json::object(), "expired"), r.id).status, 401);
  const std::string by_first_key = authz();
  control("POST", "/authz-keys/rotate", json::object());
  control("POST", "/authz-keys/retire", json::object());
  EXPECT_EQ(credentials(by_first_key, r.id).status, 401);
  clock += 61;  // the new key is listed long enough to sign
  api("POST", "/v1/app/sessions/" + r.id + "/cancellation", json::object(), token);
  EXPECT_EQ(credentials(authz(), r.id).status, 403);  // an ended session buys nothing
}

// The exit status of turnutils_uclient allocating on the relay and sending
// two messages between two of its clients through it.
int allocate(unsigned short port, const std::string& username, const std::string& credential) {
  const std::string command = "timeout 20 turnutils_uclient -y -n 2 -m 1 -p " + std::to_string(port) +
                              " -u '" + username + "' -w '" + credential + "' 127.0.0.1 >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Relay, TheTurnServerAllocatesWithDerivedCredentialsOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorna-turn-" + std::to_string(::getpid()));
  {
    Turn relay(0, dir);
    ASSERT_TRUE(relay.running()) << "turnserver (Debian package coturn) is needed";
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const auto servers = relay.ice_servers(now + 600);
    ASSERT_EQ(servers.size(), 2u);
    const std::string host = "127.0.0.1:" + std::to_string(relay.port());
    EXPECT_EQ(servers[0]["urls"], json({"stun:" + host}));
    EXPECT_EQ(servers[1]["urls"],
              json({"turn:" + host + "?transport=udp", "turn:" + host + "?transport=tcp"}));
    const std::string username = servers[1]["username"];
    EXPECT_EQ(username.substr(0, username.find(':')), std::to_string(now + 600));
    std::string forged = servers[1]["credential"];
    forged[0] = forged[0] == 'A' ? 'B' : 'A';
    const std::string lapsed = std::to_string(now - 10) + ":x";
    EXPECT_EQ(allocate(relay.port(), username, servers[1]["credential"]), 0);
    EXPECT_NE(allocate(relay.port(), username, forged), 0);
    EXPECT_NE(allocate(relay.port(), lapsed, relay.credential(lapsed)), 0);  // its time is over
  }
  std::filesystem::remove_all(dir);
}

// The local addresses (hex, as /proc/net lists them) of the sockets process `pid` holds.
std::vector<std::string> socket_addresses(pid_t pid) {
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> out;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (inodes.count(inode)) out.push_back(std::string(table) + " " + local.substr(0, local.find(':')));
    }
  }
  return out;
}

TEST(Relay, TheTurnServerListensOnLoopbackOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorna-turn-lo-" + std::to_string(::getpid()));
  {
    Turn relay(0, dir);
    ASSERT_TRUE(relay.running()) << "turnserver (Debian package coturn) is needed";
    const auto addresses = socket_addresses(relay.pid());
    EXPECT_FALSE(addresses.empty());
    for (const auto& a : addresses) EXPECT_EQ(a.substr(a.find(' ') + 1), "0100007F") << a;  // 127.0.0.1
  }
  std::filesystem::remove_all(dir);
}

// The secret is in no argument of the relay (readable by every local user) and
// in no file once the relay runs.
TEST(Relay, TheTurnServersSecretStaysOutOfItsArgumentsAndFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorna-turn-argv-" + std::to_string(::getpid()));
  {
    Turn relay(0, dir);
    ASSERT_TRUE(relay.running()) << "turnserver (Debian package coturn) is needed";
    std::ifstream cmdline("/proc/" + std::to_string(relay.pid()) + "/cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_NE(args.find("--use-auth-secret"), std::string::npos);  // the relay's own arguments
    EXPECT_EQ(args.find("static-auth-secret"), std::string::npos);
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(file.path());
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text.find("static-auth-secret"), std::string::npos) << file.path();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lab
