/*
 * Plays the panel side of the status-notifier protocol for tests. A background thread runs its own
 * GLib main context, exports a watcher object on the session bus, claims the watcher name and
 * records each item that registers, together with the sender's process id. The constructor blocks
 * on a condition variable until the name is either acquired or lost. stop() queues a quit onto
 * that loop, joins the thread and then releases the GLib objects. The bus thread and callers share
 * the registration list under one mutex, and every change wakes waiters; menu reading and clicking
 * are separate static calls that open their own bus reference.
 */
#include "tests/desktop/tray_host.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velnar::test {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Bounds every synchronous bus call in this file, so a peer that never answers makes the call fail
// after ten seconds instead of hanging the test.
constexpr int kCallTimeoutMs = 10000;

// serve() exports the one interface described here; method_call answers its methods and
// get_property its properties, and the only signal sent is StatusNotifierItemRegistered.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Each call hands back a reference that the caller must g_object_unref; a failure becomes
// std::runtime_error carrying GLib's message.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    const std::string text = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  return bus;
}

// Asks the bus daemon which process is behind a connection; any failure, including a timeout,
// yields 0.
int pid_of(GDBusConnection* bus, const std::string& sender) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<int>(pid);
}

// A single underscore is dropped and a doubled one stands for a literal underscore, e.g.
// "_Open__File" becomes "Open_File"; a lone trailing underscore is dropped.
std::string without_mnemonics(std::string label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      if (i + 1 < label.size() && label[i + 1] == '_') out += label[++i];
      continue;
    }
    out += label[i];
  }
  return out;
}

// (ia{sv}av): an entry, its properties and its children.
MenuEntry read_entry(GVariant* node) {
  MenuEntry entry;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The @ formats return references to the property dictionary and the child array, which are
  // released at the end; the id is written straight into entry.id.
  g_variant_get(node, "(i@a{sv}@av)", &entry.id, &properties, &children);
  // Labels are borrowed with &s, so they are copied into the entry before properties is
  // unreferenced.
  if (const char* label = nullptr;
      g_variant_lookup(properties, "label", "&s", &label) && label != nullptr) {
    entry.label = without_mnemonics(label);
  }
  if (const char* type = nullptr; g_variant_lookup(properties, "type", "&s", &type)) {
    entry.type = type;
  }
  // Properties the menu omits keep their defaults: enabled stays true and type stays empty.
  gboolean enabled = TRUE;
  if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  // Each child arrives boxed in a variant (av), so it is unwrapped before recursing; the recursion
  // depth follows the menu's nesting.
  while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
    GVariant* child = g_variant_get_variant(boxed);
    entry.children.push_back(read_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return entry;
}

// A wanted label ending in the ellipsis matches any label starting with the text before it, e.g.
// "Recent…" matches "Recent Files"; the ellipsis is cut by its UTF-8 byte length, and "…" alone
// matches every label.
bool label_matches(const std::string& label, const std::string& wanted) {
  constexpr std::string_view kEllipsis = "…";
  if (wanted.ends_with(kEllipsis)) {
    return label.starts_with(wanted.substr(0, wanted.size() - kEllipsis.size()));
  }
  return label == wanted;
}

}  // namespace

// Descends one level per path element, taking the first child whose label matches; an empty path
// returns this entry itself.
const MenuEntry* MenuEntry::find(const std::vector<std::string>& path) const {
  const MenuEntry* at = this;
  for (const std::string& wanted : path) {
    auto it = std::find_if(at->children.begin(), at->children.end(), [&](const MenuEntry& child) {
      return label_matches(child.label, wanted);
    });
    if (it == at->children.end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Preorder: each child's label comes before its subtree's labels, e.g. File{Open, Save}, Help
// gives File, Open, Save, Help; this entry's own label is left out.
std::vector<std::string> MenuEntry::labels() const {
  std::vector<std::string> out;
  for (const MenuEntry& child : children) {
    out.push_back(child.label);
    for (std::string& below : child.labels())
      out.push_back(std::move(below));
  }
  return out;
}

// The constructor creates bus, context and loop, and only stop() releases them. owned, lost and
// registrations are written on the bus thread and read by callers, always under mutex, and changed
// is signalled after each write.
struct TrayHost::Impl {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool owned = false;
  bool lost = false;
  std::vector<Registration> registrations;

  // Runs on the bus thread. Only RegisterStatusNotifierItem changes state; every method,
  // RegisterStatusNotifierHost included, gets an empty reply.
  static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                          const gchar*, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // The pid lookup is a blocking bus call made before the lock is taken, so the mutex is not
      // held during it.
      Registration registration{sender, service, pid_of(connection, sender)};
      {
        std::lock_guard lock(impl->mutex);
        impl->registrations.push_back(registration);
      }
      // Notifying after the lock is released lets each wait_for_item caller rescan the list at
      // once.
      impl->changed.notify_all();
      g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName,
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", service),
                                    nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Always reports a registered host and protocol version 0; any other name gets the item list,
  // each entry the sender joined directly to the service, e.g. ":1.42" and "/StatusNotifierItem"
  // give ":1.42/StatusNotifierItem".
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string_view property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(impl->mutex);
    for (const Registration& r : impl->registrations)
      g_variant_builder_add(&items, "s", (r.sender + r.service).c_str());
    return g_variant_builder_end(&items);
  }

  void serve() {
    // Making the private context the thread default before registering is what makes GDBus
    // dispatch the object's calls and the name callbacks on this thread's loop.
    g_main_context_push_thread_default(context);
    static const GDBusInterfaceVTable vtable = {&method_call, &get_property, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    const guint object = g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0],
                                                           &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    const guint name = g_bus_own_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          std::lock_guard lock(impl->mutex);
          impl->owned = true;
          impl->changed.notify_all();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          std::lock_guard lock(impl->mutex);
          impl->lost = true;
          impl->changed.notify_all();
        },
        this, nullptr);
    g_main_loop_run(loop);
    // Runs only after stop() quits the loop, so the name is released and the object unregistered
    // on the thread that registered them.
    g_bus_unown_name(name);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    g_main_context_pop_thread_default(context);
  }
};

// Blocks until the bus thread reports the name acquired or lost; on failure the thread is joined
// through stop() before throwing, because a joinable std::thread destroyed with Impl would call
// std::terminate.
TrayHost::TrayHost() : m_impl(std::make_unique<Impl>()) {
  Impl& impl = *m_impl;
  impl.bus = session_bus();
  impl.context = g_main_context_new();
  impl.loop = g_main_loop_new(impl.context, FALSE);
  // The reference to impl stays valid because Impl lives in m_impl until stop() has joined this
  // thread.
  impl.thread = std::thread([&impl] { impl.serve(); });
  std::unique_lock lock(impl.mutex);
  impl.changed.wait(lock, [&] { return impl.owned || impl.lost; });
  if (!impl.owned) {
    // The lock must be dropped first: the bus thread's callbacks take the same mutex, and stop()
    // joins that thread.
    lock.unlock();
    stop();
    throw std::runtime_error("another tray host owns org.kde.StatusNotifierWatcher");
  }
}

TrayHost::~TrayHost() {
  stop();
}

// Safe to call twice, since m_impl is null after the first call. The quit is queued onto the bus
// thread's own context, and the join waits for serve()'s cleanup before the loop, context and bus
// are released.
void TrayHost::stop() {
  if (!m_impl) return;
  Impl& impl = *m_impl;
  if (impl.thread.joinable()) {
    g_main_context_invoke(
        impl.context,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl.loop);
    impl.thread.join();
  }
  g_main_loop_unref(impl.loop);
  g_main_context_unref(impl.context);
  g_object_unref(impl.bus);
  m_impl.reset();
}

// Returns a copy taken under the lock, so the caller can read it while the bus thread keeps
// appending.
std::vector<TrayHost::Registration> TrayHost::registrations() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->registrations;
}

// Checks the existing list first, then rescans on each notification until the timeout; returns the
// earliest registration from pid, or nullopt. A pid of 0 matches registrations whose pid lookup
// failed.
std::optional<TrayHost::Registration> TrayHost::wait_for_item(
    int pid, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  std::optional<Registration> found;
  m_impl->changed.wait_for(lock, timeout, [&] {
    for (const Registration& r : m_impl->registrations) {
      if (r.pid == pid) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Asks for the whole layout: parent 0, depth -1 for all levels, and an empty property list for all
// properties. Child 0 of the reply, the layout revision, is ignored.
std::optional<MenuEntry> TrayHost::menu(const std::string& sender, const std::string& path) {
  GDBusConnection* bus = session_bus();
  GVariant* reply = g_dbus_connection_call_sync(
      bus, sender.c_str(), path.c_str(), kMenuInterface, "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // The call is synchronous, so the bus reference can be dropped before the reply is read.
  g_object_unref(bus);
  if (reply == nullptr) return std::nullopt;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  MenuEntry root = read_entry(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return root;
}

// Sends a dbusmenu "clicked" event with an int32 0 payload and timestamp 0; true only means the
// item answered without error.
bool TrayHost::click(const std::string& sender, const std::string& path, int id) {
  GDBusConnection* bus = session_bus();
  GVariant* reply = g_dbus_connection_call_sync(
      bus, sender.c_str(), path.c_str(), kMenuInterface, "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace velnar::test
