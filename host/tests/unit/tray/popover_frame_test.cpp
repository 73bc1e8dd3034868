/*
 * Checks fit_popover, which places a popover declared at 360x540 inside a work area. With room, it
 * keeps the wanted spot. It shifts the popover up or left to stay inside the area. It shrinks
 * either dimension to an area smaller than the popover. It rounds a fractional area inward to
 * whole pixels. With an all-zero area, it returns the wanted spot and the declared size.
 */
#include "tray/popover_frame.h"

#include <gtest/gtest.h>

namespace tessary::tray {
namespace {

TEST(PopoverFrame, ShrinksToAShortWorkAreaAndStaysInside) {
  const platform::PhysicalSize declared{360, 540};
  const struct {
    const char* name;
    platform::PhysicalPosition wanted;
    platform::TrayRect area;
    std::int32_t x, y;
    std::uint32_t width, height;
  } cases[] = {
      {"room enough: as declared, where wanted", {842, 36}, {0, 36, 1280, 764}, 842, 36, 360, 540},
      {"crossing the bottom: moved up", {20, 300}, {0, 0, 1280, 800}, 20, 260, 360, 540},
      {"crossing the right edge: moved left", {1100, 36}, {0, 36, 1280, 764}, 920, 36, 360, 540},
      // sway at scale 2 on a 1280x800 panel, a bar of 30 on top.
      {"short area below a top bar", {200, 30}, {0, 30, 640, 370}, 200, 30, 360, 370},
      {"short area above a bottom bar, asked too low", {100, 380}, {0, 0, 640, 370}, 100, 0, 360, 370},
      {"second monitor, short", {1500, 0}, {1280, 20, 640, 400}, 1500, 20, 360, 400},
      {"narrower than the popover", {-50, 0}, {0, 0, 320, 240}, 0, 0, 320, 240},
      {"fractional area: whole pixels inside it", {0, 0}, {0.5, 10.5, 800, 399.7}, 1, 11, 360, 399},
      {"no area known: as asked", {-5, 7}, {0, 0, 0, 0}, -5, 7, 360, 540},
  };
  // Worked case, crossing the bottom: 300 + 540 = 840 > 800, so y = 800 - 540 = 260. Fractional
  // case: the area spans 10.5 to 410.2, so y rounds up to 11 and the height is 410 - 11 = 399.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PopoverFrame frame = fit_popover(c.wanted, declared, c.area);
    EXPECT_EQ(frame.position.x, c.x);
    EXPECT_EQ(frame.position.y, c.y);
    EXPECT_EQ(frame.size.width, c.width);
    EXPECT_EQ(frame.size.height, c.height);
  }
}

}  // namespace
}  // namespace tessary::tray
