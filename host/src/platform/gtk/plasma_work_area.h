// Plasma on Wayland: the part of an output that Plasma's panels leave free.
// Wayland tells its clients nothing of panels (GDK's work area there is the
// whole output), and KWin lays layer surfaces out around other layer
// surfaces only, not around Plasma's panels. plasmashell shares each
// output's free rectangle on the session bus, by the output's name.
#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace tessary::platform::gtk {

// In GDK's logical pixels; none unless GDK runs on Wayland and plasmashell
// answers for `monitor`'s output.
std::optional<GdkRectangle> plasma_work_area(GdkMonitor* monitor);

}  // namespace tessary::platform::gtk
