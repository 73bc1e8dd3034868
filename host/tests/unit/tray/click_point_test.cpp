#include "tray/click_point.h"

#include <gtest/gtest.h>

namespace tessary::tray {
namespace {

TEST(ClickPoint, HostsKnownToSendLogicalPixels) {
  const struct {
    const char* process;
    bool logical;
  } cases[] = {
      {"xfce4-panel", true},
      {"panel-2-systray", true},   // XFCE's wrapper of an out-of-process plugin
      {"panel-12-status", true},   // the same, its name cut to 15 bytes
      {"panel-", false},
      {"panel-launcher", false},
      {"plasmashell", false},
      {"gnome-shell", false},
      {"waybar", true},            // relative to its icon's widget as well
      {".waybar-wrapped", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sends_logical_points(c.process), c.logical) << c.process;
}

}  // namespace
}  // namespace tessary::tray
