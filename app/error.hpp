#pragma once
// The one error type of the system. Every fallible operation returns Result<T>; errors become the
// wire object {code, detail} in one place (the dispatcher, through serialize_app_error).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/fatal.hpp"
#include "platform/sys_result.hpp"

namespace velnar {

// The database library's error, kept as the cause of a Db error.
struct DbCause {
  int code = 0;  // SQLite (extended) result code
  std::string message;
};

// An operating-system input/output error, kept as the cause of an Io error. `message` is the text
// shown to the user: the system's description, preceded by the path when one is known.
struct IoCause {
  std::error_code code;
  std::string message;
};

namespace err {
struct Db { DbCause cause; };
struct Io { IoCause cause; };
struct NotFound { std::string what; };
struct InvalidInput { std::string reason; };
struct Busy {};
struct NotInstalled { std::string component; };
struct PortInUse { std::uint16_t port = 0; std::string owner; };
struct Download { std::string reason; };
struct Checksum { std::string file, expected, actual; };
struct ServiceFailed { std::string service, detail; };
struct Elevation { std::string text; };
struct CommandFailed { std::string command; std::int32_t code = 0; std::string output; };
struct NotRunning { std::string service; };
struct Internal { std::string text; };
// A port below 1024 that an ordinary user may not bind on Linux: nobody else holds it. `reason`,
// when not empty, says why the right to bind it could not be had (the administrator prompt's
// failure). `https_projects` names the projects served over HTTPS when the port is nginx's HTTPS
// port, which no setting moves: turning their HTTPS off is the way out then. Empty for a port the
// settings choose, where one of 1024 or more is.
struct PortPrivileged {
  std::uint16_t port = 0;
  std::string reason;
  std::vector<std::string> https_projects;
};
}  // namespace err

class AppError {
 public:
  // The order is the variant number and indexes the wire code table.
  using Variant = std::variant<err::Db, err::Io, err::NotFound, err::InvalidInput, err::Busy,
                               err::NotInstalled, err::PortInUse, err::Download, err::Checksum,
                               err::ServiceFailed, err::Elevation, err::CommandFailed,
                               err::NotRunning, err::Internal, err::PortPrivileged>;
  enum class Kind : std::uint8_t {
    Db, Io, NotFound, InvalidInput, Busy, NotInstalled, PortInUse, Download, Checksum,
    ServiceFailed, Elevation, CommandFailed, NotRunning, Internal, PortPrivileged,
  };

  AppError(Variant value) : m_value(std::move(value)) {}  // NOLINT: implicit on purpose
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AppError> &&
             std::is_constructible_v<Variant, T>)
  AppError(T&& variant_value) : m_value(std::forward<T>(variant_value)) {}  // NOLINT

  static AppError db(int code, std::string message) { return err::Db{{code, std::move(message)}}; }
  // From an OS error; the path, when given, leads the message so the user sees which file failed.
  static AppError io(std::error_code code, const std::filesystem::path& path = {});
  static AppError io(const std::filesystem::filesystem_error& e);
  static AppError io_errno(int errno_value, const std::filesystem::path& path = {});
  // An Io error that carries a text of its own (no underlying system error number).
  static AppError io_text(std::string message);
  static AppError not_found(std::string what) { return err::NotFound{std::move(what)}; }
  static AppError invalid_input(std::string reason) { return err::InvalidInput{std::move(reason)}; }
  static AppError busy() { return err::Busy{}; }
  static AppError not_installed(std::string c) { return err::NotInstalled{std::move(c)}; }
  static AppError port_in_use(std::uint16_t port, std::string owner) {
    return err::PortInUse{port, std::move(owner)};
  }
  static AppError download(std::string reason) { return err::Download{std::move(reason)}; }
  static AppError checksum(std::string file, std::string expected, std::string actual) {
    return err::Checksum{std::move(file), std::move(expected), std::move(actual)};
  }
  static AppError service_failed(std::string service, std::string detail) {
    return err::ServiceFailed{std::move(service), std::move(detail)};
  }
  static AppError elevation(std::string text) { return err::Elevation{std::move(text)}; }
  static AppError command_failed(std::string command, std::int32_t code, std::string output) {
    return err::CommandFailed{std::move(command), code, std::move(output)};
  }
  static AppError not_running(std::string s) { return err::NotRunning{std::move(s)}; }
  static AppError internal(std::string text) { return err::Internal{std::move(text)}; }
  static AppError port_privileged(std::uint16_t port, std::string reason = {}) {
    return err::PortPrivileged{port, std::move(reason), {}};
  }
  // The HTTPS port of these projects (at least one).
  static AppError https_port_privileged(std::uint16_t port, std::string reason,
                                        std::vector<std::string> projects) {
    return err::PortPrivileged{port, std::move(reason), std::move(projects)};
  }

  Kind kind() const { return static_cast<Kind>(m_value.index()); }
  const Variant& value() const { return m_value; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&m_value);
  }

  // The language-independent code sent to the interface ("db", "io", "not_found", ...).
  std::string_view code() const;
  // The Turkish message shown to the user, placeholders filled.
  std::string message() const;
  // Names the variant and its payload; for logs and test failures, never shown to the user.
  std::string diagnostic() const;
  // The underlying database or system error (Db and Io only).
  const DbCause* db_cause() const;
  const IoCause* io_cause() const;

  friend bool operator==(const AppError& a, const AppError& b) {
    return a.code() == b.code() && a.message() == b.message();
  }

 private:
  Variant m_value;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = Result<void>;

[[nodiscard]] inline Status ok() { return {}; }
inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

// A platform call's outcome as a Result: the system's error becomes an Io error naming `path`.
template <class T>
Result<T> io_result(platform::SysResult<T> result, const std::filesystem::path& path = {}) {
  if (!result) return fail(AppError::io(result.error(), path));
  if constexpr (std::is_void_v<T>) {
    return ok();
  } else {
    return std::move(*result);
  }
}

// {"code": ..., "detail": ...}, code first.
nlohmann::ordered_json serialize_app_error(const AppError& error);

// Ends the process with a message on standard error. For states the program cannot continue from.
using platform::fatal;

}  // namespace velnar

// Propagates an error: evaluates to the value of a Result, or returns its error from the enclosing
// function. Works for Result<void> too (then the expression has type void).
#define VELNAR_TRY_CAT2(a, b) a##b
#define VELNAR_TRY_CAT(a, b) VELNAR_TRY_CAT2(a, b)
#define TRY(...) VELNAR_TRY_IMPL(VELNAR_TRY_CAT(velnar_try_, __COUNTER__), __VA_ARGS__)
#define VELNAR_TRY_IMPL(tmp, ...)                                       \
  __extension__({                                                       \
    auto&& tmp = (__VA_ARGS__);                                         \
    if (!tmp) return ::std::unexpected<::velnar::AppError>(std::move(tmp).error()); \
    std::move(tmp).value();                                             \
  })
