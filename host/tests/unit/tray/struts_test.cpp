#include "tray/struts.h"

#include <gtest/gtest.h>

namespace tessary::tray {
namespace {

// Two 1280x800 monitors side by side, a 2560x800 screen.
constexpr platform::TrayRect kLeft{0, 0, 1280, 800};
constexpr platform::TrayRect kRight{1280, 0, 1280, 800};

TEST(Struts, LeaveEachMonitorTheRoomBesideItsOwnPanels) {
  const struct {
    const char* name;
    platform::TrayRect monitor;
    std::vector<Strut> struts;
    platform::TrayRect expected;
  } cases[] = {
      {"no panel", kRight, {}, kRight},
      {"top panel on the right monitor, seen from it",
       kRight,
       {Strut{.top = 33, .top_start_x = 1280, .top_end_x = 2559}},
       {1280, 33, 1280, 767}},
      {"top panel on the right monitor, seen from the left",
       kLeft,
       {Strut{.top = 33, .top_start_x = 1280, .top_end_x = 2559}},
       kLeft},
      {"bottom panel on the left monitor",
       kLeft,
       {Strut{.bottom = 40, .bottom_start_x = 0, .bottom_end_x = 1279}},
       {0, 0, 1280, 760}},
      {"bottom panel on the left monitor, seen from the right",
       kRight,
       {Strut{.bottom = 40, .bottom_start_x = 0, .bottom_end_x = 1279}},
       kRight},
      {"panels on both edges and a left dock",
       kLeft,
       {Strut{.top = 30, .top_start_x = 0, .top_end_x = 2559},
        Strut{.bottom = 40, .bottom_start_x = 0, .bottom_end_x = 1279},
        Strut{.left = 48, .left_start_y = 0, .left_end_y = 799}},
       {48, 30, 1232, 730}},
      {"a dock on the screen's right edge",
       kRight,
       {Strut{.right = 60, .right_start_y = 100, .right_end_y = 700}},
       {1280, 0, 1220, 800}},
      // EWMH measures a right strip from the screen's edge: a dock at the
      // left monitor's right edge spans the whole right monitor as well,
      // which no panel means, so that one stays whole.
      {"a dock on the left monitor's right edge, seen from it",
       kLeft,
       {Strut{.right = 1340, .right_start_y = 0, .right_end_y = 799}},
       {0, 0, 1220, 800}},
      {"the same dock, seen from the right monitor",
       kRight,
       {Strut{.right = 1340, .right_start_y = 0, .right_end_y = 799}},
       kRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::TrayRect area = area_beside_struts(c.monitor, 2560, 800, c.struts);
    EXPECT_EQ(area.x, c.expected.x);
    EXPECT_EQ(area.y, c.expected.y);
    EXPECT_EQ(area.width, c.expected.width);
    EXPECT_EQ(area.height, c.expected.height);
  }
}

}  // namespace
}  // namespace tessary::tray
