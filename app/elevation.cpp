/*
 * Turns elevated runs into the program's errors. The requester is worked out from environment
 * variables and the real user id, and the inputs for the platform runner (effective user and
 * pkexec on PATH) are gathered. Each platform failure kind is mapped to an Elevation error whose
 * Turkish text may carry pkexec or system codes. run_elevated passes the runner's exit code
 * through and converts its failure with elevation_error for the build's target.
 */
#include "app/elevation.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>

#include "app/program_search.hpp"

namespace velnar {

namespace {

using Kind = platform::ElevationFailure::Kind;

// The three start failures (NoPkexec, PkexecFailed, StartFailed) share kNotStarted and add their
// detail in parentheses.
constexpr std::string_view kRefused = "yönetici izni verilmedi";
constexpr std::string_view kNotStarted = "yükseltilmiş işlem başlatılamadı";
constexpr std::string_view kNoHandle = "yükseltilmiş işlem tanıtıcısı alınamadı";
constexpr std::string_view kTimedOut = "yükseltilmiş işlem zamanında bitmedi";
constexpr std::string_view kExitUnreadable = "yükseltilmiş işlemin sonucu okunamadı";

std::optional<uid_t> uid_from(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  uid_t value = 0;
  // from_chars into an unsigned type refuses a sign, and it reports overflow as an error. A
  // trailing non-digit also fails, so "1000x" gives none.
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

uid_t elevation_requester(const EnvLookup& env, uid_t real_uid) {
  // For example, with real_uid 0, PKEXEC_UID unset and SUDO_UID "1000", the result is 1000. With
  // real_uid 1000, SUDO_UID is never consulted.
  if (const auto uid = uid_from(env("PKEXEC_UID"))) return *uid;
  if (real_uid != 0) return real_uid;
  if (const auto uid = uid_from(env("SUDO_UID"))) return *uid;
  return real_uid;
}

platform::ElevationInputs system_elevation_inputs() {
  return {::geteuid(), find_in_path("pkexec")};
}

AppError elevation_error(const platform::ElevationFailure& failure, platform::Target target) {
  switch (failure.kind) {
    case Kind::Refused:
      return AppError::elevation(std::string(kRefused));
    case Kind::NoPkexec:
      return AppError::elevation(fmt::format("{} (pkexec bulunamadı)", kNotStarted));
    case Kind::PkexecFailed:
      return AppError::elevation(
          fmt::format("{} (pkexec çıkış kodu {})", kNotStarted, failure.code));
    case Kind::StartFailed:
      // The code is prefixed with "Windows " only when the target is Windows.
      return AppError::elevation(fmt::format("{} ({}hata kodu {})", kNotStarted,
                                             target == platform::Target::Windows ? "Windows " : "",
                                             failure.code));
    case Kind::NoHandle:
      return AppError::elevation(std::string(kNoHandle));
    case Kind::TimedOut:
      return AppError::elevation(std::string(kTimedOut));
    case Kind::ExitUnreadable:
      return AppError::elevation(std::string(kExitUnreadable));
  }
  // Reached only for a kind value outside the listed enumerators.
  return AppError::elevation(std::string(kNotStarted));
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(AppError::io(ec, "/proc/self/exe"));
  return self;
}

Result<std::uint32_t> run_elevated(platform::ElevationRunner& runner,
                                   const std::filesystem::path& program,
                                   const std::vector<std::string>& args) {
  auto code = runner.run(program, args);
  // The failure is worded for the build's own target (the default argument).
  if (!code) return fail(elevation_error(code.error()));
  return *code;
}

}  // namespace velnar
