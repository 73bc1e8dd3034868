#include "platform/gtk/layer_shell.h"

#include <gtk-layer-shell/gtk-layer-shell.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

#include "platform/gtk/x11_display.h"

namespace tessary::platform::gtk {

namespace {

bool enabled_ = false;

gboolean paint_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

GtkWindow* transparent_window(GtkWindowType type) {
  GtkWidget* window = gtk_window_new(type);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(paint_transparent), nullptr);
  return GTK_WINDOW(window);
}

// No protocol tells a client the area bars leave free, but a layer surface
// stretched between two edges, with an exclusive zone of 0, is sized to it by
// the compositor, and resized whenever a bar or the output's scale changes.
// One such gauge per output, a pixel wide, transparent, on the background
// layer and passing all input through, keeps the free height at hand, so a
// placement needs no round trip.
std::map<GdkMonitor*, GtkWidget*> gauges_;

void forget_gauge(GtkWidget* window, gpointer) {
  std::erase_if(gauges_, [window](const auto& entry) { return entry.second == window; });
}

void add_gauge(GdkDisplay*, GdkMonitor* monitor, gpointer) {
  GtkWindow* window = transparent_window(GTK_WINDOW_TOPLEVEL);
  gtk_layer_init_for_window(window);
  gtk_layer_set_monitor(window, monitor);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_BACKGROUND);
  gtk_layer_set_namespace(window, "tessary-vodivuved-gauge");
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_layer_set_exclusive_zone(window, 0);
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(window, edge, TRUE);
  }
  gtk_widget_set_size_request(GTK_WIDGET(window), 1, 1);
  gtk_widget_realize(GTK_WIDGET(window));
  cairo_region_t* nowhere = cairo_region_create();
  gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nowhere);
  cairo_region_destroy(nowhere);
  // An output that goes closes its layer surfaces, which destroys the window.
  g_signal_connect(window, "destroy", G_CALLBACK(forget_gauge), nullptr);
  gauges_[monitor] = GTK_WIDGET(window);
  gtk_widget_show(GTK_WIDGET(window));
}

void remove_gauge(GdkDisplay*, GdkMonitor* monitor, gpointer) {
  const auto found = gauges_.find(monitor);
  if (found != gauges_.end()) gtk_widget_destroy(found->second);
}

void gauge_free_heights() {
  static bool gauging = false;
  GdkDisplay* display = gdk_display_get_default();
  if (gauging || display == nullptr) return;
  gauging = true;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    add_gauge(display, gdk_display_get_monitor(display, i), nullptr);
  }
  g_signal_connect(display, "monitor-added", G_CALLBACK(add_gauge), nullptr);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(remove_gauge), nullptr);
}

}  // namespace

bool wayland_compositor_offers(std::string_view interface) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  struct Search {
    std::string_view wanted;
    bool found = false;
  } search{interface};
  static const wl_registry_listener kListener{
      [](void* data, wl_registry*, std::uint32_t, const char* name, std::uint32_t) {
        auto* found = static_cast<Search*>(data);
        found->found = found->found || found->wanted == name;
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &search);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return search.found;
}

void enable_layer_shell(bool enabled) { enabled_ = enabled; }

std::optional<int> free_height(GdkMonitor* monitor) {
  const auto found = gauges_.find(monitor);
  if (found == gauges_.end()) return std::nullopt;
  // Until the compositor's first configure the window keeps its 1 × 1 request.
  const int height = gtk_widget_get_allocated_height(found->second);
  return height > 1 ? std::optional<int>(height) : std::nullopt;
}

void prepare_layer_shell(GtkWindow* window) {
  if (!enabled_ || !gtk_layer_is_supported()) return;
  gauge_free_heights();
  gtk_layer_init_for_window(window);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_namespace(window, "tessary-vodivuved-popover");
  // Keyboard focus when clicked or shown, and focus loss when the user moves
  // on, as with an ordinary window. The protocol has that from version 4 on;
  // before it (KWin 5.27) only exclusive focus lets the page be typed in.
  constexpr guint kOnDemandSince = 4;
  gtk_layer_set_keyboard_mode(window, gtk_layer_get_protocol_version() >= kOnDemandSince
                                          ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                          : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  // An exclusive zone of 0 keeps the surface clear of the panel's own zone.
  gtk_layer_set_exclusive_zone(window, 0);
}

bool is_layer_window(GtkWindow* window) { return gtk_layer_is_layer_window(window) != FALSE; }

void anchor_on_layer(GtkWindow* window, GdkMonitor* monitor, int left, bool bottom, int edge) {
  gtk_layer_set_monitor(window, monitor);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, bottom ? FALSE : TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom ? TRUE : FALSE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, std::max(0, left));
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, bottom ? 0 : std::max(0, edge));
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom ? std::max(0, edge) : 0);
}

namespace {

constexpr guint kProbeTimeoutMs = 300;

struct Probe {
  // One surface per output with layer shell (the compositor would put a
  // single one on the output it deems current, not necessarily the pointer's),
  // one over the whole screen without.
  std::vector<GtkWidget*> windows;
  guint timeout = 0;
  std::function<void(std::optional<TrayRect>)> done;
  // Where the X server last saw the pointer: mapping a window under that
  // spot makes the server itself report an entry there, whether or not the
  // pointer is over an X window at all.
  std::optional<TrayRect> stale;
};

void finish_probe(Probe* probe, std::optional<TrayRect> position) {
  if (probe->timeout != 0) g_source_remove(probe->timeout);
  auto done = std::move(probe->done);
  for (GtkWidget* window : probe->windows) gtk_widget_destroy(window);
  delete probe;
  done(position);
}

gboolean on_probe_crossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (!gtk_layer_is_layer_window(GTK_WINDOW(widget))) {
    if (probe->stale && probe->stale->x == event->x_root && probe->stale->y == event->y_root) return TRUE;
    finish_probe(probe, TrayRect{event->x_root, event->y_root, 0, 0});
    return TRUE;
  }
  // Anchored to every edge, the surface covers its output: its own
  // coordinates are the output's, offset by the output's place.
  GdkRectangle output{};
  if (GdkMonitor* monitor = gtk_layer_get_monitor(GTK_WINDOW(widget))) gdk_monitor_get_geometry(monitor, &output);
  finish_probe(probe, TrayRect{output.x + event->x, output.y + event->y, 0, 0});
  return TRUE;
}

gboolean on_probe_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  GdkEventCrossing crossing{};
  crossing.x = event->x;
  crossing.y = event->y;
  crossing.x_root = event->x_root;
  crossing.y_root = event->y_root;
  return on_probe_crossing(widget, &crossing, data);
}

gboolean on_probe_timeout(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  probe->timeout = 0;
  finish_probe(probe, std::nullopt);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<TrayRect> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
#ifdef GDK_WINDOWING_WAYLAND
  // Wayland tells no client where the pointer is outside its own surfaces.
  if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) return std::nullopt;
#endif
  if (pointer == nullptr) return std::nullopt;
  double x = 0;
  double y = 0;
  // Already logical: GDK reports the pointer in its own coordinates. Not
  // rounded: at a window scale of 2 an odd screen pixel is a half logical
  // one, as in the crossing events the pointer probe compares this with.
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  return TrayRect{x, y, 0, 0};
}

std::vector<MonitorArea> monitor_work_areas() {
  std::vector<MonitorArea> found;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return found;
  const auto rect = [](const GdkRectangle& r) {
    return TrayRect{double(r.x), double(r.y), double(r.width), double(r.height)};
  };
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const GdkRectangle work_area = monitor_work_area(monitor);
    // The primary monitor first: it holds the panel where nothing says otherwise.
    found.insert(monitor == primary ? found.begin() : found.end(), MonitorArea{rect(geometry), rect(work_area)});
  }
  return found;
}

bool pointer_is_stale() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && GDK_IS_X11_DISPLAY(display) && wayland != nullptr && wayland[0] != '\0';
#else
  return false;
#endif
}

void probe_pointer(std::function<void(std::optional<TrayRect>)> done) {
  const bool layer = enabled_ && gtk_layer_is_supported();
  GdkDisplay* display = gdk_display_get_default();
  if (!layer && !pointer_is_stale()) {
    done(std::nullopt);
    return;
  }
  auto* probe = new Probe{{}, 0, std::move(done), layer ? std::nullopt : pointer_position()};
  const auto add_window = [probe, layer]() {
    GtkWidget* window = GTK_WIDGET(transparent_window(layer ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP));
    gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(window, "enter-notify-event", G_CALLBACK(on_probe_crossing), probe);
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_probe_motion), probe);
    probe->windows.push_back(window);
    return GTK_WINDOW(window);
  };
  if (!layer) {
    // Over every monitor: the pointer may be on any of them.
    GdkRectangle screen{};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle geometry;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
      gdk_rectangle_union(&screen, &geometry, &screen);
    }
    GtkWindow* window = add_window();
    gtk_window_move(window, screen.x, screen.y);
    gtk_window_set_default_size(window, std::max(1, screen.width), std::max(1, screen.height));
  }
  for (int i = 0; layer && i < gdk_display_get_n_monitors(display); ++i) {
    GtkWindow* window = add_window();
    gtk_layer_init_for_window(window);
    gtk_layer_set_monitor(window, gdk_display_get_monitor(display, i));
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_namespace(window, "tessary-vodivuved-pointer");
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    // -1: over panels too, where the pointer rests after a click on the tray.
    gtk_layer_set_exclusive_zone(window, -1);
    for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                      GTK_LAYER_SHELL_EDGE_BOTTOM}) {
      gtk_layer_set_anchor(window, edge, TRUE);
    }
  }
  probe->timeout = g_timeout_add(kProbeTimeoutMs, on_probe_timeout, probe);
  for (GtkWidget* window : probe->windows) gtk_widget_show(window);
}

}  // namespace tessary::platform::gtk
