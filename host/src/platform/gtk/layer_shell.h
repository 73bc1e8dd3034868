// The popover as a wlr-layer-shell surface, for wlroots compositors (sway and
// kin), which place ordinary windows themselves: anchored to the panel's edge
// under the click's x. Off unless enabled at start and offered by the
// compositor.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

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
// surfaces. When layer shell is in use, a transparent surface over the whole
// output is shown for a moment and the pointer's entry into it gives the
// position (display coordinates). `done` runs once on the main thread: the
// position, or none when layer shell is off or no entry came in time.
void probe_pointer(std::function<void(std::optional<TrayRect>)> done);

}  // namespace tessary::platform::gtk
