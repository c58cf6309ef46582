/*
 * Reads the --rounds option, takes medians of timings, prints one line per figure with its budget,
 * and remembers whether any figure went over, which sets the exit status. A benchmark whose setup
 * failed ends with status 2.
 */
#include "bench/support/support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velnar::bench {

int rounds_from_args(int argc, char** argv, int fallback) {
  // Scans each argument followed by a value, so a trailing "--rounds" with no value is ignored. A
  // non-numeric or non-positive value gives atoi 0, which falls back to the default.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds") {
      const int rounds = std::atoi(argv[i + 1]);
      if (rounds > 0) return rounds;
    }
  }
  return fallback;
}

Millis median(std::vector<Millis> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  if (samples.size() % 2 == 1) return samples[middle];
  // With an even count the two middle samples are averaged, e.g. {1, 2, 3, 4} gives 2.5.
  return (samples[middle - 1] + samples[middle]) / 2;
}

void Report::ratio(std::string_view what, Millis velnar, Millis baseline, double budget) {
  // A zero baseline gives ratio 0, which never exceeds a positive budget.
  const double ratio = baseline > 0 ? velnar / baseline : 0;
  const bool over = ratio > budget;
  // Once set, the flag stays set, so one figure over its budget fails the whole program.
  m_over = m_over || over;
  fmt::print("{}: velnar {:.1f} ms, baseline {:.1f} ms, ratio {:.2f}, budget <= {:.2f}{}\n", what,
             velnar, baseline, ratio, budget, over ? "  OVER" : "");
  std::fflush(stdout);
}

void Report::count(std::string_view what, std::uint64_t value, std::uint64_t budget) {
  const bool over = value > budget;
  m_over = m_over || over;
  fmt::print("{}: {}, budget <= {}{}\n", what, value, budget, over ? "  OVER" : "");
  std::fflush(stdout);
}

void die(std::string_view what) {
  fmt::print(stderr, "benchmark failed: {}\n", what);
  std::exit(2);
}

}  // namespace velnar::bench
