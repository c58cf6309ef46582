#pragma once
// A loopback HTTP server for download tests. Each path answers by a script: a status, a body, a
// number of redirects first, no Content-Length, a connection cut after some bytes, a stall, a
// slow response head. It counts the requests it receives per path.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velnar::test {

struct HttpScript {
  int status = 200;
  std::string body = {};
  // Answer this many times with a redirect (to the same path, with a hop counter) first.
  int redirects = 0;
  // When set, every answer is a redirect to this address.
  std::string location = {};
  // false: the body is sent chunked, without Content-Length.
  bool content_length = true;
  // Send this many bytes of the body, then close the connection.
  std::optional<std::size_t> abort_after = std::nullopt;
  // Send this many bytes of the body, then send nothing more until the server stops.
  std::optional<std::size_t> stall_after = std::nullopt;
  // Wait this long before sending the response head.
  std::chrono::milliseconds head_delay{0};
  // Wait this long before each piece of the body (16 KiB): a slow line.
  std::chrono::milliseconds piece_delay{0};
};

class LoopbackHttpServer {
 public:
  // Listens on 127.0.0.1 at a free port chosen by the system.
  LoopbackHttpServer();
  // The same over TLS with a certificate for localhost (chain file, key file); url() then names
  // https://localhost.
  LoopbackHttpServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Paths without a script answer 404.
  void route(const std::string& path, HttpScript script);
  std::string url(std::string_view path) const;
  int port() const;

  // Requests received for a path (every redirect hop counts), and for all paths.
  std::size_t requests(const std::string& path) const;
  std::size_t total_requests() const;
  // The User-Agent header of the last request for a path.
  std::string last_user_agent(const std::string& path) const;
  // The query of the last request for a path, as the client sent it ("locale=tr_TR").
  std::string last_query(const std::string& path) const;

 private:
  struct Impl;
  void start();
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velnar::test
