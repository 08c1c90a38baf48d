/*
 * Collects figures and checks as finished lines of text, in the order they are added, and prints
 * them together at the end. Only checks can set the failed mark that print() turns into its
 * result; figures just inform. The percentile and the simple health request serve the phases that
 * fill the report.
 */
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "phases.h"
#include "tls_conn.h"

namespace lab::load {

void Report::figure(const std::string& name, double value, const std::string& unit) {
  std::ostringstream text;
  text << "  " << std::left << std::setw(52) << name << std::right << std::setw(10) << std::fixed
       << std::setprecision(value < 100 && value != static_cast<long long>(value) ? 1 : 0) << value << ' ' << unit;
  lines_.push_back({text.str()});
}

void Report::check(bool ok, const std::string& what) {
  lines_.push_back({std::string(ok ? "  ok      " : "  FAILED  ") + what, !ok});
}

bool Report::print() const {
  bool ok = true;
  std::cout << "lab_load figures and checks:\n";
  for (const auto& line : lines_) {
    std::cout << line.text << '\n';
    ok = ok && !line.failed;
  }
  std::cout << (ok ? "lab_load: every check held\n" : "lab_load: some checks FAILED\n");
  return ok;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest rank without interpolating: for 100 values p99 gives 0.99 * 99 + 0.5 =
  // 98.51, so index 98, the second largest. The vector is a copy, so sorting leaves the caller's
  // order alone.
  const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

bool still_answers(const Lab& lab) {
  const auto answer = https(lab.port, "GET", "/v1/auth/authz-keys");
  return answer.status == 200 && answer.ms < 10'000;
}

}  // namespace lab::load
