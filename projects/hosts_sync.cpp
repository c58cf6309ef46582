/*
 * Carries out a hosts synchronisation in two roles. In the program, sync_hosts_with checks the
 * names and rebuilds the text from the current file. Only when that text differs does it write the
 * file itself, or write a request file and start this executable elevated, then read the file
 * back. In the helper role, run_hosts_helper reads the request with the caller's file rights,
 * checks it again and rewrites the hosts file. When its rights were lent, it ignores
 * VELNAR_HOSTS_FILE. Both roles rebuild with rebuild_hosts_text, so the program's read-back
 * expects the helper's exact result.
 */
#include "projects/hosts_sync.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/elevation.hpp"
#include "app/json_reader.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "platform/caller_files.hpp"
#include "platform/fd.hpp"
#include "platform/json.hpp"
#include "projects/hosts.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A request names a few hundred host names at most: anything longer is no request of ours.
constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;

// The request file's text: the names as a compact JSON array, in the caller's order. Only valid
// host names get here, and they need no escaping.
std::string request_text(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    text += names[i];
    text += '"';
  }
  return text += ']';
}

// Runs the helper and checks what it left.
Result<bool> write_through_helper(const std::vector<std::string>& names, const fs::path& app_data,
                                  const HostsSyncTarget& target, platform::ElevationRunner& runner,
                                  const Result<fs::path>& executable) {
  const fs::path request = app_data / kHostsRequestName;
  TRY(write_if_changed(request, request_text(names), WriteSpec{.backup_suffix = ""}));
  if (!executable) return fail(executable.error());
  // The option and the request's path become args[1] and args[2], where is_hosts_helper_call and
  // run_hosts_helper look for them.
  const std::uint32_t code =
      TRY(run_elevated(runner, *executable, {std::string(kHostsHelperOption), request.string()}));
  std::error_code ignored;
  fs::remove(request, ignored);
  if (code != 0) {
    return fail(AppError::elevation(
        fmt::format("hosts dosyası yazılamadı (yardımcı çıkış kodu {})", code)));
  }
  // Exit code 0 is not trusted alone: rebuilding the read-back text with the same names must
  // change nothing. An unreadable file counts as empty text, which always rebuilds to something
  // non-empty, so this check fails.
  const std::string after = read_hosts_text(target.hosts).value_or(std::string());
  if (rebuild_hosts_text(after, names) != after) {
    return fail(AppError::elevation(
        "hosts dosyası güncellenmedi; bir güvenlik yazılımı engelliyor olabilir"));
  }
  return true;
}

// The names of a request: a JSON array of strings, white space around it allowed.
std::optional<std::vector<std::string>> request_names(std::string_view text) {
  const auto document = platform::parse_json(text);
  if (!document) return std::nullopt;
  auto names = JsonArg<std::vector<std::string>>::read(*document->value);
  if (!names) return std::nullopt;
  return std::move(*names);
}

}  // namespace

Result<bool> sync_hosts_with(const std::vector<std::string>& names, const fs::path& app_data,
                             const HostsSyncTarget& target, platform::ElevationRunner& runner,
                             const Result<fs::path>& executable) {
  // Every name is checked before the file is read or the lock taken. One invalid name fails the
  // call, so rebuild_hosts_text never quietly drops a project's domain here.
  for (const std::string& name : names) {
    if (!is_test_domain(name)) {
      return fail(AppError::invalid_input(fmt::format("geçersiz alan adı: {}", name)));
    }
  }
  // A function-local static, so every call in the process shares this mutex; it covers the read,
  // the compare, the write and the single request file.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);

  const std::string current = TRY(read_hosts_text(target.hosts));
  const std::string wanted = rebuild_hosts_text(current, names);
  if (wanted == current) return false;
  if (target.direct) {
    TRY(write_hosts_file(target.hosts, current, wanted));
    return true;
  }
  return write_through_helper(names, app_data, target, runner, executable);
}

Result<bool> sync_hosts_file(const std::vector<std::string>& names, const fs::path& app_data) {
  // direct depends only on the variable being present, as hosts_file_path uses it even when it is
  // empty.
  const HostsSyncTarget target{hosts_file_path(), process_env(kHostsFileVariable).has_value()};
  platform::SystemElevationRunner runner(system_elevation_inputs());
  return sync_hosts_with(names, app_data, target, runner, current_executable());
}

bool is_hosts_helper_call(std::span<const std::string> args) {
  return args.size() >= 2 && args[1] == kHostsHelperOption;
}

bool helper_runs_elevated(const EnvLookup& env, uid_t real_uid, uid_t effective_uid) {
  return env("PKEXEC_UID").has_value() || env("SUDO_UID").has_value() || real_uid != effective_uid;
}

fs::path helper_hosts_path(const EnvLookup& env, uid_t real_uid, uid_t effective_uid) {
  if (!helper_runs_elevated(env, real_uid, effective_uid)) return hosts_file_path(env);
  // This lookup hides only VELNAR_HOSTS_FILE from hosts_file_path and passes every other variable
  // through.
  return hosts_file_path([&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == kHostsFileVariable) return std::nullopt;
    return env(name);
  });
}

std::optional<std::string> read_hosts_request(const fs::path& path, uid_t caller) {
  const auto account = platform::account_of(caller);
  if (!account) return std::nullopt;
  std::optional<std::string> text;
  // read is false when the caller's rights could not be taken; text stays empty when the file
  // fails read_regular_file's checks.
  const auto read = platform::with_file_rights_of(*account, [&] {
    if (auto bytes = platform::read_regular_file(path, kMaxRequestBytes)) text = std::move(*bytes);
  });
  if (!read) return std::nullopt;
  return text;
}

int run_hosts_helper(std::span<const std::string> args) {
  if (args.size() < 3) return HelperNoRequest;
  auto request = read_hosts_request(args[2], elevation_requester(process_env, ::getuid()));
  if (!request || !is_valid_utf8(*request)) return HelperNoRequest;
  // The JSON reader would skip a byte-order mark silently; the request file never has one.
  if (request->starts_with(kByteOrderMark)) return HelperBadRequest;
  const auto names = request_names(*request);
  if (!names) return HelperBadRequest;
  for (const std::string& name : *names) {
    if (!is_test_domain(name)) return HelperBadName;
  }

  const fs::path hosts = helper_hosts_path(process_env, ::getuid(), ::geteuid());
  const auto current = read_hosts_text(hosts);
  if (!current) return HelperWriteFailed;
  const std::string wanted = rebuild_hosts_text(*current, *names);
  if (wanted == *current) return HelperDone;
  return write_hosts_file(hosts, *current, wanted) ? HelperDone : HelperWriteFailed;
}

}  // namespace velnar
