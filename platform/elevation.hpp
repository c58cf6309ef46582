#pragma once
// Starting a program with administrator rights and waiting for its exit code: the Linux stand-in
// for Windows' "runas". Already root: the program is started directly. Otherwise through pkexec,
// which asks the user (polkit) and starts the program as root with a cleared environment.
//
// The wait is bounded, and a program still running at its end is never killed: it may be halfway
// through a system file. It is left to finish and reaped in the background.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velnar::platform {

inline constexpr std::chrono::milliseconds kElevationWait{60'000};

// What the choice of the way up depends on.
struct ElevationInputs {
  uid_t effective_uid = 0;
  std::optional<std::filesystem::path> pkexec;  // none: pkexec is not installed
};

struct ElevationPlan {
  enum class Kind {
    Direct,       // we are root: start the program itself
    Pkexec,       // start pkexec with the program's absolute path and its arguments
    Unavailable,  // no way up
  };
  Kind kind = Kind::Unavailable;
  std::filesystem::path program;  // what is started
  std::vector<std::string> args;
  friend bool operator==(const ElevationPlan&, const ElevationPlan&) = default;
};

// `program` must be absolute: pkexec refuses anything else.
ElevationPlan plan_elevation(const ElevationInputs& inputs, const std::filesystem::path& program,
                             std::span<const std::string> args);

// Why no exit code came back. Some kinds only arise on one system; the texts for the user are
// chosen above this layer.
struct ElevationFailure {
  enum class Kind {
    Refused,         // the user refused (pkexec 126; Windows ERROR_CANCELLED)
    NoPkexec,        // Linux: pkexec is not installed and we are not root
    PkexecFailed,    // Linux: pkexec could not authorise or start the program (127)
    StartFailed,     // the start itself failed: `code` is the system's error number
    NoHandle,        // Windows: the shell started something but gave no process handle
    TimedOut,        // not ended within the wait (or the wait failed); left running
    ExitUnreadable,  // Windows: the exit code could not be read
  };
  Kind kind = Kind::StartFailed;
  std::uint32_t code = 0;
  friend bool operator==(const ElevationFailure&, const ElevationFailure&) = default;
};

// The program's exit code (128 + the signal's number when a signal ended it), or why there is none.
using ElevationResult = std::expected<std::uint32_t, ElevationFailure>;

class ElevationRunner {
 public:
  virtual ~ElevationRunner() = default;
  virtual ElevationResult run(const std::filesystem::path& program,
                              const std::vector<std::string>& args) = 0;
};

// The real one. Its children read /dev/null and write nowhere.
class SystemElevationRunner final : public ElevationRunner {
 public:
  explicit SystemElevationRunner(ElevationInputs inputs,
                                 std::chrono::milliseconds wait = kElevationWait)
      : m_inputs(std::move(inputs)), m_wait(wait) {}
  ElevationResult run(const std::filesystem::path& program,
                      const std::vector<std::string>& args) override;

 private:
  ElevationInputs m_inputs;
  std::chrono::milliseconds m_wait;
};

// The Windows command line of the arguments, each quoted by the rule Windows programs split their
// command line with: an empty argument, or one with a space, tab or double quote, is enclosed in
// double quotes; inside, a double quote gets twice the backslashes before it plus one, and the
// backslashes at the very end are doubled. Arguments are joined with one space.
std::string windows_command_line(std::span<const std::string> args);

}  // namespace velnar::platform
