// The popover as a wlr-layer-shell surface, for wlroots compositors (sway and
// kin), which place ordinary windows themselves, and KWin: anchored to the
// panel's edge under the click's x. Off unless enabled at start and offered by the
// compositor.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tessary::platform::gtk {

// Whether the compositor of WAYLAND_DISPLAY announces the global
// `interface`; false when none answers. Its own short connection, so it can
// be asked before GDK opens its display.
bool wayland_compositor_offers(std::string_view interface);

// Process-wide, before the first window is made.
void enable_layer_shell(bool enabled);

// Makes `window` a layer surface when layer shell is enabled and supported;
// call before the window is realised.
void prepare_layer_shell(GtkWindow* window);

bool is_layer_window(GtkWindow* window);

// The height, in logical pixels, that `monitor`'s output leaves a surface
// kept clear of panels (the output's less the exclusive zones of bars), as the
// compositor last told it; none before it has, or without layer shell.
std::optional<int> free_height(GdkMonitor* monitor);

// Puts a layer-surface `window` on `monitor`'s output, its left edge `left`
// logical pixels from the output's, hanging from its top edge (below the
// compositor's own panels), or from its bottom edge with `bottom`, `edge`
// logical pixels off that edge (below panels the compositor does not know).
void anchor_on_layer(GtkWindow* window, GdkMonitor* monitor, int left, bool bottom, int edge);

// Wayland tells a client where the pointer is only over the client's own
// surfaces, and Xwayland knows it only over X windows. A transparent surface
// over the whole screen, shown for a moment (a layer surface with layer
// shell, else an X11 override-redirect window), learns the position from the
// pointer's entry (display coordinates). `done` runs once on the main thread:
// the position, or none when no entry came in time or neither kind of
// surface is at hand.
void probe_pointer(std::function<void(std::optional<TrayRect>)> done);

// The pointer's position in GDK's coordinates (X11); none on Wayland.
std::optional<TrayRect> pointer_position();

// Each monitor's whole and free area (without panels), in GDK's coordinates,
// the primary monitor first.
std::vector<MonitorArea> monitor_work_areas();

// Whether a pointer query may answer with where the pointer last was over our
// own windows rather than where it is: an X11 display inside a Wayland session.
bool pointer_is_stale();

}  // namespace tessary::platform::gtk
