// The room a monitor leaves to windows beside the panels' reserved edges.
// X11 window managers publish one work area for the whole screen, and GDK
// trusts it for the primary monitor only: a panel on another monitor is known
// only by the edge strip its window reserves (_NET_WM_STRUT_PARTIAL).
#pragma once

#include <vector>

#include "platform/platform.h"

namespace tessary::tray {

// One window's reservation, in the screen's pixels: how deep a strip each
// screen edge holds, and which span along that edge it covers (inclusive).
struct Strut {
  double left = 0, right = 0, top = 0, bottom = 0;
  double left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
  double top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
};

// `monitor` less the strips that `struts` reserve across it; strips that pass
// beside it leave it whole. `screen_width` and `screen_height` are the whole
// screen's, whose edges the strips are measured from.
platform::TrayRect area_beside_struts(const platform::TrayRect& monitor, double screen_width,
                                      double screen_height, const std::vector<Strut>& struts);

}  // namespace tessary::tray
