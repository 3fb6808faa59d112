// The end of a session: when logind announces a power-off or a log-out, a
// quit is marked as real, so the window's next close ends the program in
// its usual way instead of hiding it. Nothing keeps the computer awake here
// and nothing relaunches the program at sign-in (its own autostart entry
// does that). The system bus is GLib's: DBUS_SYSTEM_BUS_ADDRESS points it
// elsewhere.
#include <memory>

#include "desktop/internal/window_gtk.h"

namespace kr::desktop::internal {

namespace {

void on_prepare_for_shutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
  try {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    auto& power_off = *static_cast<std::function<void()>*>(data);
    if (starting && power_off) power_off();
  } catch (...) {
  }
}

}  // namespace

void session_setup(std::function<void()> power_off) {
  static bool subscribed = false;
  if (subscribed) return;
  subscribed = true;
  // Asked for without waiting: no bus, or no logind on it, is silence.
  g_bus_get(
      G_BUS_TYPE_SYSTEM, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> power_off(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
          if (error) g_error_free(error);
          return;
        }
        // Held for the life of the process, as is the subscription.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                           "PrepareForShutdown", "/org/freedesktop/login1", nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_shutdown, power_off.release(),
                                           [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
      },
      new std::function<void()>(std::move(power_off)));
}

}  // namespace kr::desktop::internal
