// The pages' side of the shell: the web context and the velnar:// scheme that serves the embedded
// files, the navigation policy, the page's messages (commands and shell operations) and their
// replies, events sent into the pages, and opening addresses outside the application.

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace velnar::platform::gtk {

void GtkShell::Impl::create_web_context() {
  const fs::path data = fs::path(g_get_user_data_dir()) / context.identifier / "webview";
  const fs::path cache = fs::path(g_get_user_cache_dir()) / context.identifier / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One local page: no memory or disk cache is worth keeping.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process runs confined; a test environment may switch that off with WebKit's own
  // variable.
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
}

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  auto respond = [&](guint status, std::string_view type, std::string body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    // Text is UTF-8 throughout. The media type goes into the headers as well: once headers are
    // given, WebKit takes the type from them.
    const std::string media = type.starts_with("text/") || type == "image/svg+xml"
                                  ? fmt::format("{}; charset=utf-8", type)
                                  : std::string(type);
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", media.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) return respond(403, "text/plain", "forbidden");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) != "GET") {
    return respond(405, "text/plain", "method not allowed");
  }
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* file = find_embedded_file(context.files, path);
  if (file == nullptr) return respond(404, "text/plain", "not found");
  auto decoded = decode_embedded_file(*file);
  if (!decoded) return respond(500, "text/plain", decoded.error().message());
  respond(200, file->media_type, std::move(*decoded));
}

bool GtkShell::Impl::decide_policy(WindowEntry&, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;  // responses: the default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const std::string target = uri != nullptr ? uri : "";
  const NavigationVerdict verdict = navigation_verdict(target, link);
  // The application has its windows; a page never opens another one.
  if (verdict == NavigationVerdict::Allow &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return true;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::OpenExternally) {
    // Later, not inside the web view's callback: the opener may take a while. Nobody waits for
    // the answer here (on the main thread the opener waits for none either).
    (void)queue->post({[this, target] { (void)self.open_url(target); }, {}});
  }
  return true;
}

void GtkShell::Impl::page_message(WindowEntry& entry, JSCValue* value,
                                  WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  auto answer = [&](bool ok, const std::string& json_text) {
    JSCValue* text = jsc_value_new_string(js, reply_envelope(ok, json_text).c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  };
  auto refuse = [&](std::string_view message) {
    answer(false, dump_json(nlohmann::json(std::string(message))));
  };

  // The page that sent the message: only the application's own origin may call anything. (The
  // web view never navigates elsewhere, and other origins cannot be framed under the policy; this
  // holds even if one were.)
  const char* page_uri = webkit_web_view_get_uri(entry.view);
  const bool own_origin = page_uri != nullptr && is_app_origin(page_uri);
  if (!jsc_value_is_string(value)) return refuse("messages to the shell are JSON text");
  auto message = parse_page_message(take_gstring(jsc_value_to_string(value)));
  if (!message) return refuse(message.error().message);

  if (message->kind == PageMessage::Kind::Operation) {
    auto result = page_operation(entry, own_origin, *message);
    if (!result) return refuse(result.error().message);
    return answer(true, *result);
  }
  if (message->kind == PageMessage::Kind::Ready) {
    if (!own_origin) return refuse("only the application's own pages may say they are ready");
    page_became_ready(entry);
    return answer(true, "null");
  }
  if (!own_origin) return refuse("commands are accepted only from the application's own pages");

  const std::uint64_t id = next_call++;
  replies[id] = PendingReply{webkit_script_message_reply_ref(reply),
                             static_cast<JSCContext*>(g_object_ref(js)), &entry};
  ++entry.open_calls;
  watch_settling(entry);
  std::weak_ptr<Shell> weak = self.weak_from_this();
  InvokeResolver resolver(message->command, [weak, id](InvokeReply done) {
    auto shell = weak.lock();
    if (!shell) return;
    Impl& impl = *static_cast<GtkShell&>(*shell).m_impl;
    impl.on_main_later([&impl, id, done = std::move(done)] { impl.finish_call(id, done); });
  });
  self.deliver_invoke(InvokeMessage{std::move(message->command), std::move(message->args),
                                    self.app(), entry.label, std::move(resolver)});
}

void GtkShell::Impl::finish_call(std::uint64_t id, const InvokeReply& done) {
  auto it = replies.find(id);
  if (it == replies.end()) return;
  PendingReply pending = it->second;
  replies.erase(it);
  JSCValue* text =
      jsc_value_new_string(pending.context, reply_envelope(done.ok, done.json).c_str());
  webkit_script_message_reply_return_value(pending.reply, text);
  g_object_unref(text);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
  if (pending.entry->window != nullptr) {
    --pending.entry->open_calls;
    watch_settling(*pending.entry);
  }
}

ShellResult<std::string> GtkShell::Impl::page_operation(WindowEntry& entry, bool own_origin,
                                                        const PageMessage& message) {
  auto operation = gtk::page_operation(context.capability, entry.label, own_origin, message);
  if (!operation) return std::unexpected(operation.error());
  GtkWindow* window = GTK_WINDOW(entry.window);
  switch (*operation) {
    case PageOperation::Minimize:
      gtk_window_iconify(window);
      return "null";
    case PageOperation::ToggleMaximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return "null";
    case PageOperation::IsMaximized:
      return gtk_window_is_maximized(window) ? "true" : "false";
    case PageOperation::Close:
      // After the reply: closing may destroy the page that asked.
      (void)queue->post({[this, label = entry.label] {
                           if (WindowEntry* found = find_window(label)) request_close(*found);
                         },
                         {}});
      return "null";
    case PageOperation::StartDragging:
      if (entry.press_button == 0) return shell_error("no mouse button is pressed");
      gtk_window_begin_move_drag(window, static_cast<gint>(entry.press_button),
                                 static_cast<gint>(entry.press_x), static_cast<gint>(entry.press_y),
                                 entry.press_time);
      return "null";
    case PageOperation::Listen:
      entry.listened.listen(message.event);
      return "null";
    case PageOperation::Unlisten:
      entry.listened.unlisten(message.event);
      return "null";
  }
  return shell_error("unknown page operation");
}

void GtkShell::Impl::dispatch_event(const std::optional<std::string>& label,
                                    const std::string& event, const std::string& payload) {
  if (!g_utf8_validate(event.c_str(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload.c_str(), static_cast<gssize>(payload.size()), nullptr)) {
    return;
  }
  for (auto& entry : windows) {
    if (entry->window == nullptr || (label && entry->label != *label)) continue;
    if (entry->page_ready) {
      deliver_event(*entry, event, payload);
      continue;
    }
    entry->held.emplace_back(event, payload);
    if (entry->held.size() > kHeldEvents) entry->held.pop_front();
  }
}

void GtkShell::Impl::deliver_event(WindowEntry& entry, const std::string& event,
                                   const std::string& payload) {
  if (!entry.listened.listens(event)) return;
  // The name and the payload travel as the call's arguments, never as script text.
  const std::string_view body = event_dispatch_body();
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      entry.view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The page has subscribed to what it listens to from its start: what it was sent before reaches
// it now, in order.
void GtkShell::Impl::page_became_ready(WindowEntry& entry) {
  entry.page_ready = true;
  std::deque<std::pair<std::string, std::string>> held;
  held.swap(entry.held);
  for (const auto& [event, payload] : held)
    deliver_event(entry, event, payload);
  watch_settling(entry);
}

ShellStatus GtkShell::Impl::open_uri(const std::string& uri) {
  GError* error = nullptr;
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* launch =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                         : g_app_launch_context_new();
  // The application started gets the user's environment, not what this program set for itself.
  for (const std::string& name : own_environment_names())
    g_app_launch_context_unsetenv(launch, name.c_str());
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), launch, &error);
  g_object_unref(launch);
  if (!opened) return shell_error(error_text(error, fmt::format("cannot open {}", uri)));
  return {};
}

}  // namespace velnar::platform::gtk
