/*
 * Gives Xlib access to GDK's display and works out a monitor's free area on multi-monitor X11
 * setups. long_property reads 32-bit window properties, and x11_struts walks the window manager's
 * client list collecting each window's reserved strips. monitor_work_area scales the monitor to
 * device pixels and lets tray::area_beside_struts cut the struts out. It then scales back and
 * intersects the result with GDK's own work area. A plasmashell answer, when there is one, is used
 * before any of that.
 */
#include "platform/gtk/x11_display.h"

// Before Xlib's header, whose macros (Status, None) would rewrite them.
#include "platform/gtk/plasma_work_area.h"
#include "tray/struts.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tessary::platform::gtk {

namespace {

// A CARDINAL or WINDOW array property of `window`; empty where it has none.
std::vector<unsigned long> long_property(Display* display, ::Window window, const char* name,
                                         Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // Reads at most 4096 longs from offset 0 without deleting the property; anything beyond is left
  // unread.
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type,
                         &actual_type, &format, &count, &remaining, &data);
  std::vector<unsigned long> values;
  // A missing property, another type or a format other than 32 all give an empty vector.
  if (status == Success && data != nullptr && format == 32 && actual_type == type) {
    // Xlib hands 32-bit properties over as longs.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  // The data is freed whatever the check decided.
  if (data != nullptr) XFree(data);
  return values;
}

// What the managed windows (panels and docks among them) reserve.
std::vector<tray::Strut> x11_struts(GdkDisplay* gdk_display, Display* display) {
  std::vector<tray::Strut> struts;
  const ::Window root = DefaultRootWindow(display);
  // A window may go between the listing and the reading.
  gdk_x11_display_error_trap_push(gdk_display);
  // Windows are read one by one, and errors from windows that vanished meanwhile are trapped and
  // dropped after the loop.
  for (unsigned long window : long_property(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto values = long_property(display, window, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL);
    // _NET_WM_STRUT_PARTIAL holds 12 values: the four widths, then the start and end along the
    // left, right, top and bottom edges.
    if (values.size() < 12) {
      // The older form reserves each edge along its whole length.
      values = long_property(display, window, "_NET_WM_STRUT", XA_CARDINAL);
      if (values.size() < 4) continue;
      values.resize(4);
      // whole is the largest signed long, so each 0 to whole range covers any coordinate.
      const unsigned long whole = ~0UL >> 1;
      values.insert(values.end(), {0, whole, 0, whole, 0, whole, 0, whole});
    }
    tray::Strut strut;
    double* fields[] = {&strut.left,          &strut.right,          &strut.top,
                        &strut.bottom,        &strut.left_start_y,   &strut.left_end_y,
                        &strut.right_start_y, &strut.right_end_y,    &strut.top_start_x,
                        &strut.top_end_x,     &strut.bottom_start_x, &strut.bottom_end_x};
    for (std::size_t i = 0; i < 12; ++i) *fields[i] = static_cast<double>(values[i]);
    struts.push_back(strut);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return struts;
}

}  // namespace

_XDisplay* gdk_x11_xdisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

bool x11_tray_manager_present() {
  Display* display = gdk_x11_xdisplay();
  if (display == nullptr) return false;
  // The tray manager owns _NET_SYSTEM_TRAY_Sn, n being the screen number; any owner counts.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

GdkRectangle monitor_work_area(GdkMonitor* monitor) {
  if (auto plasma = plasma_work_area(monitor)) return *plasma;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GdkDisplay* gdk_display = gdk_monitor_get_display(monitor);
  // With one monitor, or off X11, GDK's own work area is returned.
  if (!GDK_IS_X11_DISPLAY(gdk_display) || gdk_display_get_n_monitors(gdk_display) < 2) return area;
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  // Struts are in the screen's pixels, GDK's rectangles in logical ones.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  const TrayRect beside = tray::area_beside_struts(
      TrayRect{double(geometry.x) * scale, double(geometry.y) * scale,
               double(geometry.width) * scale, double(geometry.height) * scale},
      DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)),
      x11_struts(gdk_display, display));
  // Rounding inward keeps the result inside the free part. With scale 2, device x 101 to 1919
  // becomes left ceil(50.5) = 51 and right floor(959.5) = 959, width 908.
  const int left = static_cast<int>(std::ceil(beside.x / scale));
  const int top = static_cast<int>(std::ceil(beside.y / scale));
  const GdkRectangle free{left, top,
                          static_cast<int>(std::floor((beside.x + beside.width) / scale)) - left,
                          static_cast<int>(std::floor((beside.y + beside.height) / scale)) - top};
  GdkRectangle both;
  // When the two rectangles do not overlap, GDK's area is kept as it is.
  return gdk_rectangle_intersect(&area, &free, &both) ? both : area;
}

}  // namespace tessary::platform::gtk
