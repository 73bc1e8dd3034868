// X11 specifics kept apart: Xlib's headers define macros (Status, None, ...)
// that clash with ordinary C++ names.
#pragma once

#include <gdk/gdk.h>

namespace tessary::platform::gtk {

// The display server's current time for focus requests, GDK_CURRENT_TIME when
// the window is not an X11 window.
guint32 server_time(GdkWindow* window);

}  // namespace tessary::platform::gtk
