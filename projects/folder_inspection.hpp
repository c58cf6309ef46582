#pragma once
// What a folder holds before it is registered: its project kind, the folder the web server should
// serve, a project name made from the folder's name and whether its path is plain ASCII. Reads
// the disk only.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/projects.hpp"

namespace velnar {

struct FolderInspection {
  std::filesystem::path root;  // as given, unnormalised
  ProjectKind kind = ProjectKind::Php;
  std::filesystem::path web_root;
  std::string suggested_name;
  bool ascii_path = false;
};

// Exists (links followed) and is no folder; an entry whose metadata cannot be read is neither.
bool exists_as_file(const std::filesystem::path& path);

// Names the system keeps for itself: a project may not take them.
bool is_reserved_project_name(std::string_view name);

// WordPress (wp-config.php; or wp-load.php beside a wp-includes folder), Laravel (artisan and a
// composer.json naming laravel/framework), else plain PHP. Links are followed.
ProjectKind detect_project_kind(const std::filesystem::path& folder);

// Laravel: public (even when missing); WordPress: the folder; plain PHP: public when it holds an
// index.php, else the folder.
std::filesystem::path detect_web_root(const std::filesystem::path& folder, ProjectKind kind);

// A project name from a folder name: Turkish letters transliterated, ASCII lower-cased, every run
// of other characters one "-", at most 63 characters, no "-" at either end; "proje" or
// "proje-<name>" when that leaves nothing or a reserved name.
std::string suggest_project_name(std::string_view folder_name);

// The folder's last component as text (U+FFFD for bytes that are not UTF-8); empty for a root or a
// path ending in "..". Trailing separators and "." components do not count.
std::string folder_name_text(const std::filesystem::path& folder);

// NotFound with the path when it is not a folder.
[[nodiscard]] Result<FolderInspection> inspect_project_folder(const std::filesystem::path& path);

// {root, kind, webRoot, suggestedName, asciiPath}.
nlohmann::ordered_json serialize_folder_inspection(const FolderInspection& inspection);

// inspect_folder.
[[nodiscard]] Result<nlohmann::ordered_json> inspect_folder(const std::string& path);

}  // namespace velnar
