#include "platform/gtk/layer_shell.h"

#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>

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

}  // namespace tessary::platform::gtk
