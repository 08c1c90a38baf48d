// lab_load [--sign-ins N] [--connections N]
// A lab service process of its own (free ports, a temporary state folder)
// under load and bad input: sign-ins and TLS connections within a minute,
// slow and oversized requests, malformed WebSocket frames; then a running
// session, a kill -9 of the lab and a restart over the same folder, after
// which the session's first renewal must chain to the authorization the
// operator holds. Prints figures; exits 1 when the lab went down, answered
// out of its bounds, or lost state. The bounds are generous on purpose: the
// figures are what to watch, not a timing test.
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <thread>

#include "lab_process.h"
#include "phases.h"

#ifndef VORNA_LAB_PROGRAM
#define VORNA_LAB_PROGRAM "build/lab/vorna-lab"
#endif
#ifndef VORNA_LAB_SEED
#define VORNA_LAB_SEED "lab/seed.json"
#endif

namespace {

using namespace std::chrono_literals;
using namespace lab::load;

struct Options {
  int sign_ins = 200;
  int connections = 500;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::stoi(argv[i + 1]);
    if (flag == "--sign-ins") o.sign_ins = std::clamp(value, 1, 200);
    else if (flag == "--connections") o.connections = std::clamp(value, 1, 500);
    else throw std::runtime_error("unknown option " + flag);
  }
  return o;
}

std::filesystem::path temp_state() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorna-lab-load-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  return pattern;
}

void print_tail(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::cerr << "== last lines of the lab's log\n";
  for (auto i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) std::cerr << lines[i] << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a lab that closes first must not end this program
  if (sodium_init() < 0) return 1;
  std::filesystem::path state;
  lab::load::Report report;
  try {
    const Options options = parse(argc, argv);
    state = temp_state();
    const auto log = state / "lab.log";
    const std::vector<std::string> args{"--seed", VORNA_LAB_SEED, "--no-turn",
                                        "--handshake-timeout", std::to_string(kDeadlines.handshake_s),
                                        "--header-timeout", std::to_string(kDeadlines.header_s),
                                        "--body-timeout", std::to_string(kDeadlines.body_s),
                                        "--idle-timeout", std::to_string(kDeadlines.idle_s),
                                        "--max-connections", std::to_string(kDeadlines.max_connections)};
    auto lab = std::make_unique<LabProcess>(VORNA_LAB_PROGRAM, state, log, args, 60s);
    Lab target{lab->port(), lab::base64url_decode(lab->root()).value_or(lab::Bytes{}), lab->control_port()};
    std::cout << "lab_load: a lab of its own on 127.0.0.1:" << target.port << ", ready in " << std::fixed
              << std::setprecision(0) << lab->ready_ms() << " ms\n";

    const auto up = [&](const char* after) { report.check(lab->running() && still_answers(target), std::string("the lab answers after ") + after); };
    sign_ins(target, options.sign_ins, report);
    up("the sign-ins");
    connections(target, options.connections, report);
    up("the connections");
    slow_and_oversized(target, report);
    up("the slow and oversized requests");
    malformed_frames(target, report);
    up("the malformed frames");

    Running running = start_session(target, VORNA_LAB_SEED, report);
    const std::string account = open_customer_account(target);
    const auto before = kept_state(target, running);
    report.check(before["session"] == "em_andamento" && before["replay"] == 202 &&
                     before["replayed_session"] == running.session_id && before["devices"].size() >= 2 &&
                     !account.empty() && before["newcomer_accounts"].size() == 1 &&
                     before["newcomer_accounts"][0].get<std::string>().find(account) != std::string::npos,
                 "before the kill: the devices listed, the session running in the history, its request replayed, "
                 "the account opened in this run listed");
    lab->kill9();
    report.check(!lab->running(), "the lab is gone after kill -9");
    lab = std::make_unique<LabProcess>(VORNA_LAB_PROGRAM, state, log, args, 60s, target.port);
    target.control_port = lab->control_port();
    report.figure("restart after kill -9 (to ready)", lab->ready_ms(), "ms");
    report.check(kept_state(target, running) == before, "the account opened in this run, the devices and the history outlive the kill -9");
    renew_after_restart(target, running, VORNA_LAB_SEED, report);
    up("the restart");

    const bool ok = report.print();
    if (!ok) print_tail(log);
    lab.reset();
    std::filesystem::remove_all(state);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    report.check(false, e.what());
    report.print();
    if (!state.empty()) {
      print_tail(state / "lab.log");
      std::error_code ignored;
      std::filesystem::remove_all(state, ignored);
    }
    return 1;
  }
}
