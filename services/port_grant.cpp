#include "services/port_grant.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "app/elevation.hpp"
#include "app/version.hpp"
#include "platform/beneath.hpp"
#include "platform/file_caps.hpp"
#include "platform/target.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

bool plain_absolute(const fs::path& path) {
  if (!path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

bool is_port_grant_call(std::span<const std::string> args) {
  return args.size() >= 2 && args[1] == kPortGrantOption;
}

std::expected<platform::UniqueFd, std::string> open_grant_target(const fs::path& home,
                                                                 const fs::path& binary,
                                                                 uid_t requester) {
  using Refusal = std::unexpected<std::string>;
  if (!plain_absolute(home) || !plain_absolute(binary)) return Refusal("not an absolute path");
  const fs::path relative = binary.lexically_relative(home.lexically_normal());
  const std::vector<fs::path> parts(relative.begin(), relative.end());
  const std::string program = platform::exe_name("nginx");
  if (parts.size() != 4 || parts[0] != "bin" || parts[1] != "nginx" || parts[3] != program ||
      !parse_version(parts[2].string())) {
    return Refusal(fmt::format("not {}/bin/nginx/<version>/{}", home.string(), program));
  }
  const auto home_fd = platform::open_dir(home);
  if (!home_fd) return Refusal(fmt::format("home: {}", home_fd.error().message()));
  // From the home folder down nothing is a link: the file is where the path says.
  auto file = platform::open_file_beneath(*home_fd, relative);
  if (!file) return Refusal(fmt::format("open: {}", file.error().message()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return Refusal("stat failed");
  if (!S_ISREG(st.st_mode)) return Refusal("not a regular file");
  if (st.st_uid != requester) return Refusal("owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refusal("writable by group or others");
  return std::move(*file);
}

int run_port_grant_helper(std::span<const std::string> args) {
  if (args.size() != 4) return kGrantBadRequest;
  const fs::path home(args[2]);
  const fs::path binary(args[3]);
  if (!home.is_absolute() || !binary.is_absolute()) return kGrantBadRequest;
  const auto file = open_grant_target(home, binary, elevation_requester(process_env, ::getuid()));
  if (!file) return kGrantRefused;
  return platform::grant_bind_capability(*file) ? kGrantDone : kGrantFailed;
}

std::optional<std::uint16_t> port_missing_grant(const fs::path& binary,
                                                std::span<const std::uint16_t> ports) {
  if (::geteuid() == 0) return std::nullopt;
  for (const std::uint16_t port : ports) {
    if (!port_needs_privilege(port)) continue;
    if (platform::has_bind_capability(binary)) return std::nullopt;
    return port;
  }
  return std::nullopt;
}

Status request_bind_grant(platform::ElevationRunner& runner, const Result<fs::path>& executable,
                          const fs::path& home, const fs::path& binary, std::uint16_t port) {
  if (!executable) return fail(executable.error());
  const std::uint32_t code = TRY(run_elevated(
      runner, *executable, {std::string(kPortGrantOption), home.string(), binary.string()}));
  if (code != kGrantDone) {
    return fail(AppError::elevation(
        fmt::format("port {} için izin verilemedi (yardımcı çıkış kodu {})", port, code)));
  }
  return ok();
}

}  // namespace velnar
