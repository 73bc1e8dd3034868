/*
 * Reads the time since the last input from the X11 MIT-SCREEN-SAVER extension on GDK's display;
 * both functions answer false or empty off X11.
 */
#include "platform/gtk/x11_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/gtk/x11_display.h"

namespace tessary::platform::gtk {

bool x11_idle_available() {
  Display* display = gdk_x11_xdisplay();
  int event_base = 0, error_base = 0;
  return display != nullptr && XScreenSaverQueryExtension(display, &event_base, &error_base);
}

std::optional<std::int64_t> x11_idle_ms() {
  Display* display = gdk_x11_xdisplay();
  if (display == nullptr) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  std::optional<std::int64_t> ms;
  // A failed query leaves the result empty, and info is freed either way.
  if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) {
    ms = static_cast<std::int64_t>(info->idle);
  }
  XFree(info);
  return ms;
}

}  // namespace tessary::platform::gtk
