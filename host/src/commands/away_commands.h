// The page's commands for the away-from-the-desk features, callable only by
// the popover page (host commands, bound like the program's own four):
//   get_preferences {}                 -> {preferences, shortcutRoute, shortcutProblem}
//   set_preferences {preferences}      -> {preferences, shortcutRoute, shortcutProblem}
//   show_notification {id, title, body, actions: [{id, label}]} -> null
//   withdraw_notification {id}         -> null
// A notification action chosen by the user comes back to the page as the
// event "notification://action" {id, action}.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "away/notifier.h"
#include "away/preferences.h"
#include "bridge/command_bridge.h"

namespace tessary::away {

inline constexpr std::string_view kNotificationActionEvent = "notification://action";

struct AwayCommandContext {
  PreferencesService& preferences;
  Notifier& notifier;
  // "portal", "x11" or "none": how the global shortcut can be bound here.
  std::function<std::string()> shortcut_route = [] { return std::string("none"); };
  // Why the shortcut could not be bound, for the user; empty when it was.
  std::function<std::string()> shortcut_problem = [] { return std::string(); };
};

Result<NotificationRequest> read_notification_request(const shell::Json& args);

// `context` must outlive the bridge.
void register_away_commands(shell::CommandBridge& bridge, AwayCommandContext& context);

}  // namespace tessary::away
