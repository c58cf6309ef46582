/*
 * Finds the extensions in a runtime's ext folder by file name, keeps one file per extension name,
 * and works out which of them a php.ini loads. Each folder entry goes through php_extension_name
 * to be named or dropped; list_php_extension_files then sorts the results and drops repeated
 * names, and enabled_extension_names combines the listed names with the user's settings.
 * modules_before_choice adds, on Linux only, the shared modules loaded ahead of the chosen ones.
 * The target is passed through every call, so the file-name and case rules follow it.
 */
#include "components/php_extensions.hpp"

#include <algorithm>

#include "app/path_text.hpp"
#include "app/text.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// php_extension_name answers none for this name, so it never reaches any list or the enabling
// rule.
constexpr std::string_view kOpcache = "opcache";

// A linear scan, so it works on unsorted lists such as settings.extra_extensions.
bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Debian builds mysqlnd and PDO as shared modules whose symbols the drivers need at load time;
// on Windows both are built in.
struct Prerequisite {
  std::string_view module;
  // A plain function pointer: the capture-free lambdas below convert to it, which keeps the table
  // constexpr.
  bool (*needed_by)(std::string_view extension);
};
// mysqlnd is needed only by mysqli or pdo_mysql; pdo is needed by any name starting "pdo_", so
// pdo_sqlite needs it but "pdo" itself does not.
constexpr std::array<Prerequisite, 2> kPrerequisites = {{
    {"mysqlnd", [](std::string_view e) { return e == "mysqli" || e == "pdo_mysql"; }},
    {"pdo", [](std::string_view e) { return e.starts_with("pdo_"); }},
}};

// What the Windows builds have compiled in and Debian ships as shared modules: loaded whenever the
// runtime has them, so PHP from the distribution offers what the Windows PHP does (xml first, as
// Debian's own ini files order them).
constexpr std::array<std::string_view, 8> kBuiltInOnWindows = {
    "xml", "ctype", "dom", "iconv", "simplexml", "tokenizer", "xmlreader", "xmlwriter"};

// with_chosen also keeps a prerequisite the user enabled directly. With available {mysqlnd, pdo,
// xml}, enabled {pdo} and no driver enabled: true gives {pdo, xml}, false gives {xml}, and mysqlnd
// is left out of both.
std::vector<std::string> modules_before_choice(const std::vector<std::string>& available,
                                               const std::vector<std::string>& enabled,
                                               platform::Target target, bool with_chosen) {
  std::vector<std::string> out;
  // Windows gets nothing, because both prerequisites and every entry of kBuiltInOnWindows are
  // built in there.
  if (target != platform::Target::Linux) return out;
  for (const Prerequisite& p : kPrerequisites) {
    const bool needed = contains(available, p.module) &&
                        std::any_of(enabled.begin(), enabled.end(),
                                    [&](const std::string& e) { return p.needed_by(e); });
    // Each table entry is checked once, so a module appears at most once, prerequisites before the
    // built-in set.
    if (needed || (with_chosen && contains(enabled, p.module))) out.emplace_back(p.module);
  }
  for (const std::string_view module : kBuiltInOnWindows) {
    if (contains(available, module)) out.emplace_back(module);
  }
  return out;
}

// "curl" gives "php_curl.dll" on Windows and "curl.so" elsewhere.
std::string usual_file_name(std::string_view name, platform::Target target) {
  return target == platform::Target::Windows ? "php_" + std::string(name) + ".dll"
                                             : std::string(name) + ".so";
}

}  // namespace

std::vector<std::string> default_php_extensions() {
  return {kDefaultPhpExtensions.begin(), kDefaultPhpExtensions.end()};
}

std::optional<std::string> php_extension_name(std::string_view file_name, platform::Target target) {
  // Windows names are lowered with Unicode rules, others with ASCII only; the name returned comes
  // from this lowered text.
  const std::string lower =
      target == platform::Target::Windows ? lower_unicode(file_name) : lower_ascii(file_name);
  constexpr std::string_view prefix = "php_";
  const std::string_view suffix = target == platform::Target::Windows ? ".dll" : ".so";
  // On Linux "PHP_CURL.SO" lowers to "php_curl.so", keeps its suffix, and loses the "php_" prefix,
  // giving "curl". On Windows "curl.dll" has no prefix and gives none.
  if (!lower.ends_with(suffix)) return std::nullopt;
  std::string_view name(lower);
  name.remove_suffix(suffix.size());
  if (name.starts_with(prefix)) {
    name.remove_prefix(prefix.size());
  } else if (target == platform::Target::Windows) {
    return std::nullopt;
  }
  // An entry that is nothing but the prefix and suffix ("php_.dll", ".so") leaves an empty name
  // and is not an extension.
  if (name.empty() || name == kOpcache) return std::nullopt;
  return std::string(name);
}

fs::path php_extension_file(const fs::path& php_dir, std::string_view name,
                            platform::Target target) {
  return php_dir / "ext" / usual_file_name(name, target);
}

// The name is lowered but the file keeps its spelling. On Linux, "CURL.so" named curl differs from
// "curl.so", so the file name "CURL.so" itself is returned.
std::string php_extension_load_name(const PhpExtensionFile& extension, platform::Target target) {
  if (target == platform::Target::Windows ||
      extension.file == usual_file_name(extension.name, target)) {
    return extension.name;
  }
  return extension.file;
}

std::vector<PhpExtensionFile> list_php_extension_files(const fs::path& php_dir,
                                                       platform::Target target) {
  std::vector<PhpExtensionFile> found;
  std::error_code ec;
  // The error_code overload is used, so an ext folder that is missing or unreadable gives an empty
  // list and throws nothing.
  fs::directory_iterator it(php_dir / "ext", ec);
  if (ec) return found;
  // The entry's type is not looked at: PHP's loader does not care either, and a stat per entry
  // would only cost time.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failed increment ends the scan; the entries found before it are kept.
    if (ec) break;
    std::string file = path_text(it->path().filename());
    if (auto name = php_extension_name(file, target)) {
      found.push_back({std::move(*name), std::move(file)});
    }
  }
  // By name; for one name the usual spelling first, then the others by bytes.
  std::sort(found.begin(), found.end(), [&](const PhpExtensionFile& a, const PhpExtensionFile& b) {
    if (a.name != b.name) return a.name < b.name;
    const bool a_usual = a.file == usual_file_name(a.name, target);
    const bool b_usual = b.file == usual_file_name(b.name, target);
    if (a_usual != b_usual) return a_usual;
    return a.file < b.file;
  });
  // Entries are equal by name alone here, so one file survives per extension.
  found.erase(std::unique(found.begin(), found.end(),
                          [](const auto& a, const auto& b) { return a.name == b.name; }),
              found.end());
  return found;
}

std::vector<std::string> list_php_extensions(const fs::path& php_dir, platform::Target target) {
  std::vector<std::string> names;
  for (PhpExtensionFile& extension : list_php_extension_files(php_dir, target)) {
    names.push_back(std::move(extension.name));
  }
  return names;
}

std::vector<std::string> php_extensions_loaded_first(const std::vector<std::string>& available,
                                                     const std::vector<std::string>& enabled,
                                                     platform::Target target) {
  return modules_before_choice(available, enabled, target, true);
}

std::vector<std::string> always_loaded_php_extensions(const std::vector<std::string>& available,
                                                      const std::vector<std::string>& enabled,
                                                      platform::Target target) {
  return modules_before_choice(available, enabled, target, false);
}

std::vector<std::string> enabled_extension_names(const std::vector<std::string>& available,
                                                 const PhpSettings& settings) {
  std::vector<std::string> enabled;
  for (std::string_view name : kDefaultPhpExtensions) {
    // A default is kept only when it is neither disabled nor missing from the runtime.
    if (!contains(settings.disabled_extensions, name) && contains(available, name)) {
      enabled.emplace_back(name);
    }
  }
  // Extras ignore disabled_extensions: with gd disabled and also listed as extra, gd is still
  // enabled if available.
  for (const std::string& name : settings.extra_extensions) {
    if (contains(available, name)) enabled.push_back(name);
  }
  // Sorting is needed before std::unique, because extras are appended unordered after the
  // defaults; it also removes an extra that repeats a default or itself.
  std::sort(enabled.begin(), enabled.end());
  enabled.erase(std::unique(enabled.begin(), enabled.end()), enabled.end());
  return enabled;
}

std::vector<std::string> enabled_php_extensions(const fs::path& php_dir,
                                                const PhpSettings& settings,
                                                platform::Target target) {
  return enabled_extension_names(list_php_extensions(php_dir, target), settings);
}

}  // namespace velnar
