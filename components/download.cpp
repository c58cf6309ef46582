/*
 * Downloads one URL with libcurl into a DownloadSink while enforcing the caller's limits.
 * http_download checks the address, configures a handle and runs it. libcurl's header, body,
 * progress and pre-request callbacks all forward into one Transfer that reads each response head,
 * starts the sink at the final response's body, counts bytes and applies the head, stall and total
 * timeouts itself. A failure recorded by a callback takes precedence over libcurl's own result
 * code. Test builds limit the first URL, every redirect target and every socket to the loopback
 * address.
 */
#include "components/download.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/text.hpp"

namespace velnar {

namespace {

using Clock = std::chrono::steady_clock;

// Passed to CURLOPT_MAXREDIRS; one more hop makes libcurl return CURLE_TOO_MANY_REDIRECTS,
// reported as "too many redirects".
constexpr long kMaxRedirects = 10;
// Requested receive buffer size, which bounds how many bytes a single write callback hands over.
constexpr long kBodyPiece = 65536;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// call_once runs libcurl's process-wide init exactly once even when several downloads start
// concurrently; a failed init ends the process.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("libcurl could not start");
  });
}

// Header lines arrive with their CRLF, so trailing CR and LF are stripped along with blanks; "
// text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// None when libcurl cannot parse the URL or it has no host part.
std::optional<std::string> url_host(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string out(host);
  curl_free(host);
  return out;
}

// `location` resolved against `base`.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* full = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return std::nullopt;
  std::string out(full);
  curl_free(full);
  return out;
}

bool is_loopback_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

#ifdef VELNAR_TEST_BUILD
// Fixed at compile time, so a test build cannot be configured to reach another host.
constexpr bool kLoopbackOnly = true;
#else
constexpr bool kLoopbackOnly = false;
#endif

constexpr std::string_view kNotHttps = "refused: only https addresses";
constexpr std::string_view kNotLoopback =
    "refused: test builds download from the loopback address only";

// The state the callbacks share during one curl_easy_perform. It holds references to
// http_download's arguments and lives on its stack, so it must not outlive that call.
struct Transfer {
  Transfer(const std::string& u, DownloadSink& s, const DownloadLimits& l, CURL* c)
      : url(u), sink(s), limits(l), curl(c) {}

  const std::string& url;
  DownloadSink& sink;
  const DownloadLimits& limits;
  CURL* curl;

  std::optional<AppError> sink_error;  // the sink's own failure, returned as it is
  std::optional<std::string> reason;   // our reason for cutting the transfer short

  // The response whose head is being read.
  std::optional<std::uint64_t> content_length;
  std::string location;
  // Set by prereq_cb when a request is sent and cleared at the blank line ending a head; the head
  // timeout applies only while it is true.
  bool awaiting_head = false;
  Clock::time_point request_sent;
  // The body of the final response.
  bool began = false;
  std::uint64_t received = 0;
  Clock::time_point last_data;
  // Set at construction, so the total timeout also covers connecting and every redirect hop.
  Clock::time_point started = Clock::now();

  // The stall clock starts here. A declared Content-Length above max_body is refused before the
  // sink sees anything; otherwise the sink gets the declared length, or none if the head had no
  // usable one.
  bool begin_body() {
    began = true;
    last_data = Clock::now();
    if (limits.max_body && content_length && *content_length > *limits.max_body) {
      reason = fmt::format("body larger than {} bytes", *limits.max_body);
      return false;
    }
    if (Status s = sink.begin(content_length); !s) {
      sink_error = std::move(s).error();
      return false;
    }
    return true;
  }

  // libcurl passes every head line of every response, interim and redirect ones included. A status
  // line resets the per-response fields, and the blank line ends the head and decides what happens
  // next.
  bool on_header(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      content_length.reset();
      location.clear();
      return true;
    }
    if (trim(line).empty()) {
      awaiting_head = false;
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200) return true;  // an interim answer; the real head follows
      if (status >= 300 && status < 400 && !location.empty()) {
        // Followed by libcurl; in test builds only towards the loopback address.
        if (kLoopbackOnly || limits.https_only) {
          char* effective = nullptr;
          curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
          const auto next = resolve_url(effective ? effective : url, location);
          if (kLoopbackOnly && (!next || !is_loopback_url(*next))) {
            reason = std::string(kNotLoopback);
            return false;
          }
          if (limits.https_only && (!next || !lower_ascii(*next).starts_with("https://"))) {
            reason = std::string(kNotHttps);
            return false;
          }
        }
        return true;
      }
      // With CURLOPT_FAILONERROR libcurl ends the request itself, and curl_reason reports it as
      // "http status: N".
      if (status >= 400) return true;  // libcurl fails the request with the status
      // A 2xx answer, or a 3xx without Location, starts the sink here, before any body bytes
      // arrive.
      return begin_body();
    }
    // A line without a colon is ignored. Names are compared lower-cased, and an unparseable
    // Content-Length becomes none, so the sink gets no declared size.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string name = lower_ascii(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-length") content_length = parse_content_length(value);
    if (name == "location") location = std::string(value);
    return true;
  }

  // The cap is checked on the running total before the write, so the piece that crosses it is
  // never written: with a 100-byte cap, 90 bytes already received and a 20-byte piece, the total
  // of 110 aborts the transfer and none of the 20 bytes are written.
  bool on_body(const char* data, std::size_t size) {
    if (!began && !begin_body()) return false;
    received += size;
    last_data = Clock::now();
    if (limits.max_body && received > *limits.max_body) {
      reason = fmt::format("body larger than {} bytes", *limits.max_body);
      return false;
    }
    if (Status s = sink.write(data, size); !s) {
      sink_error = std::move(s).error();
      return false;
    }
    return true;
  }

  // Called by libcurl at least once a second while the transfer runs.
  bool on_tick() {
    // The checks run in order (total, then head, then stall) and the first one exceeded supplies
    // the reason; the head check applies only while waiting for a head, and the stall check only
    // after the body has begun.
    const auto now = Clock::now();
    if (limits.total_timeout && now - started > *limits.total_timeout) {
      reason = fmt::format("timeout: {} ms in all", limits.total_timeout->count());
      return false;
    }
    if (awaiting_head && now - request_sent > limits.head_timeout) {
      reason = "timeout: receive response";
      return false;
    }
    if (began && now - last_data > limits.stall_timeout) {
      reason = fmt::format("timeout: no data for {} ms", limits.stall_timeout.count());
      return false;
    }
    return true;
  }
};

// Returning fewer bytes than were given makes libcurl abort the transfer; the Transfer has already
// recorded why.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->on_header(std::string_view(data, size * count)) ? size * count : 0;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->on_body(data, size * count) ? size * count : 0;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->on_tick() ? 0 : 1;
}

// Runs once a connection exists, just before each request, including each redirect hop, so the
// head timeout is measured per request.
int prereq_cb(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->awaiting_head = true;
  t->request_sent = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Every socket is close-on-exec, so no child process started meanwhile inherits a download.
curl_socket_t open_socket_cb(void*, curlsocktype, curl_sockaddr* address) {
  // Refusing the socket catches a name that resolves to a non-loopback address, even though its
  // URL passed the earlier checks.
  if (kLoopbackOnly && !is_loopback_address(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Maps the common codes to short reasons; any other code uses libcurl's error buffer text, or its
// generic message when the buffer is empty.
std::string curl_reason(CURLcode code, CURL* curl, const char* error_buffer) {
  switch (code) {
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      return fmt::format("http status: {}", status);
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout: connect";  // the only time limit left to libcurl
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host not found";
    default:
      break;
  }
  return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
}

}  // namespace

// Accepts an optional '+' followed only by digits: "+42" gives 42, while "4x", "-1", an empty
// value or a number beyond 64 bits give none.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

bool is_loopback_url(const std::string& url) {
  const auto host = url_host(url);
  if (!host) return false;
  if (lower_ascii(*host) == "localhost") return true;
  std::string literal = *host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  sockaddr_in in{};
  if (::inet_pton(AF_INET, literal.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    return is_loopback_address(reinterpret_cast<const sockaddr*>(&in));
  }
  sockaddr_in6 in6{};
  if (::inet_pton(AF_INET6, literal.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    return is_loopback_address(reinterpret_cast<const sockaddr*>(&in6));
  }
  return false;
}

Status http_download(const std::string& url, DownloadSink& sink, const DownloadLimits& limits) {
  auto failed = [&](std::string_view reason) {
    return fail(AppError::download(fmt::format("{}: {}", url, reason)));
  };
  // Checked before any name lookup: a test must not even ask a name server.
  if (kLoopbackOnly && !is_loopback_url(url)) return failed(kNotLoopback);
  if (limits.https_only && !lower_ascii(url).starts_with("https://")) return failed(kNotHttps);

  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(AppError::internal("libcurl could not create a transfer"));
  CURL* c = curl.get();
  // The callbacks get &t through the *DATA options, so t must stay alive until curl_easy_perform
  // returns.
  Transfer t(url, sink, limits, c);
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // The same list applies to the first request and to every redirect.
  const char* protocols = limits.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (limits.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals, which is needed when downloads run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The only timeout left to libcurl; the head, stall and total limits are enforced in on_tick.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBodyPiece);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Must be 0, or libcurl never calls the progress callback and the timeouts in on_tick never
  // fire.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, prereq_cb);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket_cb);
  if (kLoopbackOnly) curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment

  const CURLcode code = curl_easy_perform(c);
  // An abort from a callback leaves only a generic libcurl code, so the cause the callback
  // recorded is reported first: the sink's own error, then this file's reason.
  if (t.sink_error) return fail(std::move(*t.sink_error));
  if (t.reason) return failed(*t.reason);
  if (code != CURLE_OK) return failed(curl_reason(code, c, error_buffer));
  // A success with an empty body still hands the sink its (empty) start.
  if (!t.began && !t.begin_body()) {
    // begin_body can fail either because the sink refused to start or because the declared length
    // exceeds the cap.
    if (t.sink_error) return fail(std::move(*t.sink_error));
    return failed(t.reason.value_or("no response"));
  }
  return ok();
}

}  // namespace velnar
