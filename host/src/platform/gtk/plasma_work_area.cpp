/*
 * Finds a monitor's free area on Plasma under Wayland by asking plasmashell over the session bus.
 * That bus call needs the output's compositor name, which output_name reads by binding xdg-output
 * on GDK's own Wayland connection through a private event queue. plasma_work_area then queries
 * plasmashell with that name and clips the answer to the monitor's geometry. Each failed step,
 * from a non-Wayland display to a missing reply, gives none.
 */
#include "platform/gtk/plasma_work_area.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/gtk/glib_util.h"
#include "xdg-output-client-protocol.h"

namespace tessary::platform::gtk {

namespace {

constexpr int kPlasmaReplyMs = 500;

// Filled in by the listeners during the roundtrips; name stays empty when the compositor never
// names the output.
struct OutputQuery {
  wl_registry* registry = nullptr;
  zxdg_output_manager_v1* manager = nullptr;
  std::optional<std::string> name;
};

void on_global(void* data, wl_registry* registry, std::uint32_t id, const char* interface, std::uint32_t version) {
  auto* query = static_cast<OutputQuery*>(data);
  // Outputs are named from version 2 on.
  if (query->manager != nullptr || std::strcmp(interface, zxdg_output_manager_v1_interface.name) != 0 ||
      version < 2) {
    return;
  }
  // Only the first suitable global is bound, at the offered version capped at 3.
  query->manager = static_cast<zxdg_output_manager_v1*>(
      wl_registry_bind(registry, id, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
}

// The registry lives only for this one query, so removals need no handling.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_name(void* data, zxdg_output_v1*, const char* name) { static_cast<OutputQuery*>(data)->name = name; }
// Only the name is needed, but the listener table must have a function for each event.
void on_position(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void on_size(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void on_done(void*, zxdg_output_v1*) {}
void on_description(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kOutputListener{on_position, on_size, on_done, on_name, on_description};

// The compositor's name of `monitor`'s output ("eDP-1"), asked on GDK's own
// connection through a queue of our own, so GDK's events stay where they are.
std::optional<std::string> output_name(GdkMonitor* monitor) {
  wl_display* display = gdk_wayland_display_get_wl_display(gdk_monitor_get_display(monitor));
  wl_output* output = gdk_wayland_monitor_get_wl_output(monitor);
  if (display == nullptr || output == nullptr) return std::nullopt;
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
  OutputQuery query;
  query.registry = wl_display_get_registry(wrapped);
  wl_registry_add_listener(query.registry, &kRegistryListener, &query);
  // This first roundtrip delivers the globals to on_global on the private queue; the second one,
  // below, delivers the output's name.
  wl_display_roundtrip_queue(display, queue);
  if (query.manager != nullptr) {
    zxdg_output_v1* named = zxdg_output_manager_v1_get_xdg_output(query.manager, output);
    zxdg_output_v1_add_listener(named, &kOutputListener, &query);
    wl_display_roundtrip_queue(display, queue);
    zxdg_output_v1_destroy(named);
    zxdg_output_manager_v1_destroy(query.manager);
  }
  wl_registry_destroy(query.registry);
  wl_proxy_wrapper_destroy(wrapped);
  wl_event_queue_destroy(queue);
  // Everything made here is destroyed before returning, so GDK's connection is left as it was.
  return query.name;
}

}  // namespace

std::optional<GdkRectangle> plasma_work_area(GdkMonitor* monitor) {
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_monitor_get_display(monitor))) return std::nullopt;
  const auto name = output_name(monitor);
  if (!name) return std::nullopt;
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  if (!bus) return std::nullopt;
  raw_error = nullptr;
  // Blocks the caller for up to kPlasmaReplyMs. NO_AUTO_START keeps the bus from launching
  // plasmashell, and a reply that is not a single (iiii) tuple counts as an error.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.kde.plasmashell", "/StrutManager", "org.kde.PlasmaShell.StrutManager", "availableScreenRect",
      g_variant_new("(s)", name->c_str()), G_VARIANT_TYPE("((iiii))"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kPlasmaReplyMs, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!reply) return std::nullopt;
  GdkRectangle free{};
  g_variant_get(reply.get(), "((iiii))", &free.x, &free.y, &free.width, &free.height);
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  GdkRectangle both;
  // Keeps the answer inside the monitor: for a 1920×1080 monitor at 0,0 and a free area of
  // 1920×1036 at 0,0, the result is 1920×1036. A rectangle that misses the monitor entirely gives
  // none.
  if (!gdk_rectangle_intersect(&geometry, &free, &both)) return std::nullopt;
  return both;
}

}  // namespace tessary::platform::gtk
