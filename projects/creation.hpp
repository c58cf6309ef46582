#pragma once
// Creating a project from a template: a blank page, a Laravel skeleton through Composer, or a
// WordPress release fetched from the WordPress project's servers and installed with WP-CLI. The
// work reports every step as a line of task output; a failure while the files and the database
// are being made is undone as far as this run made them. Then the project is registered and the
// hosts block and the server configuration are brought up to date.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/state.hpp"
#include "projects/project_registry.hpp"
#include "tools/runner.hpp"

namespace velnar {

enum class ProjectTemplate : std::uint8_t { Blank, Wordpress, Laravel };
template <>
struct EnumTexts<ProjectTemplate> {
  static constexpr EnumText<ProjectTemplate> values[] = {{"blank", ProjectTemplate::Blank},
                                                         {"wordpress", ProjectTemplate::Wordpress},
                                                         {"laravel", ProjectTemplate::Laravel}};
};
// The text, or a one-key object naming the text with null as its value ({"blank": null}).
template <>
struct JsonArg<ProjectTemplate> {
  static ArgResult<ProjectTemplate> read(const nlohmann::json& value);
};

// What create_project is sent; an array of the six values in this order reads the same.
struct CreateRequest {
  std::string name;
  ProjectTemplate project_template = ProjectTemplate::Blank;
  bool https = false;
  std::optional<std::filesystem::path> parent;  // none: home/www
  std::optional<std::string> php_version;       // none: follows the active PHP
  std::optional<std::string> locale;            // WordPress only; none: tr_TR
};
template <>
struct JsonArg<CreateRequest> {
  static ArgResult<CreateRequest> read(const nlohmann::json& value);
};

// Every "-" becomes "_"; cut after 64 characters.
std::string database_name_for_project(std::string_view name);

// The blank template's index.php for a project name.
std::string blank_page_text(std::string_view name);

// The .env text with `key` set: the first line that, past leading white space, "#" characters and
// white space again, begins with "{key}=" becomes "{key}={value}" (a commented setting comes
// alive); without one the line is added at the end. Line ends come out as single line feeds.
std::string set_env_value(std::string_view text, std::string_view key, std::string_view value);

// The offer chosen from a version-check answer.
struct WordPressOffer {
  std::string version;
  std::string locale;
  std::string download;
};
// The first offer in the language whose download ends in ".zip", else the first en_US one.
std::optional<WordPressOffer> pick_wordpress_offer(const nlohmann::json& answer,
                                                   std::string_view locale);

// A published SHA-1 answer trimmed and lower-cased, when it is then 40 hex characters.
std::optional<std::string> read_sha1_answer(std::string_view body);

// 1 to 16 ASCII letters, digits or "_".
bool valid_locale(std::string_view locale);

// The 57 characters a generated password is made of: no I, O, l, 0 or 1 to misread.
inline constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kPasswordLength = 16;
// Each byte picks the character at its value modulo 57.
std::string password_from_bytes(std::span<const unsigned char, kPasswordLength> bytes);
// A password from the operating system's random generator; Internal when it has none to give.
[[nodiscard]] Result<std::string> random_password();

// The whole creation, its lines given to `sink`.
[[nodiscard]] Result<ProjectCreated> create_project_blocking(AppState& state, const LineSink& sink,
                                                             const CreateRequest& request);

}  // namespace velnar
