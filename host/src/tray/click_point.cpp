/*
 * Chooses the point a popover is placed from when tray hosts report clicks unreliably. click_point
 * checks the reported point against the monitors and the host's habits, falling back to the
 * pointer position. hang_from_panel and panel_end produce an edge point on the work area when no
 * click point exists at all. The two process-name checks let callers tell which hosts send
 * widget-relative or logical points.
 */
#include "tray/click_point.h"

#include <array>
#include <cctype>

namespace tessary::tray {

namespace {

// Half-open: a point on the right or bottom edge belongs to the next monitor, not this one.
bool inside(const platform::TrayRect& area, double x, double y) {
  return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

}  // namespace

// The reported rectangle is kept whole only when it is non-zero, on a monitor and not
// widget-relative. For example, reported (0, 0) with the pointer at (500, 10) gives {500, 10, 0,
// 0}. With no pointer and no monitors, reported comes back even if it is (0, 0).
std::optional<platform::TrayRect> click_point(const platform::TrayRect& reported,
                                              const std::vector<platform::TrayRect>& monitors,
                                              bool widget_relative,
                                              const std::optional<platform::TrayRect>& pointer) {
  bool on_monitor = false;
  for (const auto& monitor : monitors) on_monitor = on_monitor || inside(monitor, reported.x, reported.y);
  // (0, 0) counts as missing even when a monitor holds the origin.
  const bool no_point = reported.x == 0 && reported.y == 0;
  // With no monitor known there is nothing to judge the point by.
  const bool off_screen = !monitors.empty() && !on_monitor;
  if (!no_point && !off_screen && !widget_relative) return reported;
  if (pointer) return platform::TrayRect{pointer->x, pointer->y, 0, 0};
  if (monitors.empty()) return reported;
  return std::nullopt;
}

// The first monitor whose whole area holds the pointer decides. For example, geometry y 0 height
// 1080 with work area y 32 height 1048 has only a top panel, so the result is {pointer.x, 32, 0,
// 0}.
platform::TrayRect hang_from_panel(const platform::TrayRect& pointer,
                                   const std::vector<platform::MonitorArea>& monitors) {
  for (const auto& monitor : monitors) {
    const auto& whole = monitor.geometry;
    const auto& free = monitor.work_area;
    if (!inside(whole, pointer.x, pointer.y)) continue;
    const double top = free.y;
    const double bottom = free.y + free.height;
    const bool top_panel = top > whole.y;
    const bool bottom_panel = bottom < whole.y + whole.height;
    // With panels on both edges or on neither, the nearer edge wins.
    bool hang_from_top = pointer.y - top <= bottom - pointer.y;
    if (top_panel != bottom_panel) hang_from_top = top_panel;
    return platform::TrayRect{pointer.x, hang_from_top ? top : bottom, 0, 0};
  }
  return pointer;
}

// An empty list gives a default-constructed rectangle. For example, geometry 0,0,1920,1080 with
// work area 0,0,1920,1040 has only a bottom panel, giving {1919, 1040, 0, 0}: the last column
// inside the work area.
platform::TrayRect panel_end(const std::vector<platform::MonitorArea>& monitors) {
  if (monitors.empty()) return {};
  const auto& whole = monitors.front().geometry;
  const auto& free = monitors.front().work_area;
  const bool top_panel = free.y > whole.y;
  const bool bottom_panel = free.y + free.height < whole.y + whole.height;
  const double y = bottom_panel && !top_panel ? free.y + free.height : free.y;
  return platform::TrayRect{free.x + free.width - 1, y, 0, 0};
}

// The names must match exactly; no prefix or suffix is accepted.
bool sends_widget_relative_points(std::string_view process_name) {
  static constexpr std::array<std::string_view, 2> kHosts{"waybar", ".waybar-wrapped"};
  for (auto host : kHosts) {
    if (process_name == host) return true;
  }
  return false;
}

bool sends_logical_points(std::string_view process_name) {
  // XFCE runs its tray plugins in a wrapper process it names panel-<id>-<plugin>.
  constexpr std::string_view kPluginPrefix = "panel-";
  // Only the first character after the prefix is checked: "panel-" alone or "panel-x…" are
  // rejected, and "panel-12-…" is accepted.
  const bool xfce_plugin = process_name.starts_with(kPluginPrefix) && process_name.size() > kPluginPrefix.size() &&
                           std::isdigit(static_cast<unsigned char>(process_name[kPluginPrefix.size()])) != 0;
  return process_name == "xfce4-panel" || xfce_plugin || sends_widget_relative_points(process_name);
}

}  // namespace tessary::tray
