// The popover as a wlr-layer-shell surface, for wlroots compositors (sway and
// kin), which place ordinary windows themselves: anchored to the panel's edge
// under the click's x. Off unless enabled at start and offered by the
// compositor.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace tessary::platform::gtk {

// Process-wide, before the first window is made.
void enable_layer_shell(bool enabled);

// Makes `window` a layer surface when layer shell is enabled and supported;
// call before the window is realised.
void prepare_layer_shell(GtkWindow* window);

// Anchors a layer-surface `window` so its left edge is at `x` and it hangs
// from the edge of the output nearer to `y`. False for ordinary windows.
bool place_on_layer(GtkWindow* window, int x, int y);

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
