/*
 * Inspects a folder chosen as a project and reports what it holds, ready for JSON. inspect_folder
 * calls inspect_project_folder, which refuses anything but a directory, detects the kind from
 * marker files, picks the web root from that kind, and derives a suggested name from the path's
 * last component. It also records whether the path text is all ASCII. serialize_folder_inspection
 * then writes these fields as an ordered object under fixed keys. The helpers hold no shared
 * state, so they can be called in any order.
 */
#include "projects/folder_inspection.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// A suggested name equal to one of these gets the "proje-" prefix in suggest_project_name.
constexpr std::array<std::string_view, 4> kReservedNames = {"www", "velnar", "localhost",
                                                            "phpmyadmin"};
// Suggested names are cut to this many characters before trailing hyphens are trimmed.
constexpr std::size_t kMaxSuggestedName = 63;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The code points of well-formed UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte alone. Example: "ç" is C3 A7; C3 is below E0,
    // so the length is 2 and cp = (0x03 << 6) | 0x27 = 0xE7.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
    // The i + k bound stops a sequence cut short at the end of the text from reading past it.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

// The ASCII letter a character becomes in a name, or 0 when it is a separator.
char name_letter(char32_t c) {
  switch (c) {
    case U'ç':
    case U'Ç':
      return 'c';
    case U'ğ':
    case U'Ğ':
      return 'g';
    case U'ı':
    case U'İ':
    case U'I':
    case U'i':
      return 'i';
    case U'ö':
    case U'Ö':
      return 'o';
    case U'ş':
    case U'Ş':
      return 's';
    case U'ü':
    case U'Ü':
      return 'u';
    default:
      break;
  }
  // Upper-case ASCII is lowered, so "Blog" and "blog" give the same name; every other code point
  // counts as a separator.
  if (c >= U'A' && c <= U'Z') return static_cast<char>(c - U'A' + 'a');
  if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) return static_cast<char>(c);
  return 0;
}

void trim_hyphens_end(std::string& text) {
  while (text.ends_with('-'))
    text.pop_back();
}

}  // namespace

bool exists_as_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A failed status query counts as no file, and so does a directory.
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool is_reserved_project_name(std::string_view name) {
  return std::ranges::find(kReservedNames, name) != kReservedNames.end();
}

// Checks run in order: wp-config.php alone means WordPress. Otherwise wp-load.php beside a
// wp-includes folder does. Then an artisan file with a readable UTF-8 composer.json mentioning
// laravel/framework means Laravel. Anything else is plain PHP.
ProjectKind detect_project_kind(const fs::path& folder) {
  if (exists_as_file(folder / "wp-config.php")) return ProjectKind::Wordpress;
  if (exists_as_file(folder / "wp-load.php") && is_folder(folder / "wp-includes")) {
    return ProjectKind::Wordpress;
  }
  if (exists_as_file(folder / "artisan")) {
    const auto composer = read_text_file(folder / "composer.json");
    if (composer && is_valid_utf8(*composer) &&
        composer->find("laravel/framework") != std::string::npos) {
      return ProjectKind::Laravel;
    }
  }
  return ProjectKind::Php;
}

fs::path detect_web_root(const fs::path& folder, ProjectKind kind) {
  switch (kind) {
    case ProjectKind::Laravel:
      return folder / "public";
    case ProjectKind::Wordpress:
      return folder;
    case ProjectKind::Php:
      break;
  }
  // For plain PHP, a public/index.php makes public the web root; otherwise the folder itself
  // serves.
  if (exists_as_file(folder / "public" / "index.php")) return folder / "public";
  return folder;
}

// Each run of separators becomes one "-", and separators before the first letter are dropped.
// Example: "Müşteri Sitesi" gives m, u, s, t, e, r, i, one "-" for the space, then s, i, t, e, s,
// i: "musteri-sitesi".
std::string suggest_project_name(std::string_view folder_name) {
  std::string out;
  for (const char32_t c : code_points(utf8_lossy(folder_name))) {
    if (const char letter = name_letter(c)) {
      out.push_back(letter);
    } else if (!out.empty() && !out.ends_with('-')) {
      out.push_back('-');
    }
  }
  trim_hyphens_end(out);  // none leads: a "-" is never put first
  if (out.size() > kMaxSuggestedName) out.resize(kMaxSuggestedName);
  trim_hyphens_end(out);
  // "www" becomes "proje-www"; an empty result becomes "proje-", trimmed to "proje".
  if (out.empty() || is_reserved_project_name(out)) {
    out = "proje-" + out;
    trim_hyphens_end(out);
  }
  return out;
}

// The last component that is neither empty nor "." wins. Example: "/srv/blog/" ends in an empty
// part, so "blog" is kept; a path ending in ".." gives empty text.
std::string folder_name_text(const fs::path& folder) {
  std::string last;
  for (const fs::path& part : folder.relative_path()) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last == "..") return {};
  return utf8_lossy(last);
}

Result<FolderInspection> inspect_project_folder(const fs::path& path) {
  if (!is_folder(path)) return fail(AppError::not_found(path_text(path)));
  FolderInspection out;
  out.root = path;
  out.kind = detect_project_kind(path);
  out.web_root = detect_web_root(path, out.kind);
  out.suggested_name = suggest_project_name(folder_name_text(path));
  const std::string text = path_text(path);
  // Tested on the bytes of path_text, so any multi-byte UTF-8 character makes this false.
  out.ascii_path =
      std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return out;
}

nlohmann::ordered_json serialize_folder_inspection(const FolderInspection& inspection) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["root"] = path_text(inspection.root);
  out["kind"] = std::string(enum_text(inspection.kind));
  out["webRoot"] = path_text(inspection.web_root);
  out["suggestedName"] = inspection.suggested_name;
  out["asciiPath"] = inspection.ascii_path;
  return out;
}

Result<nlohmann::ordered_json> inspect_folder(const std::string& path) {
  return serialize_folder_inspection(TRY(inspect_project_folder(path)));
}

}  // namespace velnar
