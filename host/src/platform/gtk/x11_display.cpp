#include "platform/gtk/x11_display.h"

#include <gdk/gdkx.h>

namespace tessary::platform::gtk {

_XDisplay* gdk_x11_xdisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

}  // namespace tessary::platform::gtk
