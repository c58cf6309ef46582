#pragma once
// A stand-in for the elevation runner: records every start and answers what the test scripted,
// after running the test's action (the work the elevated program would have done).

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/elevation.hpp"

namespace velnar::test {

class FakeElevationRunner final : public platform::ElevationRunner {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
  };

  // Called for every start; its answer is the run's. By default the program "exits" with 0.
  std::function<platform::ElevationResult(const Call&)> on_run;

  platform::ElevationResult run(const std::filesystem::path& program,
                                const std::vector<std::string>& args) override {
    Call call{program, args};
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(call);
    }
    return on_run ? on_run(call) : platform::ElevationResult(0u);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

}  // namespace velnar::test
