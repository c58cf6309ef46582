// Folders are layers: every `#include "..."` of our code names a file in the same folder or in one
// below it. An upward include is how a lower layer quietly starts to depend on the program it serves,
// so the build refuses it here instead of leaving it to review.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The quoted name of an `#include "..."` line, if the line is one.
std::optional<std::string> quoted_include(std::string_view line) {
  auto rest = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!rest.starts_with('#')) return std::nullopt;
  rest.remove_prefix(1);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (!rest.starts_with("include")) return std::nullopt;
  rest.remove_prefix(7);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (!rest.starts_with('"')) return std::nullopt;
  const auto end = rest.find('"', 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(1, end - 1));
}

// From the ground up; a folder may include its own layer and every layer before it.
constexpr std::pair<std::string_view, int> kLayers[] = {
    {"platform", 0}, {"app", 1},       {"components", 2}, {"services", 3}, {"tools", 4},
    {"projects", 5}, {"doctor", 6},    {"desktop", 7},    {"ui", 8},       {"commands", 9},
    {"shell", 10},   {"program", 11},  {"tests", 12},     {"bench", 12},
};

std::optional<int> layer_of(std::string_view relative) {
  const auto slash = relative.find('/');
  const auto top = relative.substr(0, slash);
  for (const auto& [name, rank] : kLayers) {
    if (name == top) return rank;
  }
  return std::nullopt;
}

struct Include {
  std::string file;
  int line;
  std::string target;
};

std::vector<Include> project_includes(const fs::path& root) {
  std::vector<Include> found;
  for (const auto& [name, rank] : kLayers) {
    const auto folder = root / name;
    if (!fs::is_directory(folder)) continue;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_directory() && it->path().filename() == "node_modules") {
        it.disable_recursion_pending();
        continue;
      }
      const auto ext = it->path().extension();
      if (!it->is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      std::ifstream in(it->path());
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        if (auto target = quoted_include(text)) {
          found.push_back({fs::relative(it->path(), root).generic_string(), number, *target});
        }
      }
    }
  }
  return found;
}

TEST(Layers, NoIncludePointsToAHigherLayer) {
  const fs::path root = VELNAR_SOURCE_DIR;
  const auto includes = project_includes(root);
  ASSERT_GT(includes.size(), 100u) << "the source tree was not found at " << root;
  std::vector<std::string> upward;
  for (const auto& include : includes) {
    const auto from = layer_of(include.file);
    const auto to = layer_of(include.target);
    if (!to) {
      // A name outside the layers is only allowed as a file beside the includer.
      if (!fs::exists(root / fs::path(include.file).parent_path() / include.target)) {
        upward.push_back(include.file + ":" + std::to_string(include.line) + " includes \"" +
                         include.target + "\", which is in no layer");
      }
      continue;
    }
    if (*to > *from) {
      upward.push_back(include.file + ":" + std::to_string(include.line) + " includes \"" +
                       include.target + "\" from a higher layer");
    }
  }
  std::ranges::sort(upward);
  EXPECT_TRUE(upward.empty()) << [&] {
    std::string all;
    for (const auto& line : upward) all += line + "\n";
    return all;
  }();
}

}  // namespace
