#include "platform/gtk/x11_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

namespace tessary::platform::gtk {
namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

}  // namespace

bool x11_idle_available() {
  Display* display = x_display();
  int event_base = 0, error_base = 0;
  return display != nullptr && XScreenSaverQueryExtension(display, &event_base, &error_base);
}

std::optional<std::int64_t> x11_idle_ms() {
  Display* display = x_display();
  if (display == nullptr) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  std::optional<std::int64_t> ms;
  if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) {
    ms = static_cast<std::int64_t>(info->idle);
  }
  XFree(info);
  return ms;
}

}  // namespace tessary::platform::gtk
