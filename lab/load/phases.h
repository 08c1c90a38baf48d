// The phases of lab_load, each against a running lab process, each adding
// its figures and checks to the report.
#pragma once

#include <string>
#include <vector>

#include "session_side.h"

namespace lab::load {

// The deadlines lab_load starts its lab with, in seconds: short enough for
// slow requests to end within the run, yet long enough for 500 connections to
// open on a loaded 2-core machine before the first of them has to send its
// request; and room for those 500 beside the phase's own.
struct Deadlines {
  int handshake_s = 5;
  int header_s = 30;
  int body_s = 5;
  int idle_s = 30;
  int max_connections = 600;
};
inline constexpr Deadlines kDeadlines;

// Figures to print and checks that decide the exit status.
class Report {
 public:
  void figure(const std::string& name, double value, const std::string& unit);
  void check(bool ok, const std::string& what);
  // Prints everything; whether every check held.
  bool print() const;

 private:
  struct Line {
    std::string text;
    bool failed = false;
  };
  std::vector<Line> lines_;
};

double percentile(std::vector<double> values, double p);  // 0 for none

// A cheap request answered 200 within 10 s.
bool still_answers(const Lab& lab);

// At most `count` sign-ins within 45 s from four clients at once.
void sign_ins(const Lab& lab, int count, Report& report);
// `count` TLS connections open at once, then one request on each.
void connections(const Lab& lab, int count, Report& report);
// Slow requests end at the lab's header and body deadlines (kDeadlines);
// oversized and unreadable ones are answered and closed; a plain request is
// answered meanwhile.
void slow_and_oversized(const Lab& lab, Report& report);
// Malformed WebSocket frames over TLS, each on a connection of its own.
void malformed_frames(const Lab& lab, Report& report);

// A session of a lab device, its agent and its operator joined, consented,
// and the authorization the operator holds.
struct Running {
  std::unique_ptr<Operator> op;
  std::string session_id;
  readers::VerifiedAuthorization held;
};
Running start_session(const Lab& lab, const std::string& seed_file, Report& report);
// A customer account opened by novo@, who has none in the seed: its id.
std::string open_customer_account(const Lab& lab);
// What must outlive a restart, as the API shows it: the devices, the history
// with the session running, the session request's idempotent answer, and the
// accounts novo@ belongs to.
nlohmann::json kept_state(const Lab& lab, Running& running);
// After the restart: the agent rejoins, the operator asks a fresh grant with
// the access token it had and joins; the renewal it gets must chain to `held`.
void renew_after_restart(const Lab& lab, Running& running, const std::string& seed_file, Report& report);

}  // namespace lab::load
