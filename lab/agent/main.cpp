// vorna-agent --display :N --keys DIR --root B64URL --spki B64 [--api-port 8443]
//             [--api-host api.lab.localhost] [--control-port 8445] [--test-pattern]
// The lab's device agent. It serves every device whose key file (DIR/<id>.json,
// mode 0600: {"device_id","seed","unattended"}) it finds, captures and controls
// the display it is given, and prints one JSON line once its control port listens.
#include <gst/gst.h>
#include <sodium.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "agent.h"
#include "media.h"

namespace {

// main hands `agent` on to the Agent and uses the key directory and control port itself.
struct Options {
  agent::AgentOptions agent;
  std::string keys;
  unsigned short control_port = 8445;
};

// Reads the flags left to right, so a repeated one keeps its last value. Whatever is refused here
// throws, and main turns that into one line on stderr and exit code 1.
Options parse(int argc, char** argv) {
  Options o;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--test-pattern") {
      o.agent.peer.test_pattern = true;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error(flag + " takes a value");
    const std::string value = argv[++i];
    if (flag == "--display")
      o.agent.peer.display = value;
    else if (flag == "--keys")
      o.keys = value;
    else if (flag == "--root")
      root = value;
    else if (flag == "--spki")
      o.agent.service.spki = value;
    else if (flag == "--api-port")
      o.agent.service.port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--api-host")
      o.agent.service.host = value;
    else if (flag == "--control-port")
      o.control_port = static_cast<unsigned short>(std::stoi(value));
    else
      throw std::runtime_error("unknown option " + flag);
  }
  if (o.agent.peer.display.empty())
    throw std::runtime_error("--display is required: the agent's own X display");
  // An omitted --root ends here too, since an empty string cannot decode to 32 bytes.
  const auto root_bytes = lab::base64url_decode(root);
  if (!root_bytes || root_bytes->size() != 32) throw std::runtime_error("--root: base64url of a 32-byte key");
  o.agent.root = *root_bytes;
  if (o.agent.service.spki.empty()) throw std::runtime_error("--spki is required: the service's key hash");
  if (o.keys.empty()) throw std::runtime_error("--keys is required");
  return o;
}

// The device keys: files only the agent's user may read.
std::vector<agent::Device> load_devices(const std::filesystem::path& dir) {
  // One bad key file stops the whole start; only entries with another extension are passed over,
  // before their mode is looked at.
  std::vector<agent::Device> devices;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    struct stat st {};
    // 077 covers the group and other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and is
    // refused. A file that cannot be examined is refused as well.
    if (::stat(entry.path().c_str(), &st) != 0 || (st.st_mode & 077) != 0) {
      throw std::runtime_error(entry.path().string() +
                               ": a device key must be readable by its owner only (0600)");
    }
    std::ifstream in(entry.path());
    const auto j = nlohmann::json::parse(in);
    // at() throws when a member is absent, so device_id and seed are required, while a missing
    // "unattended" counts as false.
    const auto seed = lab::base64url_decode(j.at("seed").get<std::string>());
    if (!seed || seed->size() != 32)
      throw std::runtime_error(entry.path().string() + ": seed must be 32 bytes");
    devices.push_back({j.at("device_id").get<std::string>(), lab::cose::KeyPair::from_seed(*seed),
                       j.value("unattended", false)});
  }
  // A directory is walked in no particular order; sorting by id keeps the device order the same
  // from one start to the next.
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  if (devices.empty()) throw std::runtime_error("no device key in " + dir.string());
  return devices;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Without this, writing to a socket or pipe whose other end has closed would kill the process
    // instead of returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    // Has to come before parse: it removes GStreamer's own options from argv, which parse would
    // reject as unknown.
    gst_init(&argc, &argv);
    // Must precede load_devices, which derives key pairs. A result of 1 means already initialised
    // and is fine; only a negative one is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    Options options = parse(argc, argv);
    // Runs after parse because the test-pattern flag decides which source element is needed.
    if (const auto missing = agent::missing_elements(options.agent.peer.test_pattern); !missing.empty()) {
      throw std::runtime_error("GStreamer elements missing: " + missing);
    }
    agent::warm_up();
    options.agent.devices = load_devices(options.keys);
    // The display's real size goes into the peer options before the Agent is built from them.
    // Declared ahead of the Agent, the display also outlives it, as does `io` below.
    agent::XDisplay display(options.agent.peer.display);
    options.agent.peer.width = display.width();
    options.agent.peer.height = display.height();

    boost::asio::io_context io(1);
    agent::Agent agent(io, options.agent, display);
    agent::ControlPort control(io, options.control_port,
                               [&agent, port = options.control_port](const agent::Request& req) {
                                 return agent.control(req, port);
                               });
    agent.start();
    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    // Stopping the context makes run() return, so main leaves normally and the destructors run.
    stop.async_wait([&io](boost::system::error_code, int) { io.stop(); });

    nlohmann::json ids = nlohmann::json::array();
    for (const auto& d : options.agent.devices) ids.push_back(d.id);
    // Printed only once the ControlPort exists, and ended with std::endl, whose flush lets a
    // parent reading through a pipe see the line at once.
    std::cout << nlohmann::json{{"control_port", control.port()},
                                {"display", options.agent.peer.display},
                                {"devices", ids}}
                     .dump()
              << std::endl;
    // Handlers run on this one thread, and an exception escaping from one ends up in the catch
    // below.
    io.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vorna-agent: " << e.what() << '\n';
    return 1;
  }
}
