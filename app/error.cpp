/*
 * Gives AppError its wire code, its Turkish user message and its diagnostic text. Each of the
 * three is chosen by the variant's alternative index: code() and the variant names look it up in
 * parallel tables, and message() and diagnostic() visit the value with one lambda per alternative.
 * The Io factories build the user text from the system's description, with the path placed first
 * when one is given. serialize_app_error combines the code and the message into the object sent to
 * the interface.
 */
#include "app/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <nlohmann/json.hpp>

namespace velnar {

namespace {

// Both tables are indexed by the variant index, so entry k belongs to the k-th alternative of
// AppError::Variant. The assertion below ties this table's length to the alternative count.
constexpr std::array<std::string_view, 15> kWireCodes = {
    "db",           "io",             "not_found",  "invalid_input", "busy",
    "not_installed", "port_in_use",   "download",   "checksum",      "service_failed",
    "elevation",    "command_failed", "not_running", "internal",     "port_privileged",
};

constexpr std::array<std::string_view, 15> kVariantNames = {
    "Db",          "Io",           "NotFound",  "InvalidInput", "Busy",
    "NotInstalled", "PortInUse",   "Download",  "Checksum",     "ServiceFailed",
    "Elevation",   "CommandFailed", "NotRunning", "Internal",   "PortPrivileged",
};
static_assert(kWireCodes.size() == std::variant_size_v<AppError::Variant>);

// Merges the lambdas into one visitor. std::visit needs a lambda that accepts each alternative, or
// it does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Escapes only the quote and backslash characters. For example, a"b becomes "a\"b", and newlines
// pass through unchanged.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What the user can do comes with the need, so that the interface shows it whole: a port the
// settings choose can be one of 1024 or more, which needs no right; nginx's HTTPS port cannot be
// moved, so it needs the grant (or the program run as root), or the projects' HTTPS turned off.
std::string port_privileged_text(const err::PortPrivileged& e) {
  std::string text = fmt::format("port {} için yönetici izni gerekiyor", e.port);
  // The administrator prompt's failure, when there is one, follows after a colon.
  if (!e.reason.empty()) text += fmt::format(": {}", e.reason);
  // No HTTPS projects means the port comes from the settings, so the advice is to choose 1024 or
  // more.
  if (e.https_projects.empty()) {
    return text + ". Ayarlar ekranında 1024 veya üstü bir port seçin, izin gerekmez";
  }
  // The project names are joined with ", ", and the Turkish suffix is singular for exactly one
  // project, plural otherwise.
  return text + fmt::format(
                    ". HTTPS için bu izin (ya da root olarak çalışmak) gerekir; {} {} HTTPS'i "
                    "kapatırsanız Nginx izin olmadan çalışır",
                    fmt::join(e.https_projects, ", "),
                    e.https_projects.size() == 1 ? "projesinde" : "projelerinde");
}

}  // namespace

AppError AppError::io(std::error_code code, const std::filesystem::path& path) {
  std::string text = code.message();
  // For example, a denied /etc/hosts gives "/etc/hosts: " followed by the system's description. An
  // empty path leaves the description alone.
  if (!path.empty()) text = fmt::format("{}: {}", path.string(), text);
  return err::Io{{code, std::move(text)}};
}

AppError AppError::io(const std::filesystem::filesystem_error& e) { return io(e.code(), e.path1()); }

AppError AppError::io_errno(int errno_value, const std::filesystem::path& path) {
  // The errno value is read in the generic category, so its message is the standard errno
  // description.
  return io(std::error_code(errno_value, std::generic_category()), path);
}

// The error code is default-constructed (value 0), since no system error backs this text.
AppError AppError::io_text(std::string message) { return err::Io{{{}, std::move(message)}}; }

std::string_view AppError::code() const { return kWireCodes[m_value.index()]; }

std::string AppError::message() const {
  return std::visit(
      Overload{
          [](const err::Db& e) { return fmt::format("veritabanı hatası: {}", e.cause.message); },
          [](const err::Io& e) { return fmt::format("dosya sistemi hatası: {}", e.cause.message); },
          [](const err::NotFound& e) { return fmt::format("bulunamadı: {}", e.what); },
          [](const err::InvalidInput& e) { return fmt::format("geçersiz istek: {}", e.reason); },
          [](const err::Busy&) { return std::string("başka bir işlem sürüyor"); },
          [](const err::NotInstalled& e) { return fmt::format("{} kurulu değil", e.component); },
          [](const err::PortInUse& e) {
            return fmt::format("port {} kullanımda: {}", e.port, e.owner);
          },
          [](const err::Download& e) { return fmt::format("indirme başarısız: {}", e.reason); },
          [](const err::Checksum& e) {
            return fmt::format("sağlama toplamı uyuşmuyor: {} (beklenen {}, bulunan {})", e.file,
                               e.expected, e.actual);
          },
          [](const err::ServiceFailed& e) { return fmt::format("{}: {}", e.service, e.detail); },
          [](const err::Elevation& e) { return e.text; },
          [](const err::CommandFailed& e) {
            return fmt::format("{} (çıkış kodu {}): {}", e.command, e.code, e.output);
          },
          [](const err::NotRunning& e) { return fmt::format("{} çalışmıyor", e.service); },
          [](const err::Internal& e) { return fmt::format("iç hata: {}", e.text); },
          [](const err::PortPrivileged& e) { return port_privileged_text(e); },
      },
      m_value);
}

std::string AppError::diagnostic() const {
  const std::string_view name = kVariantNames[m_value.index()];
  // Tuple-like payloads come in parentheses, and struct-like ones start with a space and braces
  // written as {{ }} for fmt. For example, Db with code 5 and message x gives Db(code 5: "x"), and
  // Busy gives Busy alone.
  const std::string payload = std::visit(
      Overload{
          [](const err::Db& e) {
            return fmt::format("(code {}: {})", e.cause.code, quote_text(e.cause.message));
          },
          [](const err::Io& e) {
            return fmt::format("(os error {}: {})", e.cause.code.value(), quote_text(e.cause.message));
          },
          [](const err::NotFound& e) { return fmt::format("({})", quote_text(e.what)); },
          [](const err::InvalidInput& e) { return fmt::format("({})", quote_text(e.reason)); },
          [](const err::Busy&) { return std::string(); },
          [](const err::NotInstalled& e) { return fmt::format("({})", quote_text(e.component)); },
          [](const err::PortInUse& e) {
            return fmt::format(" {{ port: {}, owner: {} }}", e.port, quote_text(e.owner));
          },
          [](const err::Download& e) { return fmt::format("({})", quote_text(e.reason)); },
          [](const err::Checksum& e) {
            return fmt::format(" {{ file: {}, expected: {}, actual: {} }}", quote_text(e.file),
                               quote_text(e.expected), quote_text(e.actual));
          },
          [](const err::ServiceFailed& e) {
            return fmt::format(" {{ service: {}, detail: {} }}", quote_text(e.service),
                               quote_text(e.detail));
          },
          [](const err::Elevation& e) { return fmt::format("({})", quote_text(e.text)); },
          [](const err::CommandFailed& e) {
            return fmt::format(" {{ command: {}, code: {}, output: {} }}", quote_text(e.command),
                               e.code, quote_text(e.output));
          },
          [](const err::NotRunning& e) { return fmt::format("({})", quote_text(e.service)); },
          [](const err::Internal& e) { return fmt::format("({})", quote_text(e.text)); },
          [](const err::PortPrivileged& e) {
            std::vector<std::string> projects;
            for (const std::string& name : e.https_projects)
              projects.push_back(quote_text(name));
            // Each project name is quoted separately before joining, for example https_projects:
            // ["a", "b"].
            return fmt::format(" {{ port: {}, reason: {}, https_projects: [{}] }}", e.port,
                               quote_text(e.reason), fmt::join(projects, ", "));
          },
      },
      m_value);
  return fmt::format("{}{}", name, payload);
}

const DbCause* AppError::db_cause() const {
  const auto* e = get<err::Db>();
  // The pointer refers into this AppError and stays valid only while it lives. It is null for any
  // kind other than Db.
  return e ? &e->cause : nullptr;
}

const IoCause* AppError::io_cause() const {
  const auto* e = get<err::Io>();
  return e ? &e->cause : nullptr;
}

nlohmann::ordered_json serialize_app_error(const AppError& error) {
  // ordered_json keeps insertion order, so "code" comes before "detail" on the wire.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(error.code());
  out["detail"] = error.message();
  return out;
}

}  // namespace velnar
