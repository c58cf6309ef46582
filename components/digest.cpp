#include "components/digest.hpp"

#include "platform/bytes.hpp"
#include "platform/fd.hpp"

namespace velnar {

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  const platform::UniqueFd fd = TRY(io_result(platform::open_read(path), path));
  platform::Sha256 sha;
  TRY(io_result(platform::read_each(fd, [&](std::string_view piece) { sha.update(piece); }), path));
  return platform::hex(sha.finish());
}

}  // namespace velnar
