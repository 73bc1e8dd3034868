// Wires the away-from-the-desk features into the running host: preferences
// and their commands, notifications, the session watcher, start at login and
// the timer toggle of `--toggle-timer`.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "away/away_tracker.h"
#include "away/global_shortcut.h"
#include "away/reminder.h"
#include "bridge/command_bridge.h"
#include "bridge/events.h"
#include "bridge/state_registry.h"
#include "commands/away_commands.h"
#include "platform/gtk/away_platform.h"
#include "platform/gtk/portal_shortcuts.h"
#include "platform/gtk/x11_hotkey.h"

namespace tessary::app {

inline constexpr std::string_view kAwaySpanEvent = "away://span";
inline constexpr std::string_view kToggleTimerEvent = "timer://toggle";
inline constexpr std::string_view kReminderEvent = "away://reminder";
inline constexpr std::string_view kShortcutRouteEvent = "away://shortcut";
inline constexpr std::string_view kToggleTimerArgument = "--toggle-timer";

class AwayFeatures {
 public:
  AwayFeatures(GApplication* application, std::string app_id, std::string product_name,
               shell::EventHub& events, shell::StateRegistry& states,
               std::function<bool()> popover_visible);
  ~AwayFeatures();
  // Registers the commands and starts watching; after the tray timer state exists.
  void start(shell::CommandBridge& bridge);
  // `--toggle-timer` from a launch: the page pauses, resumes or continues.
  void toggle_timer();

 private:
  void apply(const away::Preferences& preferences);
  static gboolean on_reminder_tick(gpointer self);

  std::string product_name_;
  shell::EventHub& events_;
  shell::StateRegistry& states_;
  platform::gtk::KeyFilePreferencesStore store_;
  away::PreferencesService preferences_;
  platform::gtk::GNotifier notifier_;
  away::AwayTracker tracker_;
  platform::gtk::SessionWatcher watcher_;
  away::AwayCommandContext context_;
  std::optional<bool> autostart_applied_;
  std::function<bool()> popover_visible_;
  away::ReminderClock reminder_;
  guint reminder_source_ = 0;
  platform::gtk::X11Hotkey hotkey_{[this] { toggle_timer(); }};
  platform::gtk::PortalShortcuts portal_shortcuts_;
  away::GlobalShortcut shortcut_{portal_shortcuts_, hotkey_};
};

}  // namespace tessary::app
