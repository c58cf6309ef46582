#pragma once
// HTTP(S) downloads with libcurl, streamed into a sink: a GET with the program's User-Agent,
// redirects followed (at most 10), a status of 400 or above as an error, a connect time-out and a
// time-out for the response head, and a stall limit for the body. Test builds only ever talk to
// the loopback address.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

inline constexpr std::string_view kUserAgent = "Velnar/0.2.0";

struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // From sending a request to the end of its response head.
  std::chrono::milliseconds head_timeout{60'000};
  // A body that brings no byte for this long is given up: a dead connection must not hold the
  // caller (and the operation lock it holds) for ever.
  std::chrono::milliseconds stall_timeout{60'000};
  // A body longer than this is cut off; none means no limit.
  std::optional<std::uint64_t> max_body;
  // The whole transfer, redirects included; none means no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Only https, for the first address and every redirect: anything else fails before a request.
  bool https_only = false;
  // The certificate authorities the client trusts instead of the system's (test feeds).
  std::optional<std::filesystem::path> ca_file;
};

class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // The final response's head arrived with a success status; `content_length` is its
  // Content-Length when that reads as an unsigned decimal number.
  [[nodiscard]] virtual Status begin(std::optional<std::uint64_t> content_length) = 0;
  // The next piece of the body, at most 65536 bytes.
  [[nodiscard]] virtual Status write(const char* data, std::size_t size) = 0;
};

// Fetches `url` into `sink`. Failures of the request or of reading the body are Download errors
// "{url}: {reason}" ("http status: 404", "timeout: connect", "timeout: receive response",
// "timeout: no data", "too many redirects", "host not found", "body larger than N bytes", ...);
// an error of the sink is returned as it is.
[[nodiscard]] Status http_download(const std::string& url, DownloadSink& sink,
                                   const DownloadLimits& limits);

// Content-Length as an unsigned decimal number, one leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Whether a URL names the loopback host (127.0.0.0/8, ::1 or localhost).
bool is_loopback_url(const std::string& url);

}  // namespace velnar
