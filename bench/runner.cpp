// The process runner's cost per line: run_capture of a child that prints 1,000,000 lines, against
// a plain read loop that splits the same child's output into the same text. Both start the child
// afresh each round; the best of several rounds counts. Budget: 3 times the plain loop.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "tools/runner.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velnar::ToolCommand;

constexpr int kRounds = 15;
constexpr int kLines = 1000000;
constexpr double kBudget = 3.0;

const ToolCommand kChild{"/usr/bin/seq", {"1", std::to_string(kLines)}, "/", {}};

// The baseline: read the child's output and split it into lines, nothing else.
std::string plain_read_loop() {
  velnar::platform::SpawnRequest request;
  request.program = kChild.program;
  request.args = kChild.args;
  request.out = velnar::platform::Redirect::pipe();
  auto child = velnar::platform::spawn(request);
  if (!child) throw std::runtime_error("cannot start seq: " + child.error().message());
  const velnar::platform::UniqueFd out = child->take_stdout();
  std::string text, pending;
  [[maybe_unused]] const auto read = velnar::platform::read_each(out, [&](std::string_view piece) {
    std::size_t start = 0;
    for (auto lf = piece.find('\n'); lf != std::string_view::npos; lf = piece.find('\n', start)) {
      pending.append(piece.substr(start, lf - start));
      text += pending;
      text += '\n';
      pending.clear();
      start = lf + 1;
    }
    pending.append(piece.substr(start));
  });
  [[maybe_unused]] const auto status = child->wait();
  return text;
}

std::string runner_capture() {
  auto captured = velnar::run_capture(kChild, std::chrono::seconds(120));
  if (!captured) throw std::runtime_error(captured.error().message());
  return std::move(captured->text);
}

template <class F>
Clock::duration timed(F&& f, std::string& out) {
  const auto start = Clock::now();
  out = f();
  return Clock::now() - start;
}

}  // namespace

int main() {
  Clock::duration best_plain = Clock::duration::max();
  Clock::duration best_runner = Clock::duration::max();
  std::string plain, runner;
  for (int round = 0; round < kRounds; ++round) {
    best_plain = std::min(best_plain, timed(plain_read_loop, plain));
    best_runner = std::min(best_runner, timed(runner_capture, runner));
  }
  if (plain != runner || std::count(runner.begin(), runner.end(), '\n') != kLines) {
    std::fprintf(stderr, "runner: the two readings differ (%zu and %zu bytes)\n", plain.size(),
                 runner.size());
    return 2;
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const double ratio = ms(best_runner) / ms(best_plain);
  const bool within = ratio <= kBudget;
  std::fputs(fmt::format("runner: run_capture of {} lines {:.1f} ms, plain read loop {:.1f} ms, "
                         "ratio {:.2f} (budget {:.1f}) {}\n",
                         kLines, ms(best_runner), ms(best_plain), ratio, kBudget,
                         within ? "ok" : "OVER BUDGET")
                 .c_str(),
             stdout);
  return within ? 0 : 1;
}
