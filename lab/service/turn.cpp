/*
 * Starts a coturn relay as a child process on loopback, waits until it listens, and stops it when
 * the object is destroyed. The constructor makes a new secret, hands it to coturn through a
 * short-lived file and keeps it in memory, and credential() later derives passwords from it that
 * coturn can compute for itself. Failures here are reported on stderr and leave `pid_` at -1,
 * which makes ice_servers() offer STUN only.
 */
#include "turn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "encoding.h"

namespace lab {
namespace {

// A port free on loopback for both UDP and TCP right now.
unsigned short free_port() {
  // Port 0 lets the kernel choose a UDP port, and the same number is then tried for TCP. If TCP is
  // taken, another round asks for a new number, up to 20 times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool both = ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(udp);
    ::close(tcp);
    if (both) return ntohs(addr.sin_port);
  }
  return 0;
}

std::string program() {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/turnserver";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// The secret reaches coturn in a file of mode 0600 and never on its command
// line, which every local user can read (ps, /proc/PID/cmdline).
bool write_config(const std::filesystem::path& path, const std::string& secret) {
  std::error_code ec;
  std::filesystem::remove(path, ec);  // one left by a lab that died
  // O_EXCL refuses a file that already exists, so the file is always new and has mode 0600 from
  // the start. This is why a leftover is removed first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string text = "static-auth-secret=" + secret + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() is the first operand so that it runs even after a failed write; a short write counts
  // as a failure.
  return ::close(fd) == 0 && written;
}

std::string base64(const unsigned char* data, std::size_t n) {
  // EVP_EncodeBlock also writes a NUL, hence the extra byte. For 20 bytes this is 4 * 7 + 1 = 29,
  // cut to 28 afterwards.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

Turn::Turn(unsigned short port, const std::filesystem::path& dir) {
  const std::string path = program();
  if (path.empty()) {
    std::cerr
        << "vorna-lab: turnserver (Debian package coturn) not found: relay credentials name STUN only\n";
    return;
  }
  port_ = port ? port : free_port();
  // The secret is used as this text and not as the 32 bytes behind it: coturn reads the same
  // characters from its file, and credential() keys the HMAC with them. The base64url alphabet has
  // no line break that could split the configuration line.
  secret_ = base64url(random_bytes(32));
  std::filesystem::create_directories(dir);
  // coturn reads its configuration once, at start: it goes as soon as coturn listens (or fails).
  const struct Remove {
    // The destructor removes the file on every way out of the constructor once `config` exists,
    // including the early returns.
    std::filesystem::path path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } config{dir / "turnserver.conf"};
  if (!write_config(config.path, secret_)) {
    std::cerr << "vorna-lab: cannot write the relay's configuration: relay credentials name STUN only\n";
    return;
  }
  std::vector<std::string> args = {path,
                                   "-c",
                                   config.path.string(),
                                   "--listening-ip=127.0.0.1",
                                   "--relay-ip=127.0.0.1",
                                   "--listening-port=" + std::to_string(port_),
                                   "--allow-loopback-peers",
                                   "--no-cli",
                                   "--no-tls",
                                   "--no-dtls",
                                   "--no-multicast-peers",
                                   "--denied-peer-ip=0.0.0.0-126.255.255.255",
                                   "--denied-peer-ip=128.0.0.0-255.255.255.255",
                                   "--use-auth-secret",
                                   "--realm=lab.vorna.test",
                                   "--db=" + (dir / "turndb").string(),
                                   "--pidfile=" + (dir / "turnserver.pid").string(),
                                   "--log-file=" + (dir / "turnserver.log").string(),
                                   "--no-stdout-log",
                                   "--simple-log"};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until execv(). Both
  // vectors are built before the fork, so the child has no memory to allocate.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The relay never outlives the lab, however the lab ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal is sent only if the parent dies after prctl(). If it died before that, the
    // child already has another parent and leaves here.
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);  // it writes its own log file
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    std::cerr << "vorna-lab: cannot start turnserver: relay credentials name STUN only\n";
    return;
  }
  pid_ = pid;
  // Ready once it listens: a TCP connection to its port succeeds.
  for (int i = 0; i < 100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return;
    // A coturn that has already exited, for instance because the port is taken, ends the wait at
    // once.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::cerr << "vorna-lab: turnserver did not start: relay credentials name STUN only\n";
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // Marks the relay as absent: running() turns false and the destructor has nothing to stop.
  pid_ = -1;
}

Turn::~Turn() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string Turn::credential(const std::string& username) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The HMAC-SHA1 of the user name gives 20 bytes, so a password has 28 characters.
  HMAC(EVP_sha1(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), mac, &n);
  return base64(mac, n);
}

nlohmann::json Turn::ice_servers(std::int64_t expires_at) const {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  nlohmann::json servers = nlohmann::json::array({{{"urls", {"stun:" + host}}}});
  if (running()) {
    // The expiry is part of the name that is authenticated, so changing it makes the password
    // wrong. With an expiry of 1700000000 the name is `1700000000:` followed by a new identifier.
    const std::string username = std::to_string(expires_at) + ":" + new_id();
    servers.push_back({{"urls", {"turn:" + host + "?transport=udp", "turn:" + host + "?transport=tcp"}},
                       {"username", username},
                       {"credential", credential(username)}});
  }
  return servers;
}

}  // namespace lab
