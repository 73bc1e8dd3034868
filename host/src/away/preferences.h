// The user's preferences for the away-from-the-desk features: what they are,
// their defaults, the checks every value passes before it is kept, and their
// form in the preferences file (key = value text) and on the bridge (JSON).
// Plain C++: the file itself is read and written by the platform layer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "base/result.h"

namespace tessary::away {

inline constexpr int kMinIdleMinutes = 1;
inline constexpr int kMaxIdleMinutes = 240;
inline constexpr int kMinReminderMinutes = 5;
inline constexpr int kMaxReminderMinutes = 480;

struct Preferences {
  bool start_at_login = false;
  bool idle_detection = true;
  int idle_minutes = 5;
  bool reminder = false;
  int reminder_minutes = 30;
  bool global_shortcut = false;
  // Ctrl+Alt+T is the terminal's key on many desktops, so not that.
  std::string shortcut = "Super+Shift+T";
  bool operator==(const Preferences&) const = default;
};

// "Super+shift+t" -> "Ctrl+Alt+Super+Shift" order with the key upper-cased:
// "Super+Shift+T". Needs Ctrl, Alt or Super and exactly one key (A-Z, 0-9,
// F1-F24, Space), so the shortcut never swallows ordinary typing.
Result<std::string> normalize_shortcut(std::string_view text);

// The bridge form: {"startAtLogin", "idleDetection", "idleMinutes",
// "reminder", "reminderMinutes", "globalShortcut", "shortcut"}.
shell::Json to_json(const Preferences& preferences);
// Every key must be present with a valid value; anything else is refused
// with a message fit to show the user.
Result<Preferences> from_json(const shell::Json& value);

// The file form, group "Preferences".
inline constexpr std::string_view kFileGroup = "Preferences";
std::vector<std::pair<std::string, std::string>> to_file_entries(const Preferences& preferences);
// A hand-edited or damaged file must not stop the program: a missing or bad
// value keeps its default and is named in `problems`.
Preferences from_file_entries(const std::map<std::string, std::string>& entries,
                              std::vector<std::string>& problems);

// Where the preferences are kept; the platform implements it.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;
  // The stored entries of the group; empty when there is no file yet.
  virtual Result<std::map<std::string, std::string>> read() = 0;
  // Replaces the whole file (written aside, then renamed over the old one).
  virtual Status write(const std::vector<std::pair<std::string, std::string>>& entries) = 0;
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

}  // namespace tessary::away
