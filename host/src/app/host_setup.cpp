/*
 * Runs the start-up hook: it registers the tray's popover and menu states, builds the menu-bar
 * item, then registers the timer state and starts the title ticker. The first failure stops setup
 * and becomes the process's fatal message. The ticker spawner comes in through HostSetup, and
 * platform_ticker_spawner supplies one that runs over a platform.
 */
#include "app/host_setup.h"

#include "tray/tray_menu.h"

namespace tessary::shell {

std::string setup_failure_message(std::string_view error) {
  return "Failed to setup app: error encountered during setup hook: " + std::string(error);
}

Status setup_host(HostSetup& setup) {
  setup.tray.states.manage_new<tray::PopoverState>();
  setup.tray.states.manage_new<tray::TrayMenuStore>();
  // The item is built after both states are registered, and its error text is given the
  // setup-failure prefix.
  if (auto item = tray::create_menu_bar_item(setup.tray, setup.tooltip); !item) {
    return Error{setup_failure_message(item.error())};
  }
  setup.tray.states.manage_new<tray_timer::TrayTimerState>();
  // The spawner gets the TrayTimerState registered just above; any failure yields the fixed
  // kSpawnFailure text, and the spawner's own error is dropped.
  if (Status spawned = setup.spawn_ticker(setup.tray.states.state<tray_timer::TrayTimerState>());
      !spawned) {
    return Error{std::string(kSpawnFailure)};
  }
  return {};
}

std::function<Status(tray_timer::TrayTimerState&)> platform_ticker_spawner(
    platform::Platform& platform) {
  // The platform is captured by reference, so it must outlive the returned function.
  return [&platform](tray_timer::TrayTimerState& state) {
    return tray_timer::start_tray_title_ticker(state, tray_timer::platform_ticker_env(platform));
  };
}

}  // namespace tessary::shell
