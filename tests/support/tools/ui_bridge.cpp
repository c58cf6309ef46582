#include "tests/support/tools/ui_bridge.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/text.hpp"
#include "commands/dispatcher.hpp"
#include "platform/task_runtime.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "tests/support/json_text.hpp"
#include "ui/native/app_context.hpp"
#include "ui/native/embedded_files.hpp"

namespace velnar::test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::gtk::ListenCounts;
using platform::gtk::PageMessage;
using platform::gtk::PageOperation;
using Clock = std::chrono::steady_clock;

// The events a test may send as the tray and the self-updater do; everything else the page hears
// comes from the core's own work.
const std::set<std::string, std::less<>> kEmittable = {
    "velnar:navigate",         "velnar:action-result",   "velnar:language",
    "velnar:update-available", "velnar:update-progress",
};

// The media types of a served folder's files, as the build's embedding gives them.
const std::map<std::string, std::string, std::less<>> kMediaTypes = {
    {".html", "text/html"},     {".js", "text/javascript"}, {".css", "text/css"},
    {".svg", "image/svg+xml"},  {".woff2", "font/woff2"},
};

constexpr auto kReplyTimeout = std::chrono::seconds(600);
constexpr auto kStreamWait = std::chrono::seconds(1);
constexpr auto kDetachedSessionLife = std::chrono::seconds(60);

// One document of the page: its listeners and what waits to go out on its stream.
struct Session {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> out;
  ListenCounts listened;
  bool streaming = false;
  // Its stream was open and has ended: the document is gone (a reload is a new session).
  bool ended = false;
  Clock::time_point detached_at = Clock::now();
};

struct LoggedCall {
  std::string command;
  std::string args;  // JSON text
  double started = 0;
  std::optional<double> ended;
  std::optional<bool> ok;
};

// The page's policy, with the bridge's own origin among the connection sources.
std::string policy_with_self(std::string policy) {
  constexpr std::string_view kConnect = "connect-src";
  const std::size_t at = policy.find(kConnect);
  if (at == std::string::npos) return policy + "; connect-src 'self'";
  const std::size_t end = policy.find(';', at);
  policy.insert(end == std::string::npos ? policy.size() : end, " 'self'");
  return policy;
}

// A request path that names a file and nothing else: absolute, no empty, "." or ".." segment.
bool plain_path(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

struct UiBridge::Impl {
  HeadlessCore core;
  UiBridgeOptions options;
  AppContext context = build_app_context();
  std::string policy;
  std::string token = random_hex(16);
  std::string host;
  httplib::Server server;
  std::thread server_thread;
  std::uint16_t port = 0;
  const Clock::time_point started_at = Clock::now();
  const Dispatcher dispatcher{command_table(), platform::TaskRuntime::shared()};

  std::mutex mutex;  // everything below
  std::condition_variable main_wake;
  std::deque<std::function<void()>> main_jobs;
  bool stopping = false;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;
  std::vector<LoggedCall> calls;
  std::vector<std::string> operations;
  bool maximized = false;

  double now_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - started_at).count();
  }

  void on_main(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      main_jobs.push_back(std::move(job));
    }
    main_wake.notify_all();
  }

  std::shared_ptr<Session> find_session(const std::string& id) {
    std::lock_guard lock(mutex);
    if (auto it = sessions.find(id); it != sessions.end()) return it->second;
    // A document that went away long ago will not come back: forget it.
    const auto now = Clock::now();
    std::erase_if(sessions, [&](const auto& entry) {
      std::lock_guard session_lock(entry.second->mutex);
      return !entry.second->streaming && now - entry.second->detached_at > kDetachedSessionLife;
    });
    auto created = std::make_shared<Session>();
    sessions.emplace(id, created);
    return created;
  }

  std::vector<std::shared_ptr<Session>> all_sessions() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Session>> out;
    for (const auto& [id, session] : sessions) out.push_back(session);
    return out;
  }

  static void push(Session& session, std::string item) {
    {
      std::lock_guard lock(session.mutex);
      session.out.push_back(std::move(item));
    }
    session.wake.notify_all();
  }

  static void push_event(Session& session, std::string_view event, const std::string& payload) {
    {
      std::lock_guard lock(session.mutex);
      if (session.ended || !session.listened.listens(event)) return;
      session.out.push_back(dump_json(Json{{"event", event}, {"payload", payload}}));
    }
    session.wake.notify_all();
  }

  static void reply(Session& session, std::uint64_t id, bool ok, std::string_view json_text) {
    push(session, dump_json(Json{{"reply", id},
                                 {"text", platform::gtk::reply_envelope(ok, json_text)}}));
  }

  // On the main thread, as the window hands its page's messages over.
  void handle_message(const std::shared_ptr<Session>& session, std::uint64_t id,
                      const std::string& text) {
    auto message = platform::gtk::parse_page_message(text);
    if (!message) return reply(*session, id, false, dump_json(Json(message.error().message)));
    if (message->kind == PageMessage::Kind::Operation) {
      return operate(session, id, *message);
    }
    // A browser page has no window whose first show waits for it.
    if (message->kind == PageMessage::Kind::Ready) return reply(*session, id, true, "null");
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex);
      index = calls.size();
      calls.push_back({message->command, dump_json(message->args.value()), now_ms(), {}, {}});
    }
    platform::InvokeResolver resolver(
        message->command, [this, session, id, index](platform::InvokeReply done) {
          {
            std::lock_guard lock(mutex);
            calls[index].ended = now_ms();
            calls[index].ok = done.ok;
          }
          reply(*session, id, done.ok, done.json);
        });
    (void)core.shell->deliver_invoke(platform::InvokeMessage{std::move(message->command),
                                                             std::move(message->args),
                                                             core.shell->app(), "main",
                                                             std::move(resolver)});
  }

  // A shell operation, answered as the window's shell answers it.
  void operate(const std::shared_ptr<Session>& session, std::uint64_t id,
               const PageMessage& message) {
    auto operation = platform::gtk::page_operation(context.capability, "main", true, message);
    if (!operation) return reply(*session, id, false, dump_json(Json(operation.error().message)));
    if (message.facility == "window") {
      std::lock_guard lock(mutex);
      operations.push_back(message.operation);
    }
    switch (*operation) {
      case PageOperation::Minimize:
        core.shell->minimize("main");
        return reply(*session, id, true, "null");
      case PageOperation::ToggleMaximize: {
        bool now = false;
        {
          std::lock_guard lock(mutex);
          now = maximized = !maximized;
        }
        reply(*session, id, true, "null");
        // The window system tells the page its new size after the change, as a resize does.
        const auto& size = context.windows.front().size;
        return push_event(*session, platform::gtk::kResizedEvent,
                          dump_json(Json{{"width", size.width},
                                         {"height", size.height},
                                         {"maximized", now}}));
      }
      case PageOperation::IsMaximized: {
        std::lock_guard lock(mutex);
        return reply(*session, id, true, maximized ? "true" : "false");
      }
      case PageOperation::Close:
        reply(*session, id, true, "null");
        // A close request, after the reply: what closing does is the program's decision.
        return on_main([this] { (void)core.shell->request_close("main"); });
      case PageOperation::StartDragging:
        return reply(*session, id, true, "null");
      case PageOperation::Listen: {
        std::lock_guard lock(session->mutex);
        session->listened.listen(message.event);
        break;
      }
      case PageOperation::Unlisten: {
        std::lock_guard lock(session->mutex);
        session->listened.unlisten(message.event);
        break;
      }
    }
    reply(*session, id, true, "null");
  }

  // A command from a test, outside any page; waits for its reply.
  Json invoke(const std::string& command, const Json& args) {
    auto done = std::make_shared<std::promise<platform::InvokeReply>>();
    auto reply = done->get_future();
    on_main([this, command, args, done] {
      platform::InvokeResolver resolver(command, [done](platform::InvokeReply answer) {
        done->set_value(std::move(answer));
      });
      (void)core.shell->deliver_invoke(platform::InvokeMessage{
          command, platform::InvokeBody::json(args), core.shell->app(), "main",
          std::move(resolver)});
    });
    if (reply.wait_for(kReplyTimeout) != std::future_status::ready) {
      return Json{{"ok", false}, {"error", "no reply from " + command}};
    }
    const platform::InvokeReply answer = reply.get();
    Json value = parse_json(answer.json);
    return answer.ok ? Json{{"ok", true}, {"value", std::move(value)}}
                     : Json{{"ok", false}, {"error", std::move(value)}};
  }

  void serve_file(const httplib::Request& request, httplib::Response& response) {
    const std::string path = request.path == "/" ? "/index.html" : request.path;
    if (!plain_path(path)) {
      response.status = 404;
      return;
    }
    std::string body;
    std::string type;
    if (options.files) {
      const fs::path file = *options.files / path.substr(1);
      const auto known = kMediaTypes.find(file.extension().string());
      std::ifstream in(file, std::ios::binary);
      if (known == kMediaTypes.end() || !in) {
        response.status = 404;
        return;
      }
      std::ostringstream bytes;
      bytes << in.rdbuf();
      body = bytes.str();
      type = known->second;
    } else {
      const EmbeddedFile* file = find_embedded_file(context.files, path);
      if (file == nullptr) {
        response.status = 404;
        return;
      }
      auto decoded = decode_embedded_file(*file);
      if (!decoded) {
        response.status = 500;
        return;
      }
      body = std::move(*decoded);
      type = file->media_type;
    }
    if (type == "text/html") response.set_header("Content-Security-Policy", policy);
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::move(body), type);
  }

  bool authorised(const httplib::Request& request) const {
    if (request.get_header_value("x-velnar-token") == token) return true;
    // A page's event stream cannot send headers.
    return request.path == "/__ipc/stream" && request.get_param_value("token") == token;
  }

  void routes();
  void test_routes();
};

void UiBridge::Impl::routes() {
  server.set_pre_routing_handler([this](const httplib::Request& request,
                                        httplib::Response& response) {
    // Only pages of the bridge's own address, and only tests that know the token, get through.
    if (request.get_header_value("Host") != host ||
        (request.path.starts_with("/__") && !authorised(request))) {
      response.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post("/__ipc/message", [this](const httplib::Request& request,
                                       httplib::Response& response) {
    const std::string session_id = request.get_header_value("x-velnar-session");
    std::uint64_t id = 0;
    try {
      id = std::stoull(request.get_header_value("x-velnar-message"));
    } catch (const std::exception&) {
      id = 0;
    }
    if (session_id.empty() || id == 0) {
      response.status = 400;
      return;
    }
    on_main([this, session = find_session(session_id), id, text = request.body] {
      handle_message(session, id, text);
    });
    response.status = 204;
  });

  server.Get("/__ipc/stream", [this](const httplib::Request& request,
                                     httplib::Response& response) {
    auto session = find_session(request.get_param_value("session"));
    {
      std::lock_guard lock(session->mutex);
      session->streaming = true;
      session->ended = false;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, session](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(session->mutex);
          session->wake.wait_for(lock, kStreamWait, [&] { return !session->out.empty(); });
          // An empty comment when there is nothing to send: a page that went away shows as a
          // failed write.
          std::string chunk = session->out.empty() ? ":\n\n" : "";
          for (const std::string& item : session->out) chunk += "data: " + item + "\n\n";
          session->out.clear();
          lock.unlock();
          {
            std::lock_guard stop_lock(mutex);
            if (stopping) return false;
          }
          return sink.write(chunk.data(), chunk.size());
        },
        [session](bool) {
          std::lock_guard lock(session->mutex);
          session->streaming = false;
          session->ended = true;
          session->detached_at = Clock::now();
        });
  });

  test_routes();

  server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    serve_file(request, response);
  });
}

// The test's side:
//   GET  bridge-script   {script, dispatch}: the bridge script the shell injects, and the body of
//                        the function it hands events to (arguments event, payload)
//   POST emit            {event, payload}: an event as the tray or the self-updater send it
//   GET  listeners       {event: count} over the pages still open
//   GET  window          {operations, calls, maximized}: the page's window operations, the core's
//                        window calls
//   POST dialog          {choice}: what every file or folder dialog answers from now on (null:
//                        cancel)
//   GET  opener          the paths and addresses handed to the opener
//   POST opener          {fail: text | null, noHandler}: how the opener fails from now on (null:
//                        it opens again; noHandler: nothing on the desktop could open it)
//   POST tray-host       {present}: whether the desktop shows tray icons from now on
//   GET  exit            the exit code the core asked for, or null
//   GET  commands        the page's commands: {command, args, started, ended, ok}, times in
//                        milliseconds since the bridge started
//   POST invoke          {command, args}: a command outside any page; {ok, value | error}
//   POST has-commands    {commands}: {name: whether the dispatcher knows it}
//   POST update-feed     {offer: version | null, program, notes, padding, pieceDelay, status}:
//                        what the update feed offers from now on (--update-feed only)
void UiBridge::Impl::test_routes() {
  auto json_reply = [](httplib::Response& response, const Json& value) {
    response.set_content(dump_json(value), "application/json");
  };
  auto body_of = [](const httplib::Request& request, httplib::Response& response)
      -> std::optional<Json> {
    try {
      return parse_json(request.body);
    } catch (const std::exception& e) {
      response.status = 400;
      response.set_content(e.what(), "text/plain");
      return std::nullopt;
    }
  };

  server.Get("/__test/bridge-script", [=](const httplib::Request&, httplib::Response& response) {
    json_reply(response, Json{{"script", platform::gtk::page_bridge_script()},
                              {"dispatch", platform::gtk::event_dispatch_body()}});
  });
  server.Post("/__test/emit", [=, this](const httplib::Request& request,
                                        httplib::Response& response) {
    auto body = body_of(request, response);
    if (!body) return;
    const std::string event = body->value("event", "");
    if (!kEmittable.contains(event) || !body->contains("payload")) {
      response.status = 400;
      response.set_content("only the tray's and the updater's events, with a payload",
                           "text/plain");
      return;
    }
    core.shell->app().emit(event, nlohmann::ordered_json(body->at("payload")));
    json_reply(response, nullptr);
  });
  server.Get("/__test/listeners", [=, this](const httplib::Request&, httplib::Response& response) {
    Json counts = Json::object();
    for (const auto& session : all_sessions()) {
      std::lock_guard lock(session->mutex);
      if (session->ended) continue;
      for (const auto& [event, count] : session->listened.counts()) {
        counts[event] = counts.value(event, 0) + count;
      }
    }
    json_reply(response, counts);
  });
  server.Get("/__test/window", [=, this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mutex);
    json_reply(response, Json{{"operations", operations},
                              {"calls", core.shell->window_calls()},
                              {"maximized", maximized}});
  });
  server.Post("/__test/dialog", [=, this](const httplib::Request& request,
                                          httplib::Response& response) {
    auto body = body_of(request, response);
    if (!body) return;
    const Json choice = body->value("choice", Json());
    core.shell->answer_dialogs(choice.is_string()
                                   ? std::optional<fs::path>(choice.get<std::string>())
                                   : std::nullopt);
    json_reply(response, nullptr);
  });
  server.Get("/__test/opener", [=, this](const httplib::Request&, httplib::Response& response) {
    json_reply(response, core.shell->opened());
  });
  server.Post("/__test/opener",
              [=, this](const httplib::Request& request, httplib::Response& response) {
                auto body = body_of(request, response);
                if (!body) return;
                const Json fail = body->value("fail", Json());
                core.shell->fail_opener(
                    fail.is_string() ? std::optional(fail.get<std::string>()) : std::nullopt,
                    body->value("noHandler", false));
                json_reply(response, nullptr);
              });
  server.Post("/__test/tray-host",
              [=, this](const httplib::Request& request, httplib::Response& response) {
                auto body = body_of(request, response);
                if (!body) return;
                core.shell->set_tray_host_present(body->value("present", true));
                json_reply(response, nullptr);
              });
  server.Get("/__test/exit", [=, this](const httplib::Request&, httplib::Response& response) {
    const auto code = core.shell->exit_code();
    json_reply(response, code ? Json(*code) : Json());
  });
  server.Get("/__test/commands", [=, this](const httplib::Request&, httplib::Response& response) {
    Json log = Json::array();
    std::lock_guard lock(mutex);
    for (const LoggedCall& call : calls) {
      log.push_back({{"command", call.command},
                     {"args", parse_json(call.args)},
                     {"started", call.started},
                     {"ended", call.ended ? Json(*call.ended) : Json()},
                     {"ok", call.ok ? Json(*call.ok) : Json()}});
    }
    json_reply(response, log);
  });
  server.Post("/__test/invoke", [=, this](const httplib::Request& request,
                                          httplib::Response& response) {
    auto body = body_of(request, response);
    if (!body) return;
    json_reply(response, invoke(body->value("command", ""), body->value("args", Json::object())));
  });
  server.Post("/__test/update-feed", [=, this](const httplib::Request& request,
                                               httplib::Response& response) {
    if (!options.update_feed) {
      response.status = 404;
      response.set_content("the bridge was started without --update-feed", "text/plain");
      return;
    }
    response.set_content(options.update_feed(request.body), "application/json");
  });
  server.Post("/__test/has-commands", [=, this](const httplib::Request& request,
                                                httplib::Response& response) {
    auto body = body_of(request, response);
    if (!body) return;
    Json known = Json::object();
    for (const auto& name : body->value("commands", Json::array())) {
      if (name.is_string()) known[name.get<std::string>()] = dispatcher.find(name.get<std::string>()) != nullptr;
    }
    json_reply(response, known);
  });
}

UiBridge::UiBridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

UiBridge::~UiBridge() {
  stop();
  if (m_impl->server_thread.joinable()) m_impl->server_thread.join();
}

std::expected<std::unique_ptr<UiBridge>, std::string> UiBridge::start(HeadlessCore core,
                                                                     UiBridgeOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->core = std::move(core);
  impl->options = std::move(options);
  impl->policy = policy_with_self(page_security_policy(impl->context));
  // Every page holds its event stream open on a worker of its own.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  Impl& bridge = *impl;
  impl->core.shell->set_event_listener([&bridge](const FakeEvent& event) {
    for (const auto& session : bridge.all_sessions()) {
      Impl::push_event(*session, event.name, event.payload);
    }
  });
  impl->routes();
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected("cannot listen on 127.0.0.1");
  impl->port = static_cast<std::uint16_t>(port);
  impl->host = "127.0.0.1:" + std::to_string(port);
  impl->server_thread = std::thread([&bridge] { bridge.server.listen_after_bind(); });
  return std::unique_ptr<UiBridge>(new UiBridge(std::move(impl)));
}

std::uint16_t UiBridge::port() const {
  return m_impl->port;
}

const std::string& UiBridge::token() const {
  return m_impl->token;
}

void UiBridge::run() {
  Impl& impl = *m_impl;
  for (;;) {
    impl.core.shell->pump();
    std::deque<std::function<void()>> jobs;
    {
      std::unique_lock lock(impl.mutex);
      impl.main_wake.wait_for(lock, std::chrono::milliseconds(10),
                              [&] { return impl.stopping || !impl.main_jobs.empty(); });
      if (impl.stopping) return;
      jobs.swap(impl.main_jobs);
    }
    for (auto& job : jobs) job();
  }
}

void UiBridge::stop() {
  {
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->stopping) return;
    m_impl->stopping = true;
  }
  m_impl->main_wake.notify_all();
  m_impl->server.stop();
}

}  // namespace velnar::test
