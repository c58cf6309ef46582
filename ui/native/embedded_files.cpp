/*
 * Finds embedded interface files by path in the sorted table and decodes their Brotli streams into
 * text of exactly the declared size. brotli_decode runs one streaming call into a buffer of that
 * size, probes with one spare byte to tell an exact fit from a longer stream, and maps each
 * decoder outcome to an Internal error. decode_embedded_file puts the file's path in front of that
 * error.
 */
#include "ui/native/embedded_files.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace velnar {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
  // Byte-order binary search for the first path not below `path`; with "/a.js" and "/index.html",
  // asking for "/b" lands on "/index.html", which differs, so null.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> brotli_decode(std::span<const unsigned char> stored, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // The unique_ptr destroys the decoder on every return below.
  if (!state) return fail(AppError::internal("Brotli decoder could not be created"));

  // The whole output is allocated up front; a size of 0 gives an empty buffer.
  std::string out(size, '\0');
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t avail_out = out.size();
  // All input is offered at once; both avail counters shrink as bytes are used.
  BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                             &avail_out, &next_out, nullptr);
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && avail_out == 0) {
    // The output is full, but the decoder may still have to read the stream's end. Let it go on
    // with one spare byte: a stream of exactly `size` bytes finishes without touching it.
    std::uint8_t spare = 0;
    std::uint8_t* spare_out = &spare;
    std::size_t spare_avail = 1;
    result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &spare_avail,
                                           &spare_out, nullptr);
    // A written spare byte means the stream is longer: size 10 but 11 bytes decoded.
    if (spare_avail == 0) result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  }
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // Ended early: 7 bytes decoded for size 10 reads "7 bytes, 10 expected".
      if (avail_out != 0) {
        return fail(AppError::internal(
            fmt::format("embedded data decoded to {} bytes, {} expected", size - avail_out, size)));
      }
      if (avail_in != 0) {
        return fail(AppError::internal("embedded data has bytes after its Brotli stream"));
      }
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return fail(AppError::internal(
          fmt::format("embedded data decodes to more than the {} bytes expected", size)));
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return fail(AppError::internal("embedded data ends inside its Brotli stream"));
    // Only the decoder's error result remains; its code gives the text.
    default:
      return fail(AppError::internal(
          fmt::format("embedded data is not a valid Brotli stream ({})",
                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())))));
  }
}

Result<std::string> decode_embedded_file(const EmbeddedFile& file) {
  auto bytes = brotli_decode(file.stored, file.size);
  if (!bytes) {
    // An Internal error keeps its own text; any other kind uses message(), and both come back as
    // Internal.
    const auto* internal = bytes.error().get<err::Internal>();
    return fail(AppError::internal(
        fmt::format("{}: {}", file.path, internal ? internal->text : bytes.error().message())));
  }
  return bytes;
}

}  // namespace velnar
