/*
 * Reads at most the last kLogTailBytes of a log and returns its last kLogTailLines lines.
 */
#include "tools/log_tail.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/text.hpp"
#include "platform/fd.hpp"

namespace velnar {

std::string tail_log(const std::filesystem::path& path) {
  const auto file = platform::open_read(path);
  if (!file) return {};
  const std::uint64_t size = platform::file_size(*file).value_or(0);
  // A 300000-byte file starts the read at 300000 - 262144 = 37856; a smaller one at 0.
  const std::uint64_t start = size >= kLogTailBytes ? size - kLogTailBytes : 0;
  // A failed seek leaves the read at the start of the file.
  [[maybe_unused]] const auto moved = platform::seek_to(*file, start);
  std::string bytes;
  [[maybe_unused]] const auto read =
      platform::read_each(*file, [&](std::string_view piece) { bytes += piece; });
  const std::string text = utf8_lossy(bytes);

  const std::vector<std::string_view> lines = text_lines(text);
  // A read starting past 0 drops its first, likely cut, line.
  const std::size_t skip = start > 0 ? 1 : 0;
  if (lines.size() < skip) return {};
  const std::size_t from =
      std::max(skip, lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0);
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i != from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace velnar
