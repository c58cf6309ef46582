// GtkShell itself: making the shell, running and ending the event loop, the single instance it
// holds, and the public methods that hand each request to the main thread and the code that carries
// it out.

#include "shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <thread>

#include "platform/desktop_opener.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/session_bus.hpp"

namespace velnar::platform::gtk {

void GtkShell::Impl::shut_down() {
  {
    std::lock_guard lock(instance_mutex);
    if (instance) instance->stop();
  }
  queue->close();
  for (auto& open : dialogs) {
    if (open->done) open->done->set(std::nullopt);
  }
  for (auto& [id, pending] : replies) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  replies.clear();
}

// ---------------------------------------------------------------------------------------------
// GtkShell

GtkShell::GtkShell(const AppContext& context) : m_impl(std::make_unique<Impl>(*this, context)) {}

GtkShell::~GtkShell() {
  Impl& impl = *m_impl;
  if (!impl.on_main()) {
    // The toolkit's objects belong to the main thread: they and what their signals point to are
    // left as they are (the process is ending).
    for (auto& entry : impl.windows)
      (void)entry.release();
    for (auto& entry : impl.trays)
      (void)entry.release();
    return;
  }
  for (auto& entry : impl.windows) {
    if (entry->window == nullptr) continue;
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    g_signal_handlers_disconnect_by_data(entry->view, entry.get());
    gtk_widget_destroy(entry->window);
  }
  while (!impl.trays.empty())
    impl.remove_tray(impl.trays.front()->id);
  if (impl.web_context != nullptr) g_object_unref(impl.web_context);
}

ShellResult<std::shared_ptr<GtkShell>> GtkShell::create(const AppContext& context,
                                                        std::unique_ptr<SingleInstance> instance) {
  // WebKit's watch on the system's memory wakes the program every few seconds all day long, and
  // each look wakes the web process too: an idle window then costs as much as everything else
  // together. One local page needs no system-wide watch; the web process still keeps its own
  // memory in check. Set before anything starts a thread that could read the environment; a value
  // the user gave stays. It is ours alone: the programs we start get only a value the user gave.
  set_own_environment("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  g_set_prgname(context.package.program_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return shell_error("cannot open the display");
  std::shared_ptr<GtkShell> shell(new GtkShell(context));
  shell->m_impl->instance = std::move(instance);
  shell->m_impl->create_web_context();
  return shell;
}

AppHandle GtkShell::app() {
  return AppHandle(shared_from_this());
}

ShellResult<int> GtkShell::run(const SetupHook& setup) {
  Impl& impl = *m_impl;
  if (!impl.on_main()) return shell_error("the event loop runs on the thread that made the shell");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  impl.loop = loop;
  for (const WindowConfig& config : impl.context.windows) {
    if (config.create_at_start) impl.create_window(config);
  }
  ShellStatus listening;
  {
    std::lock_guard lock(impl.instance_mutex);
    listening = impl.listen_for_launches();
  }
  if (!listening) {
    impl.shut_down();
    wake_loop_end_waiters();
    g_main_loop_unref(loop);
    impl.loop = nullptr;
    return std::unexpected(listening.error());
  }
  const ShellStatus ready = setup ? setup(app()) : ShellStatus{};
  if (ready && !impl.exit_requested) g_main_loop_run(loop);
  impl.loop = nullptr;
  impl.shut_down();
  wake_loop_end_waiters();
  g_main_loop_unref(loop);
  if (!ready) return std::unexpected(ready.error());
  return impl.exit_code.load();
}

// Later launches reach the second-instance handler on the main thread. Called with the lock of
// the instance held, or before any other thread can reach it.
ShellStatus GtkShell::Impl::listen_for_launches() {
  if (!instance) return {};
  instance_folder = instance->socket_path().parent_path();
  std::weak_ptr<Shell> weak = self.weak_from_this();
  return instance->start([weak](LaunchRequest launch) {
    auto shell = weak.lock();
    if (!shell) return;
    Impl& target = *static_cast<GtkShell&>(*shell).m_impl;
    (void)target.queue->post({[weak, launch = std::move(launch)] {
                                if (auto alive = weak.lock()) {
                                  alive->deliver_second_instance(launch.args, launch.cwd);
                                }
                              },
                              {}});
  });
}

ShellStatus GtkShell::hand_over_instance() {
  Impl& impl = *m_impl;
  std::lock_guard lock(impl.instance_mutex);
  if (!impl.instance) return shell_error("this program holds no single instance");
  // Stops listening, removes the socket and releases the lock.
  impl.instance.reset();
  return {};
}

ShellStatus GtkShell::claim_instance_again() {
  Impl& impl = *m_impl;
  std::lock_guard lock(impl.instance_mutex);
  if (impl.instance) return {};
  if (impl.instance_folder.empty()) return shell_error("this program held no single instance");
  auto claimed = reclaim_single_instance(impl.instance_folder);
  if (!claimed) return std::unexpected(claimed.error());
  impl.instance = std::move(*claimed);
  return impl.listen_for_launches();
}

bool GtkShell::wait_instance_held_by(int pid, std::chrono::milliseconds limit) {
  std::filesystem::path folder;
  {
    std::lock_guard lock(m_impl->instance_mutex);
    folder = m_impl->instance_folder;
  }
  if (folder.empty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (single_instance_held_by(folder, pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lock(m_impl->labels_mutex);
  return m_impl->labels;
}

ShellStatus GtkShell::show_window(const std::string& label) {
  return m_impl->with_window(label, [&](WindowEntry& entry) { m_impl->show(entry); });
}

ShellStatus GtkShell::hide_window(const std::string& label) {
  return m_impl->with_window(label, [&](WindowEntry& entry) { m_impl->hide(entry); });
}

ShellStatus GtkShell::unminimize_window(const std::string& label) {
  return m_impl->with_window(
      label, [](WindowEntry& entry) { gtk_window_deiconify(GTK_WINDOW(entry.window)); });
}

ShellStatus GtkShell::focus_window(const std::string& label) {
  return m_impl->with_window(label, [](WindowEntry& entry) {
    // Focus never shows a hidden window by itself.
    if (gtk_widget_get_visible(entry.window)) gtk_window_present(GTK_WINDOW(entry.window));
  });
}

ShellStatus GtkShell::emit_event(const std::optional<std::string>& label, std::string_view event,
                                 const nlohmann::ordered_json& payload) {
  if (label) {
    const auto labels = window_labels();
    if (std::find(labels.begin(), labels.end(), *label) == labels.end()) {
      return shell_error(fmt::format("no window {}", *label));
    }
  }
  std::string text = dump_json(payload);
  Impl* impl = m_impl.get();
  impl->on_main_later([impl, label, name = std::string(event), text = std::move(text)] {
    impl->dispatch_event(label, name, text);
  });
  return {};
}

ShellStatus GtkShell::open_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec || !fs::exists(absolute, ec)) {
    return shell_error(fmt::format("{} does not exist", path.string()));
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) return shell_error(error_text(error, "not a usable path"));
  return open_url(take_gstring(uri));
}

ShellStatus GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) {
    return shell_error(error_text(error, fmt::format("{} is not an address", url)));
  }
  ShellStatus opened;
  auto ran = m_impl->on_main_wait([&] { opened = m_impl->open_uri(url); });
  if (!ran) return ran;
  if (opened) return opened;
  // What GIO finds no handler for, the desktop's own opener may open (xdg-open knows the desktop
  // environments' openers and the browsers of a bare session). It may wait for what it starts, so
  // its answer is waited for only on the calling thread, never on the main one: there it is
  // started and left to answer nobody, or the window would freeze. Whoever needs the answer
  // calls from another thread (the commands that open something run on the worker pool).
  auto fallback = open_with_xdg_open(
      url, m_impl->on_main() ? std::chrono::milliseconds(0) : kDesktopOpenerGrace);
  if (fallback) return fallback;
  fallback.error().message =
      fmt::format("{}; {}", opened.error().message, fallback.error().message);
  return fallback;
}

std::optional<fs::path> GtkShell::pick_folder() {
  return m_impl->pick(true, {});
}

std::optional<fs::path> GtkShell::pick_file(const std::vector<FileFilter>& filters) {
  return m_impl->pick(false, filters);
}

ShellResult<bool> GtkShell::autostart_enabled() {
  auto file = autostart_file(m_impl->context.package.program_name);
  if (!file) return std::unexpected(file.error());
  return autostart_on(*file);
}

ShellStatus GtkShell::set_autostart(bool enabled) {
  const AppContext& context = m_impl->context;
  auto file = autostart_file(context.package.program_name);
  if (!file) return std::unexpected(file.error());
  auto program = current_program();
  if (!program) return std::unexpected(program.error());
  return write_autostart(*file, enabled, context.product_name, *program, autostart_args());
}

bool GtkShell::tray_host_present() const {
  return session_bus_name_owned(kStatusNotifierWatcher);
}

void GtkShell::exit(int code) {
  Impl* impl = m_impl.get();
  impl->exit_code = code;
  impl->exit_requested = true;  // asked before the loop runs (during setup): it never starts
  if (impl->on_main()) {
    if (GMainLoop* loop = impl->loop.load()) g_main_loop_quit(loop);
    return;
  }
  // Through the queue, so a request made just before the loop runs still ends it once it does.
  (void)impl->queue->post({[impl] {
                             if (GMainLoop* loop = impl->loop.load()) g_main_loop_quit(loop);
                           },
                           {}});
}

bool GtkShell::on_main_thread() const {
  return m_impl->on_main();
}

ShellStatus GtkShell::run_on_main_and_wait(std::function<void()> job) {
  return m_impl->on_main_wait(job);
}

bool GtkShell::event_loop_ended() const {
  return m_impl->queue->closed();
}

ShellStatus GtkShell::tray_icon_added(const TrayIcon& icon) {
  ShellStatus added;
  auto ran = m_impl->on_main_wait([&] { added = m_impl->add_tray(icon); });
  if (!ran) return ran;
  return added;
}

void GtkShell::tray_icon_removed(const TrayIcon& icon) {
  (void)m_impl->on_main_wait([&] { m_impl->remove_tray(icon.id()); });
}

ShellStatus GtkShell::tray_icon_changed(const TrayIcon& icon) {
  return m_impl->on_main_wait([&] {
    if (TrayEntry* entry = m_impl->find_tray(icon.id())) m_impl->sync_tray(*entry);
  });
}

ShellStatus GtkShell::menu_item_changed(const MenuItem& item) {
  return m_impl->on_main_wait([&] {
    for (auto& entry : m_impl->trays)
      m_impl->update_item(*entry, item);
  });
}

}  // namespace velnar::platform::gtk
