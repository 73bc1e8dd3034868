/*
 * Assembles the away-from-the-desk features. The constructor wires a key-file preferences store
 * under the config home, notifications, an idle tracker that reads the tray timer state, a session
 * watcher and shortcut routes, each reporting through the event hub. start registers the commands,
 * subscribes to shortcut and preference changes, loads the preferences, probes the portal and
 * starts the watcher. apply pushes each preference into the tracker, watcher, reminder, shortcut
 * and autostart entry. The reminder's GLib timeout exists only while the reminder is on and is
 * removed in the destructor.
 */
#include "app/away_setup.h"

#include <cstdlib>

#include "away/autostart.h"
#include "away/log_target.h"
#include "system/log.h"
#include "tray/tray_timer.h"
#include "update/update_install.h"

namespace tessary::app {
namespace {

// An unset, empty or relative value falls back to HOME/.config; apply uses the same folder for the
// autostart entry.
std::string config_home() {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  if (value != nullptr && value[0] == '/') return value;
  return std::string(g_get_home_dir()) + "/.config";
}

}  // namespace

// Members are initialised in declaration order: store_ before preferences_, tracker_ before
// watcher_, and hotkey_ and portal_shortcuts_ before shortcut_, which takes both. Lambdas that use
// shortcut_ run only after construction.
AwayFeatures::AwayFeatures(GApplication* application, std::string app_id, std::string product_name,
                           shell::EventHub& events, shell::StateRegistry& states,
                           std::function<bool()> popover_visible)
    : product_name_(std::move(product_name)),
      events_(events),
      states_(states),
      store_(config_home() + "/" + app_id + "/preferences.ini"),
      preferences_(store_),
      notifier_(application,
                [this](const std::string& id, const std::string& action) {
                  events_.emit(away::kNotificationActionEvent,
                               shell::Json{{"id", id}, {"action", action}}.dump());
                }),
      tracker_(away::idle_threshold(away::Preferences{}.idle_minutes),
               [this]() -> std::optional<tray_timer::TrayTimer> {
                 // The tracker starts with the default idle minutes until apply sets the saved
                 // ones. It sees no timer when no timer state is registered.
                 auto* state = states_.try_state<tray_timer::TrayTimerState>();
                 return state != nullptr ? state->get() : std::nullopt;
               }),
      watcher_(tracker_,
               [this](const away::AwaySpan& span) {
                 events_.emit(kAwaySpanEvent, shell::Json{{"id", span.id},
                                                          {"startMs", span.start_ms},
                                                          {"endMs", span.end_ms}}
                                                  .dump());
               }),
      context_{preferences_, notifier_,
               [this] { return std::string(away::route_name(shortcut_.route())); },
               [this] { return shortcut_.problem(); }},
      popover_visible_(std::move(popover_visible)),
      portal_shortcuts_("Pause, resume or continue the timer", [this] { toggle_timer(); },
                        [this] { shortcut_.portal_lost(); }) {}

AwayFeatures::~AwayFeatures() {
  // Removes the timeout so GLib never calls on_reminder_tick with a destroyed object.
  if (reminder_source_ != 0) g_source_remove(reminder_source_);
}

gboolean AwayFeatures::on_reminder_tick(gpointer data) {
  auto* self = static_cast<AwayFeatures*>(data);
  auto* timer = self->states_.try_state<tray_timer::TrayTimerState>();
  away::ReminderInputs inputs;
  inputs.boot_ms = platform::gtk::now_moment().boot_ms;
  inputs.away = self->tracker_.away();
  // True only when the state is registered and actually holds a timer.
  inputs.timer = timer != nullptr && timer->get().has_value();
  // An empty function counts as a hidden popover.
  inputs.popover_visible = self->popover_visible_ && self->popover_visible_();
  // The event carries an empty JSON object; the reminder clock decides when it is due.
  if (self->reminder_.tick(inputs)) self->events_.emit(kReminderEvent, "{}");
  // Keeps the source alive; only apply or the destructor removes it.
  return G_SOURCE_CONTINUE;
}

void AwayFeatures::start(shell::CommandBridge& bridge) {
  away::register_away_commands(bridge, context_);
  // Both handlers are set before load, so any change reported while loading reaches the event hub
  // and apply.
  shortcut_.on_change([this] {
    const std::string problem = shortcut_.problem();
    events_.emit(kShortcutRouteEvent,
                 shell::Json{{"shortcutRoute", std::string(away::route_name(shortcut_.route()))},
                             {"shortcutProblem", problem.empty() ? shell::Json(nullptr) : shell::Json(problem)}}
                     .dump());
  });
  preferences_.on_change([this](const away::Preferences& preferences) { apply(preferences); });
  preferences_.load();
  portal_shortcuts_.probe([this](bool offered) { shortcut_.portal_found(offered); });
  watcher_.start();
}

void AwayFeatures::apply(const away::Preferences& preferences) {
  tracker_.set_threshold(away::idle_threshold(preferences.idle_minutes));
  tracker_.set_enabled(preferences.idle_detection);
  watcher_.rearm();
  reminder_.set(preferences.reminder, std::chrono::minutes(preferences.reminder_minutes));
  // Only wakes up while the reminder is on.
  if (preferences.reminder && reminder_source_ == 0) {
    // The interval is ReminderClock::kTick in whole seconds; an existing source is kept, so
    // repeated applies don't stack timers.
    reminder_source_ = g_timeout_add_seconds(
        static_cast<guint>(away::ReminderClock::kTick.count()), &AwayFeatures::on_reminder_tick, this);
  } else if (!preferences.reminder && reminder_source_ != 0) {
    g_source_remove(reminder_source_);
    reminder_source_ = 0;
  }
  shortcut_.apply(preferences.global_shortcut, preferences.shortcut);
  // The entry follows the switch; it is left alone until the user has a say.
  if (autostart_applied_ != preferences.start_at_login) {
    const bool first = !autostart_applied_.has_value();
    autostart_applied_ = preferences.start_at_login;
    if (first && !preferences.start_at_login) return;
    auto program = update::running_program_file();
    // If the program file can't be found, that error is logged instead of an autostart result.
    Status applied = program ? away::apply_autostart(preferences.start_at_login, config_home(),
                                                     program.value(), product_name_)
                             : Status{Error{program.error()}};
    if (!applied) log::error(away::kLogTarget, "start at login: " + applied.error());
  }
}

void AwayFeatures::toggle_timer() { events_.emit(kToggleTimerEvent, "{}"); }

}  // namespace tessary::app
