// The program's own commands: quit_app, set_tray_timer, show_popover,
// hide_popover, set_tray_menu, keep_unsynced_changes. Each answers null (the
// kept changes' file path for keep_unsynced_changes) or an error text.
#pragma once

#include <functional>

#include "bridge/command_bridge.h"
#include "system/log.h"
#include "tray/tray.h"

namespace tessary::shell {

inline constexpr std::string_view kShellLogTarget = "tessary_vodivuved_desktop_lib::shell";

struct HostCommandContext {
  tray::TrayContext& tray;
  // Ends the process at once when the event loop cannot take the exit request.
  std::function<void(int)> force_exit = [](int code) { std::exit(code); };
  // Where keep_unsynced_changes writes: beside this app's log.
  std::string app_identifier = {};
  log::GetEnv getenv = log::process_env;
};

Reply quit_app(HostCommandContext& context);
Reply set_tray_timer(HostCommandContext& context, const Invocation& call);
Reply show_popover(HostCommandContext& context);
Reply hide_popover(HostCommandContext& context);
// The page's timer state for the menu-bar item's menu (tray/tray_menu.h).
Reply set_tray_menu(HostCommandContext& context, const Invocation& call);
// {changes: [...]}: appends them to the kept changes' file, answers its path
// (system/unsynced_changes.h).
Reply keep_unsynced_changes(HostCommandContext& context, const Invocation& call);

// `context` must outlive the bridge.
void register_host_commands(CommandBridge& bridge, HostCommandContext& context);

}  // namespace tessary::shell
