// The menu of the program's own menu-bar item: a line with the timer's state,
// "Open", the page's quick timer actions and "Quit". The page tells the host
// what its timer controller holds (set_tray_menu); a chosen quick action goes
// back to the page as an event and runs through that controller.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "base/result.h"
#include "platform/platform.h"

namespace tessary::tray {

// Sent to the popover page with {"action": "pause"|"resume"|"stop"|"continue"}.
inline constexpr std::string_view kTimerActionEvent = "tray://timer-action";

// What the page's timer controller holds, as far as the menu shows it.
struct TrayMenuState {
  enum class Timer { Idle, Running, Paused };
  Timer timer = Timer::Idle;
  std::string entry;                          // the running or paused entry's name
  std::optional<std::string> continue_entry;  // idle: the last entry, to continue
  // Changes wait in the page's outbox and the backend is out of reach.
  bool offline = false;
  bool operator==(const TrayMenuState&) const = default;
};

// Lock-guarded: written by set_tray_menu, read when the menu is built. None
// (the start value) means no quick actions: signed out or no usable business.
class TrayMenuStore {
 public:
  static constexpr std::string_view kTypeName = "tessary_vodivuved_desktop_lib::tray::TrayMenuStore";
  std::optional<TrayMenuState> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::optional<TrayMenuState> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<TrayMenuState> value_;
};

// Entry ids (the choice handed back) and their fixed numbers on the bus.
namespace menu_entry {
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kPause = "pause";
inline constexpr std::string_view kResume = "resume";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kContinue = "continue";
inline constexpr std::string_view kQuit = "quit";
}  // namespace menu_entry

// Names longer than this many characters are cut, with "…", in the menu.
inline constexpr std::size_t kMenuNameLength = 48;

// "1:05 · Website redesign", "Paused · Website redesign", "No timer running",
// each led by "Offline · " while the page is offline with changes waiting.
// `title` is the text the item shows beside its icon, blink undone.
std::string state_line(const std::optional<TrayMenuState>& state, std::string_view title);

// Every entry, in order, with its fixed number; those that do not apply now
// are hidden rather than left out, so numbers and layout stay put.
std::vector<platform::TrayMenuEntry> tray_menu_entries(const std::optional<TrayMenuState>& state,
                                                       std::string_view title,
                                                       std::string_view display_name);

// Whether `action` (pause, resume, stop, continue) is offered in `state`: a
// choice from a menu the host has since changed is dropped.
bool offers_action(const std::optional<TrayMenuState>& state, std::string_view action);

// The `menu` argument of set_tray_menu: null / absent, or
// {"timer": "idle"|"running"|"paused", "entry": text, "continueEntry": text|null,
//  "offline"?: boolean}.
Result<std::optional<TrayMenuState>> read_tray_menu_arg(const shell::Json& args);

inline constexpr std::string_view kTrayMenuBytesError =
    "command set_tray_menu expected a value for key menu but the IPC call used a bytes payload";

// A name as one menu line: white space runs (line breaks too) become one
// space, ends trimmed, cut to kMenuNameLength characters with "…".
std::string menu_name(std::string_view text);

}  // namespace tessary::tray
