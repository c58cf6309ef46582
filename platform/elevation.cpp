/*
 * Chooses how a program is started with administrator rights and then runs it. plan_elevation
 * starts it directly when the effective uid is 0, runs it through pkexec when pkexec is known, and
 * otherwise returns an Unavailable plan. SystemElevationRunner::run spawns whatever the plan names
 * and waits for at most m_wait. It maps pkexec's own exit codes to failures and passes every other
 * exit through as the result. windows_command_line stands apart and only builds one command line
 * string.
 */
#include "platform/elevation.hpp"

#include "platform/process.hpp"

namespace velnar::platform {

namespace {

// pkexec exits with 126 when the user dismisses the authorisation and with 127 when it cannot
// authorise or start the program.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecFailed = 127;

// Backslashes are special only before a double quote, so they are counted and written once the
// next character is known. For example, a"b becomes "a\"b", a\"b becomes "a\\\"b", and "a b\"
// becomes "a b\\" inside its quotes.
std::string quote_windows_argument(const std::string& arg) {
  // An empty argument must be quoted, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so the closing quote is read as a quote rather than as a
  // literal character.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

ElevationPlan plan_elevation(const ElevationInputs& inputs, const std::filesystem::path& program,
                             std::span<const std::string> args) {
  if (inputs.effective_uid == 0) {
    return {ElevationPlan::Kind::Direct, program, {args.begin(), args.end()}};
  }
  if (!inputs.pkexec) return {};
  // pkexec receives the program path as its first argument, followed by the caller's arguments.
  ElevationPlan plan{ElevationPlan::Kind::Pkexec, *inputs.pkexec, {program.string()}};
  plan.args.insert(plan.args.end(), args.begin(), args.end());
  return plan;
}

ElevationResult SystemElevationRunner::run(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
  const ElevationPlan plan = plan_elevation(m_inputs, program, args);
  if (plan.kind == ElevationPlan::Kind::Unavailable) {
    return std::unexpected(ElevationFailure{ElevationFailure::Kind::NoPkexec, 0});
  }
  SpawnRequest request;
  request.program = plan.program;
  request.args = plan.args;
  auto child = spawn(request);
  if (!child) {
    return std::unexpected(ElevationFailure{ElevationFailure::Kind::StartFailed,
                                            static_cast<std::uint32_t>(child.error().value())});
  }
  // A child still running when the wait ends is dropped with its Child: the reaper collects it.
  const auto status = child->wait_for(m_wait);
  if (!status || !*status) {
    return std::unexpected(ElevationFailure{ElevationFailure::Kind::TimedOut, 0});
  }
  const ExitStatus& ended = **status;
  // The codes 126 and 127 are read as pkexec's own only for a normal exit of a pkexec plan. A
  // direct start passes them through unchanged.
  if (plan.kind == ElevationPlan::Kind::Pkexec && ended.signal == 0) {
    if (ended.code == kPkexecDismissed) {
      return std::unexpected(ElevationFailure{ElevationFailure::Kind::Refused, 0});
    }
    if (ended.code == kPkexecFailed) {
      return std::unexpected(ElevationFailure{ElevationFailure::Kind::PkexecFailed, kPkexecFailed});
    }
  }
  return static_cast<std::uint32_t>(ended.shell_code());
}

std::string windows_command_line(std::span<const std::string> args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += quote_windows_argument(args[i]);
  }
  return line;
}

}  // namespace velnar::platform
