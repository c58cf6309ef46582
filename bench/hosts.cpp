// The hosts file's managed block on a large file: rebuilding the text and reading the status
// (the block's names) of a 200,000-line file, against the same on a 2,000-line one measured in the
// same run. The work is linear, so the ratio should stay near 100; budget: 150. Each side's best of
// 7 rounds: on a machine shared with other work the least disturbed round is the work's own cost.

#include "projects/hosts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "projects/hosts_commands.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr double kBudget = 150.0;

struct HostsFile {
  std::string text;
  std::vector<std::string> names;
};

// User lines of several kinds, and in the middle a block holding one line in ten.
HostsFile make_file(int lines) {
  HostsFile file;
  const int block_at = lines / 2;
  for (int i = 0; i < lines; ++i) {
    if (i == block_at) {
      file.text += velnar::kHostsStartMarker;
      file.text += "\r\n";
      for (int k = 0; k < lines / 10; ++k) {
        file.names.push_back(fmt::format("site{}.test", k));
        file.text += fmt::format("127.0.0.1 site{}.test\r\n", k);
      }
      file.text += velnar::kHostsEndMarker;
      file.text += "\r\n";
    }
    switch (i % 4) {
      case 0:
        file.text += fmt::format("10.0.{}.{} host{}.lan\r\n", (i / 250) % 250, i % 250, i);
        break;
      case 1:
        file.text += fmt::format("# not\xC3\xA7 {} \xE2\x80\x94 a comment\r\n", i);
        break;
      case 2:
        file.text += "\r\n";
        break;
      default:
        file.text += fmt::format("  127.0.0.1\tlocal{}.example\r\n", i);
    }
  }
  std::reverse(file.names.begin(), file.names.end());
  return file;
}

// The best time of one call, in microseconds; `repeat` calls per sample for short work.
template <class F>
double best_us(int repeat, F&& work) {
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i)
      work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                      repeat);
  }
  return *std::min_element(samples.begin(), samples.end());
}

bool report(const char* what, double large, double small) {
  const double ratio = large / small;
  const bool over = ratio > kBudget;
  fmt::print(
      "{}: 200,000 lines {:.0f} us, 2,000 lines {:.1f} us, ratio {:.1f}, budget <= {:.0f}{}\n",
      what, large, small, ratio, kBudget, over ? "  OVER" : "");
  return !over;
}

}  // namespace

int main() {
  const HostsFile small = make_file(2'000);
  const HostsFile large = make_file(200'000);
  std::size_t sink = 0;

  auto rebuild = [&](const HostsFile& file) {
    return [&] { sink += velnar::rebuild_hosts_text(file.text, file.names).size(); };
  };
  auto status = [&](const HostsFile& file) {
    return [&] {
      sink += velnar::hosts_status_of("/etc/hosts", file.text, file.names).present.size();
    };
  };
  bool ok = report("rebuild", best_us(1, rebuild(large)), best_us(100, rebuild(small)));
  ok = report("status", best_us(1, status(large)), best_us(100, status(small))) && ok;
  fmt::print("(checksum {})\n", sink);
  return ok ? 0 : 1;
}
