#include "tray/struts.h"

#include <algorithm>

namespace tessary::tray {

namespace {

// Whether the inclusive span [start, end] meets [from, from + length).
bool meets(double start, double end, double from, double length) {
  return start < from + length && end >= from;
}

}  // namespace

platform::TrayRect area_beside_struts(const platform::TrayRect& monitor, double screen_width,
                                      double screen_height, const std::vector<Strut>& struts) {
  double left = monitor.x;
  double top = monitor.y;
  double right = monitor.x + monitor.width;
  double bottom = monitor.y + monitor.height;
  for (const Strut& strut : struts) {
    if (strut.top > 0 && meets(strut.top_start_x, strut.top_end_x, monitor.x, monitor.width)) {
      top = std::max(top, strut.top);
    }
    if (strut.bottom > 0 &&
        meets(strut.bottom_start_x, strut.bottom_end_x, monitor.x, monitor.width)) {
      bottom = std::min(bottom, screen_height - strut.bottom);
    }
    if (strut.left > 0 && meets(strut.left_start_y, strut.left_end_y, monitor.y, monitor.height)) {
      left = std::max(left, strut.left);
    }
    if (strut.right > 0 &&
        meets(strut.right_start_y, strut.right_end_y, monitor.y, monitor.height)) {
      right = std::min(right, screen_width - strut.right);
    }
  }
  // A strip deeper than the monitor (one reserved on a monitor beyond it)
  // would leave nothing; such a monitor keeps its whole area.
  if (right <= left || bottom <= top) return monitor;
  return {left, top, right - left, bottom - top};
}

}  // namespace tessary::tray
