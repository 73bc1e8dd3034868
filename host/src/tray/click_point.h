// Where a click on the menu-bar item happened, as far as placement goes. Tray
// hosts report the click point; some report none (0, 0), some a point outside
// every monitor, and some one relative to their own widget (waybar). Then the
// pointer's position at click time stands in.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tessary::tray {

// `monitors` are the monitors' areas in the coordinates of `reported`. Nothing
// when the reported point cannot be trusted and no pointer position is known.
std::optional<platform::TrayRect> click_point(const platform::TrayRect& reported,
                                              const std::vector<platform::TrayRect>& monitors,
                                              bool widget_relative,
                                              const std::optional<platform::TrayRect>& pointer);

// Where a popover opened at the pointer, with no item rectangle known (a menu
// entry chose it), hangs from: the pointer's x on the work area's edge beside
// the panel nearest the pointer, the top edge for a top panel and the bottom
// edge for a bottom one. The pointer itself when no monitor holds it.
platform::TrayRect hang_from_panel(const platform::TrayRect& pointer,
                                   const std::vector<platform::MonitorArea>& monitors);

// Where to hang a popover when neither the host nor the pointer says where the
// item is (an X11 program on a Wayland compositor sees the pointer only over
// its own windows): the right end of the first monitor's panel, where status
// items sit on every common desktop; the top edge unless only the bottom one
// has a panel.
platform::TrayRect panel_end(const std::vector<platform::MonitorArea>& monitors);

// Tray hosts known to send points relative to their own widget, by process name.
bool sends_widget_relative_points(std::string_view process_name);

// Tray hosts known to send points in GDK's logical pixels rather than the X
// screen's (XFCE's panel and its plugins' wrappers are GTK 3 programs): at a
// window scale of 2 their points are halves of the screen's already. waybar's
// are logical too (and relative to its widget) at any output scale.
bool sends_logical_points(std::string_view process_name);

}  // namespace tessary::tray
