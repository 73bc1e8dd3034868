// The popover as a wlr-layer-shell surface, for wlroots compositors (sway and
// kin), which place ordinary windows themselves: anchored to the panel's edge
// under the click's x. Off unless enabled at start and offered by the
// compositor.
#pragma once

#include <gtk/gtk.h>

namespace tessary::platform::gtk {

// Process-wide, before the first window is made.
void enable_layer_shell(bool enabled);

// Makes `window` a layer surface when layer shell is enabled and supported;
// call before the window is realised.
void prepare_layer_shell(GtkWindow* window);

// Anchors a layer-surface `window` so its left edge is at `x` and it hangs
// from the edge of the output nearer to `y`. False for ordinary windows.
bool place_on_layer(GtkWindow* window, int x, int y);

}  // namespace tessary::platform::gtk
