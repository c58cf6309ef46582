#include "components/php_extensions.hpp"

#include <algorithm>

#include "app/lib.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpcache = "opcache";

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::vector<std::string> default_php_extensions() {
  return {kDefaultPhpExtensions.begin(), kDefaultPhpExtensions.end()};
}

std::optional<std::string> php_extension_name(std::string_view file_name, platform::Target target) {
  std::string name;
  if (target == platform::Target::Windows) {
    const std::string lower = lower_unicode(file_name);
    constexpr std::string_view prefix = "php_";
    constexpr std::string_view suffix = ".dll";
    if (lower.size() <= prefix.size() + suffix.size() || !lower.starts_with(prefix) ||
        !lower.ends_with(suffix)) {
      return std::nullopt;
    }
    name = lower.substr(prefix.size(), lower.size() - prefix.size() - suffix.size());
  } else {
    constexpr std::string_view suffix = ".so";
    if (file_name.size() <= suffix.size() || !file_name.ends_with(suffix)) return std::nullopt;
    name = std::string(file_name.substr(0, file_name.size() - suffix.size()));
  }
  if (name == kOpcache) return std::nullopt;
  return name;
}

fs::path php_extension_file(const fs::path& php_dir, std::string_view name,
                            platform::Target target) {
  const std::string file = target == platform::Target::Windows ? "php_" + std::string(name) + ".dll"
                                                               : std::string(name) + ".so";
  return php_dir / "ext" / file;
}

std::vector<std::string> list_php_extensions(const fs::path& php_dir, platform::Target target) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(php_dir / "ext", ec);
  if (ec) return names;
  // The entry's type is not looked at: PHP's loader does not care either, and a stat per entry
  // would only cost time.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto name = php_extension_name(path_text(it->path().filename()), target)) {
      names.push_back(std::move(*name));
    }
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> enabled_php_extensions(const fs::path& php_dir,
                                                const PhpSettings& settings,
                                                platform::Target target) {
  const std::vector<std::string> available = list_php_extensions(php_dir, target);
  std::vector<std::string> enabled;
  for (std::string_view name : kDefaultPhpExtensions) {
    if (!contains(settings.disabled_extensions, name) && contains(available, name)) {
      enabled.emplace_back(name);
    }
  }
  for (const std::string& name : settings.extra_extensions) {
    if (contains(available, name)) enabled.push_back(name);
  }
  std::sort(enabled.begin(), enabled.end());
  enabled.erase(std::unique(enabled.begin(), enabled.end()), enabled.end());
  return enabled;
}

}  // namespace velnar
