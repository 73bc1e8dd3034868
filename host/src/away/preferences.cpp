/*
 * Checks and converts the away-from-the-desk preferences between the bridge's JSON, the file's key
 * and value texts, and the Preferences struct. Both readers pass the shortcut through
 * normalize_shortcut, so it is kept in one spelling whichever way it came in. The JSON reader
 * refuses the whole value on any flaw, while the file reader keeps the default of each bad value
 * and reports it. PreferencesService keeps the current value under a mutex and calls its listeners
 * after load() and after every accepted set().
 */
#include "away/preferences.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "away/log_target.h"
#include "system/log.h"

namespace tessary::away {
namespace {

constexpr std::string_view kShortcutHelp =
    "The shortcut needs Ctrl, Alt or Super and one key, such as Super+Shift+T.";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A single letter or digit is upper-cased; "space" in any case becomes "Space"; "f" with one or
// two digits from 1 to 24 becomes "F" and the number. The check on name[1] refuses "f01", and the
// length limit refuses "f100". Example: "f12" reads as 12 to the end of the text and gives "F12".
std::optional<std::string> key_name(std::string_view part) {
  if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
  }
  const std::string name = lower(part);
  if (name == "space") return "Space";
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    if (error == std::errc() && end == name.data() + name.size() && name[1] != '0' && number >= 1 &&
        number <= 24) {
      return "F" + std::to_string(number);
    }
  }
  return std::nullopt;
}

std::string minutes_message(std::string_view what, int low, int high) {
  return std::string(what) + " must be a whole number of minutes from " + std::to_string(low) +
         " to " + std::to_string(high) + ".";
}

// Only JSON integers pass, so 5.0 is refused; a big-integer marker from parse_json is a binary
// value and fails the first check. Unsigned values are compared as 64-bit unsigned so a huge one
// is refused rather than wrapped to a small int.
std::optional<int> minutes_in_range(const shell::Json& value, int low, int high) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n < static_cast<std::uint64_t>(low) || n > static_cast<std::uint64_t>(high)) return std::nullopt;
    return static_cast<int>(n);
  }
  const auto n = value.get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return static_cast<int>(n);
}

// The whole text must be the number: "5m" or " 5" stops from_chars early and is refused; a leading
// minus parses but falls below `low`.
std::optional<int> parse_minutes(std::string_view text, int low, int high) {
  int n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n < low || n > high) {
    return std::nullopt;
  }
  return n;
}

std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// Both the unknown-key and the missing-key checks in from_json use this list, so a new field must
// be added here as well as to to_json and the file forms.
constexpr std::array<std::string_view, 7> kJsonKeys{
    "startAtLogin", "idleDetection", "idleMinutes", "reminder", "reminderMinutes",
    "globalShortcut", "shortcut"};

}  // namespace

// Splits on '+' and sorts each part into a modifier or the key. The loop runs while start <= size
// so an empty part after a trailing '+' is still looked at and refused by key_name; empty text is
// likewise one empty part. Example: "super+shift+t" sets super and shift, then key "T", giving
// "Super+Shift+T".
Result<std::string> normalize_shortcut(std::string_view text) {
  bool ctrl = false, alt = false, super = false, shift = false;
  std::optional<std::string> key;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string name = lower(part);
    bool* modifier = nullptr;
    if (name == "ctrl" || name == "control") modifier = &ctrl;
    else if (name == "alt") modifier = &alt;
    else if (name == "super" || name == "meta") modifier = &super;
    else if (name == "shift") modifier = &shift;
    if (modifier != nullptr) {
      // A repeated modifier, or any modifier after the key (as in "T+Ctrl"), is refused, so the
      // key has to come last.
      if (*modifier || key) return make_error(std::string(kShortcutHelp));
      *modifier = true;
    } else {
      auto named = key_name(part);
      if (!named || key) return make_error(std::string(kShortcutHelp));
      key = std::move(named);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Shift alone does not count, so "Shift+T" is refused like a bare key.
  if (!key || !(ctrl || alt || super)) return make_error(std::string(kShortcutHelp));
  std::string out;
  // The output order is fixed whatever order the parts came in, so "Shift+Super+T" and
  // "Super+Shift+T" are stored alike.
  for (auto [on, name] : {std::pair{ctrl, "Ctrl+"}, std::pair{alt, "Alt+"},
                          std::pair{super, "Super+"}, std::pair{shift, "Shift+"}}) {
    if (on) out += name;
  }
  return out + *key;
}

shell::Json to_json(const Preferences& p) {
  return shell::Json{{"startAtLogin", p.start_at_login},   {"idleDetection", p.idle_detection},
                     {"idleMinutes", p.idle_minutes},      {"reminder", p.reminder},
                     {"reminderMinutes", p.reminder_minutes}, {"globalShortcut", p.global_shortcut},
                     {"shortcut", p.shortcut}};
}

Result<Preferences> from_json(const shell::Json& value) {
  if (!value.is_object()) return make_error("Preferences must be sent as an object.");
  // Unknown keys are looked for before missing ones, so a misspelt key is reported as unknown
  // rather than as the key it should have been.
  for (const auto& [key, _] : value.items()) {
    if (std::find(kJsonKeys.begin(), kJsonKeys.end(), key) == kJsonKeys.end()) {
      return make_error("Unknown preference `" + key + "`.");
    }
  }
  for (std::string_view key : kJsonKeys) {
    if (!value.contains(key)) return make_error("Missing preference `" + std::string(key) + "`.");
  }
  Preferences p;
  for (auto [key, target] : {std::pair{"startAtLogin", &p.start_at_login},
                             std::pair{"idleDetection", &p.idle_detection},
                             std::pair{"reminder", &p.reminder},
                             std::pair{"globalShortcut", &p.global_shortcut}}) {
    // at() cannot throw here, since every key was checked present above.
    const shell::Json& flag = value.at(key);
    if (!flag.is_boolean()) return make_error("`" + std::string(key) + "` must be true or false.");
    *target = flag.get<bool>();
  }
  auto idle = minutes_in_range(value.at("idleMinutes"), kMinIdleMinutes, kMaxIdleMinutes);
  if (!idle) return make_error(minutes_message("Idle time", kMinIdleMinutes, kMaxIdleMinutes));
  p.idle_minutes = *idle;
  auto reminder =
      minutes_in_range(value.at("reminderMinutes"), kMinReminderMinutes, kMaxReminderMinutes);
  if (!reminder) {
    return make_error(minutes_message("Reminder time", kMinReminderMinutes, kMaxReminderMinutes));
  }
  p.reminder_minutes = *reminder;
  const shell::Json& shortcut = value.at("shortcut");
  // A shortcut that is not a string gets the same help text as a badly formed one.
  if (!shortcut.is_string()) return make_error(std::string(kShortcutHelp));
  auto normalized = normalize_shortcut(shortcut.get<std::string>());
  if (!normalized) return make_error(normalized.error());
  p.shortcut = normalized.value();
  return p;
}

std::vector<std::pair<std::string, std::string>> to_file_entries(const Preferences& p) {
  auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  return {{"start-at-login", flag(p.start_at_login)},
          {"idle-detection", flag(p.idle_detection)},
          {"idle-minutes", std::to_string(p.idle_minutes)},
          {"reminder", flag(p.reminder)},
          {"reminder-minutes", std::to_string(p.reminder_minutes)},
          {"global-shortcut", flag(p.global_shortcut)},
          {"shortcut", p.shortcut}};
}

Preferences from_file_entries(const std::map<std::string, std::string>& entries,
                              std::vector<std::string>& problems) {
  Preferences p;
  // A missing key keeps its default without a word; a value that fails its parser is named in
  // `problems`, cut to 80 characters plus "..." so a huge value cannot flood the log.
  auto take = [&](const char* key, auto parse, auto& target) {
    auto found = entries.find(key);
    if (found == entries.end()) return;
    if (auto parsed = parse(found->second)) {
      target = *parsed;
    } else {
      constexpr std::size_t kShown = 80;
      const std::string& text = found->second;
      problems.push_back(std::string("ignored ") + key + " = " +
                         (text.size() > kShown ? text.substr(0, kShown) + "..." : text));
    }
  };
  take("start-at-login", parse_bool, p.start_at_login);
  take("idle-detection", parse_bool, p.idle_detection);
  take("idle-minutes",
       [](std::string_view t) { return parse_minutes(t, kMinIdleMinutes, kMaxIdleMinutes); },
       p.idle_minutes);
  take("reminder", parse_bool, p.reminder);
  take("reminder-minutes",
       [](std::string_view t) {
         return parse_minutes(t, kMinReminderMinutes, kMaxReminderMinutes);
       },
       p.reminder_minutes);
  take("global-shortcut", parse_bool, p.global_shortcut);
  take("shortcut",
       [](std::string_view t) -> std::optional<std::string> {
         auto normalized = normalize_shortcut(t);
         if (!normalized) return std::nullopt;
         return normalized.value();
       },
       p.shortcut);
  return p;
}

void PreferencesService::load() {
  Preferences loaded;
  auto entries = store_.read();
  // A failed read still goes on to store the defaults and call the listeners, so the features
  // start with known values.
  if (!entries) {
    log::warn(kLogTarget, "couldn't read the preferences, using the defaults: " + entries.error());
  } else {
    std::vector<std::string> problems;
    loaded = from_file_entries(entries.value(), problems);
    // The values come from a file anyone may have edited.
    for (const auto& problem : problems) log::warn(kLogTarget, "preferences: " + log::escaped(problem));
  }
  // The listeners are copied under the lock and called after it is released, so a listener may
  // call current() or on_change() without locking the same mutex again.
  std::vector<std::function<void(const Preferences&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = loaded;
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(loaded);
}

Preferences PreferencesService::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Result<Preferences> PreferencesService::set(const shell::Json& value) {
  auto parsed = from_json(value);
  if (!parsed) return parsed;
  // The file is written before current_ changes, so a failed write leaves the preferences in force
  // as they were and tells no listener.
  if (Status written = store_.write(to_file_entries(parsed.value())); !written) {
    return make_error("Couldn't save the preferences: " + written.error());
  }
  std::vector<std::function<void(const Preferences&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = parsed.value();
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(parsed.value());
  return parsed;
}

void PreferencesService::on_change(std::function<void(const Preferences&)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

}  // namespace tessary::away
