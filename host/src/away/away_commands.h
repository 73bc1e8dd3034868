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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "away/preferences.h"
#include "shell/command_bridge.h"

namespace tessary::away {

inline constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::away";
inline constexpr std::string_view kNotificationActionEvent = "notification://action";

struct NotificationAction {
  std::string id;
  std::string label;
};

struct NotificationRequest {
  std::string id;  // the page's own name for it; a second one with the same id replaces it
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;
};

// Desktop notifications; the platform implements it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status show(const NotificationRequest& request) = 0;
  virtual void withdraw(const std::string& id) = 0;
};

// Holds the preferences in force and tells the features when they change.
class PreferencesService {
 public:
  explicit PreferencesService(PreferencesStore& store) : store_(store) {}

  // Reads the file; a missing or damaged one leaves the defaults (logged).
  void load();
  Preferences current() const;
  // Refuses invalid values with a message and writes nothing then.
  Result<Preferences> set(const shell::Json& value);

  // Called on the main thread with the new preferences after every change
  // (and once by load()).
  void on_change(std::function<void(const Preferences&)> listener);

 private:
  PreferencesStore& store_;
  mutable std::mutex mutex_;
  Preferences current_;
  std::vector<std::function<void(const Preferences&)>> listeners_;
};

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
