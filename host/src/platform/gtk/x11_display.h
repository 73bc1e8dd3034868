// GDK's display as an Xlib display, for the code that talks to X11 directly.
// Declared without Xlib's header: its macros (Status, None) collide with our names.
#pragma once

struct _XDisplay;

namespace tessary::platform::gtk {

// Null unless GDK runs on an X11 display.
_XDisplay* gdk_x11_xdisplay();

}  // namespace tessary::platform::gtk
