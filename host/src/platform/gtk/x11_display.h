// GDK's display as an Xlib display, for the code that talks to X11 directly.
// Declared without Xlib's header: its macros (Status, None) collide with our names.
#pragma once

#include <gdk/gdk.h>

struct _XDisplay;

namespace tessary::platform::gtk {

// Null unless GDK runs on an X11 display.
_XDisplay* gdk_x11_xdisplay();

// Whether an XEmbed system tray manages the default screen's tray selection.
bool x11_tray_manager_present();

// The part of `monitor` that panels leave free, in GDK's logical pixels. On
// X11 GDK knows it for the primary monitor only and gives any other monitor
// whole, panel and all; there the panels' reserved strips are taken out too.
// On Wayland it is the whole output, but where plasmashell tells less.
GdkRectangle monitor_work_area(GdkMonitor* monitor);

}  // namespace tessary::platform::gtk
