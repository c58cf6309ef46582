/*
 * Asks the session bus daemon, through its NameHasOwner method, whether any connection owns a
 * given name. Failing to reach the bus, or receiving no answer, counts as not owned.
 */
#include "shell/gtk/session_bus.hpp"

#include <gio/gio.h>

namespace velnar::platform::gtk {

namespace {

// Bounds the synchronous call so a stalled bus holds the caller up for at most 2 s.
constexpr int kBusTimeoutMs = 2000;

}  // namespace

bool session_bus_name_owned(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // A reply that is not of type (b) comes back as an error, and so as false.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
      nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace velnar::platform::gtk
