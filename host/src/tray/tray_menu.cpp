/*
 * Turns the page's set_tray_menu argument into a TrayMenuState, and that state into the full menu.
 * read_tray_menu_arg checks the JSON and yields an optional state. tray_menu_entries builds every
 * entry at its fixed number and sets each action's visibility through offers_action, the same test
 * that decides whether a chosen action still applies. menu_name and state_line shape the texts, so
 * a page's name never breaks the menu's one-line layout.
 */
#include "tray/tray_menu.h"

namespace tessary::tray {

namespace {

using shell::Json;
using Timer = TrayMenuState::Timer;

// Fixed numbers of the entries on the menu's bus interface (0 is the root).
enum Number : int {
  kStateNumber = 1,
  kOpenNumber = 2,
  kActionsSeparatorNumber = 3,
  kPauseNumber = 4,
  kResumeNumber = 5,
  kStopNumber = 6,
  kContinueNumber = 7,
  kQuitSeparatorNumber = 8,
  kQuitNumber = 9,
};

// A page's entry name never needs more; longer texts are refused, not cut.
constexpr std::size_t kMaxNameBytes = 1024;

// Every error carries the argument and command name in front of the detail, so the page can tell
// which call it got wrong.
Error invalid(const std::string& detail) {
  return Error{"invalid args `menu` for command `set_tray_menu`: " + detail};
}

// Length is checked in bytes, not characters, and an oversized name fails outright: a 1025-byte
// name is an error, while shortening for display is left to menu_name.
Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return invalid("invalid type: " + shell::describe_value(value) + ", expected a string");
  auto text = value.get<std::string>();
  if (text.size() > kMaxNameBytes) {
    return invalid("invalid length " + std::to_string(text.size()) + ", expected at most " +
                   std::to_string(kMaxNameBytes) + " bytes");
  }
  return text;
}

// Visibility and enabled are separate, so the state line can be shown but disabled, reading as a
// label rather than a choice.
platform::TrayMenuEntry entry(int number, std::string_view id, std::string text, bool visible,
                              bool enabled = true) {
  platform::TrayMenuEntry made;
  made.number = number;
  made.item.id = std::string(id);
  made.item.text = std::move(text);
  made.item.enabled = enabled;
  made.visible = visible;
  return made;
}

// A separator is an entry with empty text and the separator flag set; it still takes its own fixed
// number, so hiding it shifts nothing.
platform::TrayMenuEntry separator(int number, std::string_view id, bool visible) {
  auto made = entry(number, id, "", visible);
  made.item.separator = true;
  return made;
}

// No state and an idle timer read the same. A running timer is labelled by the title the item
// shows, with "Running" as the fallback when that title is empty.
std::string timer_line(const std::optional<TrayMenuState>& state, std::string_view title) {
  if (!state || state->timer == Timer::Idle) return "No timer running";
  const std::string name = menu_name(state->entry);
  if (state->timer == Timer::Paused) return "Paused \xC2\xB7 " + name;
  // The host's title clock may not have caught up with a timer just started.
  return (title.empty() ? std::string("Running") : std::string(title)) + " \xC2\xB7 " + name;
}

// In UTF-8 only continuation bytes have the top two bits 10, so skipping them leaves one lead byte
// per character.
bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// The first pass turns each run of bytes at or below 0x20, or 0x7F, into one space; pending_space
// is never set while joined is empty and is only written before a later visible byte, so both ends
// come out trimmed: "  a\n\tb  " becomes "a b". The second pass counts lead bytes only, so names
// of up to 48 characters come back whole.
std::string menu_name(std::string_view text) {
  std::string joined;
  bool pending_space = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(' ');
    pending_space = false;
    joined.push_back(c);
  }
  // Count characters, not bytes, and never cut inside one.
  std::size_t characters = 0;
  for (std::size_t at = 0; at < joined.size(); ++at) {
    if (is_continuation_byte(static_cast<unsigned char>(joined[at]))) continue;
    // This is reached at the lead byte of the 49th character, so the substring keeps exactly 48
    // whole characters; a space just before the cut is dropped before the ellipsis.
    if (characters == kMenuNameLength) {
      std::string cut = joined.substr(0, at);
      while (!cut.empty() && cut.back() == ' ') cut.pop_back();
      return cut + "\xE2\x80\xA6";
    }
    ++characters;
  }
  return joined;
}

// The offline prefix needs a state, so a page with no usable menu never shows it.
std::string state_line(const std::optional<TrayMenuState>& state, std::string_view title) {
  const std::string line = timer_line(state, title);
  return state && state->offline ? "Offline \xC2\xB7 " + line : line;
}

// Open, quit, state and any unknown id all answer false here; only the four timer actions are
// judged. Continue needs an idle timer and a remembered last entry.
bool offers_action(const std::optional<TrayMenuState>& state, std::string_view action) {
  if (!state) return false;
  if (action == menu_entry::kPause) return state->timer == Timer::Running;
  if (action == menu_entry::kResume) return state->timer == Timer::Paused;
  if (action == menu_entry::kStop) return state->timer != Timer::Idle;
  if (action == menu_entry::kContinue) return state->timer == Timer::Idle && state->continue_entry.has_value();
  return false;
}

std::vector<platform::TrayMenuEntry> tray_menu_entries(const std::optional<TrayMenuState>& state,
                                                       std::string_view title,
                                                       std::string_view display_name) {
  using namespace menu_entry;
  const bool pause = offers_action(state, kPause);
  const bool resume = offers_action(state, kResume);
  const bool stop = offers_action(state, kStop);
  // resume_last being true means both state and continue_entry are present, which the Continue
  // entry's label relies on when it dereferences them.
  const bool resume_last = offers_action(state, kContinue);
  const std::string name(display_name);
  return {
      entry(kStateNumber, kState, state_line(state, title), true, false),
      entry(kOpenNumber, kOpen, "Open " + name, true),
      separator(kActionsSeparatorNumber, "actions-separator", pause || resume || stop || resume_last),
      entry(kPauseNumber, kPause, "Pause", pause),
      entry(kResumeNumber, kResume, "Resume", resume),
      entry(kStopNumber, kStop, "Stop", stop),
      entry(kContinueNumber, kContinue,
            resume_last ? "Continue " + menu_name(*state->continue_entry) : "Continue", resume_last),
      separator(kQuitSeparatorNumber, "quit-separator", true),
      entry(kQuitNumber, kQuit, "Quit " + name, true),
  };
}

// Arguments that are not an object, and a menu that is absent or null, give no state rather than
// an error. Unknown keys are never looked at.
Result<std::optional<TrayMenuState>> read_tray_menu_arg(const Json& args) {
  if (!args.is_object()) return std::optional<TrayMenuState>{};
  const auto found = args.find("menu");
  if (found == args.end() || found->is_null()) return std::optional<TrayMenuState>{};
  const Json& menu = *found;
  if (!menu.is_object()) {
    return invalid("invalid type: " + shell::describe_value(menu) + ", expected struct TrayMenu");
  }
  TrayMenuState state;
  const auto timer = menu.find("timer");
  if (timer == menu.end()) return invalid("missing field `timer`");
  if (!timer->is_string()) {
    return invalid("invalid type: " + shell::describe_value(*timer) + ", expected a string");
  }
  const auto timer_text = timer->get<std::string>();
  if (timer_text == "idle") {
    state.timer = Timer::Idle;
  } else if (timer_text == "running") {
    state.timer = Timer::Running;
  } else if (timer_text == "paused") {
    state.timer = Timer::Paused;
  } else {
    return invalid("unknown variant `" + timer_text + "`, expected one of `idle`, `running`, `paused`");
  }
  // The entry name may be left out only while idle, where it stays empty: {"timer":"idle"} is
  // accepted, while {"timer":"running"} fails with "missing field `entry`".
  const auto name = menu.find("entry");
  if (name != menu.end() && !name->is_null()) {
    auto text = read_text(*name);
    // The error already carries the command prefix from read_text, so it is passed on as is.
    if (!text) return Error{text.error()};
    state.entry = std::move(text.value());
  } else if (state.timer != Timer::Idle) {
    return invalid("missing field `entry`");
  }
  const auto last = menu.find("continueEntry");
  if (last != menu.end() && !last->is_null()) {
    auto text = read_text(*last);
    if (!text) return Error{text.error()};
    state.continue_entry = std::move(text.value());
  }
  const auto offline = menu.find("offline");
  // A null offline counts as absent and leaves the default false.
  if (offline != menu.end() && !offline->is_null()) {
    if (!offline->is_boolean()) {
      return invalid("invalid type: " + shell::describe_value(*offline) + ", expected a boolean");
    }
    state.offline = offline->get<bool>();
  }
  return std::optional<TrayMenuState>{std::move(state)};
}

}  // namespace tessary::tray
