/*
 * Hashes a file by streaming it piece by piece through a digest object and returning the digest as
 * hex text; both public functions share one template that differs only in the digest type.
 */
#include "components/digest.hpp"

#include "platform/bytes.hpp"
#include "platform/fd.hpp"

namespace velnar {

namespace {

// Digest must offer update(string_view) and finish(); an open or read failure comes back as an
// error naming the path, and no partial digest is returned.
template <class Digest>
Result<std::string> file_digest_hex(const std::filesystem::path& path) {
  const platform::UniqueFd fd = TRY(io_result(platform::open_read(path), path));
  Digest digest;
  TRY(io_result(platform::read_each(fd, [&](std::string_view piece) { digest.update(piece); }),
                path));
  return platform::hex(digest.finish());
}

}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  return file_digest_hex<platform::Sha256>(path);
}

Result<std::string> sha1_file_hex(const std::filesystem::path& path) {
  return file_digest_hex<platform::Sha1>(path);
}

}  // namespace velnar
