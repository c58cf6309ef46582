/*
 * Serves scripted GET answers on loopback from one listener thread. The Impl keeps the scripts and
 * per-path counters under one mutex; handle records each request, then plays its script: a head
 * delay, a fixed redirect, redirect hops, then the body through a content provider that may be
 * slowed, cut or stalled. The stopping flag and its condition variable end every pause and stall,
 * so that the destructor's stop and join can finish.
 */
#include "tests/support/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velnar::test {

struct LoopbackHttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::string scheme = "http";
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, HttpScript> scripts;
  std::map<std::string, std::size_t> counts;
  std::map<std::string, std::string> user_agents;
  std::map<std::string, std::string> queries;
  std::size_t total = 0;

  // Sleeps for `d` or until the server stops; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for returns true once stopping is set, so the negation is true only when the whole
    // delay passed.
    return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void stall_until_stopped() {
    std::unique_lock lock(mutex);
    stopping_cv.wait(lock, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::optional<HttpScript> script;
    {
      // Counting and lookup happen under the lock; the script is copied out so the reply runs
      // without the lock and route() may replace it meanwhile.
      std::lock_guard lock(mutex);
      ++counts[req.path];
      ++total;
      user_agents[req.path] = req.get_header_value("User-Agent");
      const auto mark = req.target.find('?');
      // The text after the first '?': for /f?hop=2 it records hop=2, and empty when there is no
      // query.
      queries[req.path] = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
      if (auto it = scripts.find(req.path); it != scripts.end()) script = it->second;
    }
    if (!script) {
      res.status = 404;
      return;
    }
    // A stop during the head delay returns without filling in the response.
    if (script->head_delay.count() > 0 && !pause(script->head_delay)) return;
    if (!script->location.empty()) {
      res.set_redirect(script->location);
      return;
    }
    // With redirects 2, /f goes to /f?hop=1, then /f?hop=2, which serves the body, so
    // requests("/f") counts three.
    const int hop = req.has_param("hop") ? std::stoi(req.get_param_value("hop")) : 0;
    if (hop < script->redirects) {
      res.set_redirect(req.path + "?hop=" + std::to_string(hop + 1));
      return;
    }
    res.status = script->status;

    // How many bytes go out before the connection is cut or stalls (the whole body otherwise).
    const std::size_t end = std::min(
        script->body.size(), script->abort_after.value_or(script->stall_after.value_or(SIZE_MAX)));
    // httplib calls this repeatedly with the offset already sent. A 40000-byte body with
    // abort_after 20000 has end 20000: pieces of 16384 and 3616 bytes, then false cuts the
    // connection. abort_after wins when both limits are set.
    auto send = [this, script, end](std::size_t offset, httplib::DataSink& sink) {
      // The piece delay applies only before body bytes; a stop during it ends the response.
      if (offset < end && script->piece_delay.count() > 0 && !pause(script->piece_delay)) {
        return false;
      }
      if (offset < end) {
        const std::size_t n = std::min<std::size_t>(end - offset, 16384);
        return sink.write(script->body.data() + offset, n);
      }
      if (script->abort_after) return false;  // closes the connection mid-body
      if (script->stall_after) {
        stall_until_stopped();
        return false;
      }
      sink.done();
      return true;
    };
    // The declared length is the full body even when a cut or stall sends less, so the client sees
    // a short body.
    if (script->content_length) {
      res.set_content_provider(script->body.size(), "application/octet-stream",
                               [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return send(offset, sink);
                               });
    } else {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [send](std::size_t offset, httplib::DataSink& sink) { return send(offset, sink); });
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer() : m_impl(std::make_unique<Impl>()) {
  m_impl->server = std::make_unique<httplib::Server>();
  start();
}

LoopbackHttpServer::LoopbackHttpServer(const std::filesystem::path& certificate,
                                       const std::filesystem::path& key)
    : m_impl(std::make_unique<Impl>()) {
  // The certificate and key are loaded here; a failure throws before any port is bound.
  auto server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
  if (!server->is_valid()) throw std::runtime_error("cannot load the server's certificate");
  m_impl->server = std::move(server);
  m_impl->scheme = "https";
  start();
}

void LoopbackHttpServer::start() {
  Impl& impl = *m_impl;
  // Every GET path goes to handle; the lambda holds the Impl by reference, which m_impl keeps at
  // one address.
  impl.server->Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.handle(req, res);
  });
  // The system picks a free port and the call returns it; a value not above zero means binding
  // failed.
  impl.port = impl.server->bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("cannot bind a loopback port");
  impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; a server stopped before that would never end.
  while (!impl.server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets stopping and wakes sleepers first so handlers in pause or stall return, then stops the
// accept loop and joins the listener thread.
LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopping = true;
  }
  m_impl->stopping_cv.notify_all();
  m_impl->server->stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

void LoopbackHttpServer::route(const std::string& path, HttpScript script) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->scripts[path] = std::move(script);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  // A TLS server's certificate names localhost.
  const std::string host = m_impl->scheme == "https" ? "localhost" : "127.0.0.1";
  return m_impl->scheme + "://" + host + ":" + std::to_string(m_impl->port) + std::string(path);
}

int LoopbackHttpServer::port() const {
  return m_impl->port;
}

// An unseen path counts zero without adding a map entry, so reads never change the counters.
std::size_t LoopbackHttpServer::requests(const std::string& path) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->counts.find(path);
  return it == m_impl->counts.end() ? 0 : it->second;
}

std::size_t LoopbackHttpServer::total_requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->total;
}

std::string LoopbackHttpServer::last_user_agent(const std::string& path) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->user_agents.find(path);
  return it == m_impl->user_agents.end() ? std::string() : it->second;
}

std::string LoopbackHttpServer::last_query(const std::string& path) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->queries.find(path);
  return it == m_impl->queries.end() ? std::string() : it->second;
}

}  // namespace velnar::test
