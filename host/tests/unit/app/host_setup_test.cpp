/*
 * Checks the order that setup_host follows. States are registered first, then the tray item is
 * created with the given tooltip, and then the ticker callback runs with the registered timer
 * state. Also checks the failure messages when spawning the ticker or creating the item fails.
 */
#include "app/host_setup.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tessary::shell {
namespace {

TEST(SetupHost, RegistersStatesBuildsTheItemAndStartsTheTicker) {
  testing::FakePlatform platform;
  StateRegistry states;
  facilities::Positioner positioner;
  tray::TrayContext tray{platform, states, positioner};
  const tray_timer::TrayTimerState* ticking = nullptr;
  // The ticker callback checks the order from inside: the popover state is registered and the tray
  // item exists before it runs.
  HostSetup setup{tray, "Tessary Vodivuved", [&](const tray_timer::TrayTimerState& state) {
                    EXPECT_NE(states.try_state<tray::PopoverState>(), nullptr);
                    EXPECT_TRUE(platform.created_tray.has_value()) << "item exists before the ticker";
                    ticking = &state;
                    return Status{};
                  }};
  ASSERT_TRUE(setup_host(setup).ok());
  EXPECT_EQ(ticking, states.try_state<tray_timer::TrayTimerState>());
  EXPECT_EQ(platform.created_tray->tooltip, "Tessary Vodivuved");
  // Both registered states start out empty.
  EXPECT_EQ(states.state<tray::PopoverState>().get(), std::nullopt);
  EXPECT_EQ(states.state<tray_timer::TrayTimerState>().get(), std::nullopt);
}

TEST(SetupHost, FatalMessages) {
  EXPECT_EQ(setup_failure_message("no status notifier watcher"),
            "Failed to setup app: error encountered during setup hook: no status notifier watcher");
  testing::FakePlatform platform;
  StateRegistry states;
  facilities::Positioner positioner;
  tray::TrayContext tray{platform, states, positioner};
  HostSetup setup{tray, "Tessary Vodivuved",
                  [](const tray_timer::TrayTimerState&) { return Status{Error{"EAGAIN"}}; }};
  Status failed = setup_host(setup);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "failed to spawn thread");

  testing::FakePlatform no_watcher;
  no_watcher.create_tray_failure = "no status notifier watcher";
  // A new registry, so the states registered by the first setup do not carry over.
  StateRegistry fresh;
  tray::TrayContext tray2{no_watcher, fresh, positioner};
  bool spawned = false;
  HostSetup setup2{tray2, "Tessary Vodivuved", [&](const tray_timer::TrayTimerState&) {
                     spawned = true;
                     return Status{};
                   }};
  Status item_failed = setup_host(setup2);
  ASSERT_FALSE(item_failed.ok());
  // Tray creation failure is wrapped in the same text that setup_failure_message produces.
  EXPECT_EQ(item_failed.error(),
            "Failed to setup app: error encountered during setup hook: no status notifier watcher");
  // When creating the item fails, the ticker is never started, but the popover state was already
  // registered.
  EXPECT_FALSE(spawned);
  EXPECT_NE(fresh.try_state<tray::PopoverState>(), nullptr) << "registered before the item";
}

}  // namespace
}  // namespace tessary::shell
