#pragma once
// The interface's files, kept inside the program as Brotli streams and decoded when the web view
// asks for one: no file of the interface is ever written to disk. The table is generated from the
// interface build (ui/scripts/embed.mjs) and compiled into velnar_ui.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

struct EmbeddedFile {
  std::string_view path;                  // request path: "/index.html", "/assets/index-….js"
  std::string_view media_type;            // by extension: "text/html", "font/woff2", …
  std::span<const unsigned char> stored;  // the Brotli stream
  std::size_t size = 0;                   // bytes when decoded
};

// An image stored as a Brotli stream of width × height × 4 bytes: straight-alpha RGBA, rows top
// down.
struct EmbeddedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const unsigned char> stored;
};

// Generated with the interface build: every built file, sorted by path (byte order).
std::span<const EmbeddedFile> embedded_files();
// Generated: the page script's SHA-256 source expression, "'sha256-…'" (53 characters).
std::string_view embedded_script_digest();
// Generated: the program's own icon, the mark rendered at 64 × 64.
EmbeddedImage embedded_program_icon();

// The entry whose path is exactly `path`, or null. `files` must be sorted by path, as the
// generated table is.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path);

// Decodes a Brotli stream that must yield exactly `size` bytes; a corrupt, truncated, shorter or
// longer stream is an Internal error (the table is part of the program, so this is a build fault).
[[nodiscard]] Result<std::string> brotli_decode(std::span<const unsigned char> stored,
                                                std::size_t size);
[[nodiscard]] Result<std::string> decode_embedded_file(const EmbeddedFile& file);

}  // namespace velnar
