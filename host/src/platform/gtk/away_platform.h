// The desktop side of the away-from-the-desk features: the preferences file
// (GKeyFile), desktop notifications with actions (GNotification), and the
// watchers of idle time, screen lock and sleep.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "away/notifier.h"
#include "away/away_tracker.h"
#include "away/preferences.h"

namespace tessary::platform::gtk {

// A preferences file is a few hundred bytes; past this it is not ours.
inline constexpr std::size_t kMaxPreferencesFileBytes = 64 * 1024;

// The entries of the preferences group in a key file's text.
Result<std::map<std::string, std::string>> preferences_from_data(std::string_view data);

// $XDG_CONFIG_HOME/<appIdentifier>/preferences.ini: read only when it is a
// regular file of at most kMaxPreferencesFileBytes; a symbolic link in its
// place is written through, not replaced.
class KeyFilePreferencesStore final : public away::PreferencesStore {
 public:
  explicit KeyFilePreferencesStore(std::string path) : path_(std::move(path)) {}
  Result<std::map<std::string, std::string>> read() override;
  Status write(const std::vector<std::pair<std::string, std::string>>& entries) override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Notifications of this application through GNotification; the chosen
// action comes back through the application's action "notification-action"
// (exported on the session bus, so it takes only the tokens of ShownNotifications)
// and is handed to `on_action` (notification id, action id) on the main thread.
class GNotifier final : public away::Notifier {
 public:
  GNotifier(GApplication* application,
            std::function<void(const std::string&, const std::string&)> on_action);
  ~GNotifier() override;
  Status show(const away::NotificationRequest& request) override;
  void withdraw(const std::string& id) override;

 private:
  static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer self);
  GApplication* application_;
  GSimpleAction* action_ = nullptr;
  std::function<void(const std::string&, const std::string&)> on_action_;
  away::ShownNotifications shown_;
};

// Now, in the tracker's two clocks.
away::Moment now_moment();

// Watches the session: the first idle source it offers (GNOME's idle
// monitor, the freedesktop screen saver, the Wayland compositor's idle
// notifications, X11 MIT-SCREEN-SAVER), logind's
// PrepareForSleep and the session's Lock/Unlock on the system bus. Feeds the
// tracker and hands each span to report to `on_span` on the main thread.
class SessionWatcher {
 public:
  SessionWatcher(away::AwayTracker& tracker, std::function<void(const away::AwaySpan&)> on_span);
  ~SessionWatcher();
  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  void start();
  // The idle setting changed: look again soon under the new threshold.
  void rearm();
  // "mutter", "screensaver", "wayland", "x11" or "none".
  std::string idle_source() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::platform::gtk
