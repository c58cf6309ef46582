/*
 * Converts paths to text and tests folder containment under Windows or Linux rules, selected by a
 * target value. Windows compares lower-cased backslash text; Linux resolves the folder once in
 * PathWithin, then compares normal paths component by component.
 */
#include "app/path_text.hpp"

#include <algorithm>

#include "app/text.hpp"

namespace velnar {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  return utf8_lossy(path.native());
}

std::string to_forward_slashes(const fs::path& path, platform::Target target) {
  std::string text = path_text(path);
  if (target != platform::Target::Windows) return text;
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.starts_with("//?/")) text.erase(0, 4);
  return text;
}

std::string normalize_path_text(const fs::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  text = lower_unicode(text);
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  while (!text.empty() && text.back() == '\\')
    text.pop_back();
  return text;
}

namespace {

// The lexically normal path without a trailing separator: "/a/b/" and "/a/./b" are "/a/b".
fs::path normal_form(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // "/a/b/" keeps an empty file name after normalising and becomes "/a/b"; the root "/" has no
  // relative path and stays.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

PathWithin::PathWithin(const fs::path& folder, platform::Target target) : m_target(target) {
  if (target == platform::Target::Windows) {
    m_windows_base = normalize_path_text(folder);
    return;
  }
  if (folder.empty()) return;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  // weakly_canonical resolves the existing leading part. If that fails too, the folder is used as
  // given.
  if (ec) real = folder;
  m_base = normal_form(real);
}

bool PathWithin::operator()(const fs::path& candidate) const {
  if (m_target == platform::Target::Windows) {
    if (m_windows_base.empty()) return false;
    const std::string item = normalize_path_text(candidate);
    return item == m_windows_base ||
           (item.size() > m_windows_base.size() && item.starts_with(m_windows_base) &&
            item[m_windows_base.size()] == '\\');
  }
  if (m_base.empty()) return false;
  // mismatch stops at the first differing component. The candidate is inside only when all of
  // m_base matched, so "/home" is not inside "/home/u".
  const fs::path item = normal_form(candidate);
  // Whole components: /home/u/Velnar never contains /home/u/Velnar-old.
  return std::mismatch(m_base.begin(), m_base.end(), item.begin(), item.end()).first ==
         m_base.end();
}

bool path_is_within(const fs::path& folder, const fs::path& candidate, platform::Target target) {
  return PathWithin(folder, target)(candidate);
}

std::string windows_join(std::string base, std::string_view rest) {
  // "C:\a\" and "C:\a/" joined with "b" both give "C:\a\b"; an empty base gives "\b".
  while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
    base.pop_back();
  return base + "\\" + std::string(rest);
}

}  // namespace velnar
