#pragma once
// What every benchmark shares: its command line, timing, medians and the one report line.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnar::bench {

using Millis = double;

// The number of rounds (--rounds N) or the benchmark's own default.
int rounds_from_args(int argc, char** argv, int fallback);

// How long `work` took, in milliseconds.
template <class F>
Millis time_ms(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

Millis median(std::vector<Millis> samples);

// Collects the report lines of one benchmark program and its verdict.
class Report {
 public:
  // "<what>: velnar 12.3 ms, baseline 10.1 ms, ratio 1.22, budget <= 1.15  OVER". A figure over
  // its budget makes the program's exit status 1.
  void ratio(std::string_view what, Millis velnar, Millis baseline, double budget);
  // A count that must stay within a limit ("files written: 0, budget <= 0").
  void count(std::string_view what, std::uint64_t value, std::uint64_t budget);
  // 0 when every figure kept its budget.
  int exit_status() const { return m_over ? 1 : 0; }

 private:
  bool m_over = false;
};

// Dies with a message: a benchmark whose setting-up fails has nothing to measure.
[[noreturn]] void die(std::string_view what);

}  // namespace velnar::bench
