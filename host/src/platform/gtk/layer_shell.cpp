#include "platform/gtk/layer_shell.h"

#include <gtk-layer-shell/gtk-layer-shell.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tessary::platform::gtk {

namespace {
bool enabled_ = false;
}  // namespace

void enable_layer_shell(bool enabled) { enabled_ = enabled; }

void prepare_layer_shell(GtkWindow* window) {
  if (!enabled_ || !gtk_layer_is_supported()) return;
  gtk_layer_init_for_window(window);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_namespace(window, "tessary-vodivuved-popover");
  // Keyboard focus when clicked or shown, and focus loss when the user moves
  // on, as with an ordinary window.
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
  // An exclusive zone of 0 keeps the surface clear of the panel's own zone.
  gtk_layer_set_exclusive_zone(window, 0);
}

bool place_on_layer(GtkWindow* window, int x, int y) {
  if (!gtk_layer_is_layer_window(window)) return false;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  int output_width = 0;
  int output_height = 0;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gtk_layer_get_monitor(window);
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    output_width = geometry.width;
    output_height = geometry.height;
  }
  const bool bottom = output_height > 0 && y > output_height / 2;
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, bottom ? FALSE : TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom ? TRUE : FALSE);
  const int left = output_width > 0 ? std::clamp(x, 0, std::max(0, output_width - width)) : std::max(0, x);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, left);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, 0);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, 0);
  return true;
}

namespace {

constexpr guint kProbeTimeoutMs = 300;

struct Probe {
  GtkWidget* window = nullptr;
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
  gtk_widget_destroy(probe->window);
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
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget))) {
    gdk_monitor_get_geometry(monitor, &output);
  }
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

gboolean on_probe_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  return TRUE;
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
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Already logical: GDK reports the pointer in its own coordinates.
  return TrayRect{static_cast<double>(x), static_cast<double>(y), 0, 0};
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
    GdkRectangle work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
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
  auto* probe = new Probe{gtk_window_new(layer ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP), 0, std::move(done),
                          layer ? std::nullopt : pointer_position()};
  GtkWindow* window = GTK_WINDOW(probe->window);
  if (!layer) {
    // Over every monitor: the pointer may be on any of them.
    GdkRectangle screen{};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle geometry;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
      gdk_rectangle_union(&screen, &geometry, &screen);
    }
    gtk_window_move(window, screen.x, screen.y);
    gtk_window_set_default_size(window, std::max(1, screen.width), std::max(1, screen.height));
  }
  if (layer) gtk_layer_init_for_window(window);
  if (layer) {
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
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(probe->window))) {
    gtk_widget_set_visual(probe->window, visual);
  }
  gtk_widget_set_app_paintable(probe->window, TRUE);
  gtk_widget_add_events(probe->window, GDK_ENTER_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(probe->window, "draw", G_CALLBACK(on_probe_draw), nullptr);
  g_signal_connect(probe->window, "enter-notify-event", G_CALLBACK(on_probe_crossing), probe);
  g_signal_connect(probe->window, "motion-notify-event", G_CALLBACK(on_probe_motion), probe);
  probe->timeout = g_timeout_add(kProbeTimeoutMs, on_probe_timeout, probe);
  gtk_widget_show(probe->window);
}

}  // namespace tessary::platform::gtk
