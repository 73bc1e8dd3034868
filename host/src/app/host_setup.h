// The start-up hook: registers PopoverState, builds the menu-bar item,
// registers TrayTimerState and starts the title ticker, in that order.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tray/tray.h"
#include "tray/tray_timer.h"

namespace tessary::shell {

// Fatal start-up messages.
std::string setup_failure_message(std::string_view error);  // "Failed to setup app: error encountered during setup hook: " + error
inline constexpr std::string_view kSpawnFailure = "failed to spawn thread";

struct HostSetup {
  tray::TrayContext& tray;
  std::string tooltip;  // the display name
  // Starts the title ticker; a failure becomes "failed to spawn thread".
  std::function<Status(tray_timer::TrayTimerState&)> spawn_ticker;
};

// On failure the error is the complete fatal message for the process.
Status setup_host(HostSetup& setup);

// The production ticker spawner over `platform`.
std::function<Status(tray_timer::TrayTimerState&)> platform_ticker_spawner(
    platform::Platform& platform);

}  // namespace tessary::shell
