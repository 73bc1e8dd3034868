// The menu-bar timer title: its text and the background loop that keeps the
// item's title in step with TrayTimerState, twice per wall-clock second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shell/result.h"

namespace tessary::tray_timer {

inline constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::tray_timer";
inline constexpr std::string_view kTrayItemId = "main";

// The running timer as the page sends it.
struct TrayTimer {
  std::int64_t started_at_ms = 0;
  std::optional<std::int64_t> paused_at_ms;  // present while paused
  std::int64_t paused_seconds = 0;
  bool operator==(const TrayTimer&) const = default;
};

// Lock-guarded optional TrayTimer, shared by set_tray_timer and the ticker.
class TrayTimerState {
 public:
  static constexpr std::string_view kTypeName =
      "tessary_vodivuved_desktop_lib::tray_timer::TrayTimerState";

  std::optional<TrayTimer> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::optional<TrayTimer> value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<TrayTimer> value_;
};

// "H:MM" with the first ":" replaced by U+2008 during the second half of each
// wall-clock second while the timer runs.
std::string tray_title_text(const TrayTimer& timer, std::int64_t now_ms);

// Wall clock as milliseconds since the epoch; before the epoch reads as 0,
// saturating at the largest signed 64-bit value.
std::int64_t wall_clock_ms(std::chrono::system_clock::time_point now);

// Sleep until 5 ms past the next half-second boundary (6..505 ms).
std::chrono::milliseconds sleep_until_next_tick(std::chrono::system_clock::time_point now);

// What happened when a title was handed to the menu-bar item.
struct TitleOutcome {
  enum class Kind { Applied, ItemMissing, Failed };
  Kind kind = Kind::Applied;
  std::string error;  // Failed only
};

struct TickerEnv {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Applies a title (nullopt clears it) on the main thread and reports back.
  std::function<TitleOutcome(const std::optional<std::string>&)> apply_title;
};

// The production environment: system clock, real sleep, the platform's item "main".
TickerEnv platform_ticker_env(platform::Platform& platform);

class TrayTitleTicker {
 public:
  TrayTitleTicker(const TrayTimerState& state, TickerEnv env)
      : state_(state), env_(std::move(env)) {}

  // One tick: compute, apply on change, then sleep to the next half second.
  void tick();
  [[noreturn]] void run();

  const std::optional<std::string>& last_applied() const { return last_applied_; }

 private:
  const TrayTimerState& state_;
  TickerEnv env_;
  std::optional<std::string> last_applied_;
};

// Starts the ticker on a detached thread; fails with "failed to spawn thread".
Status spawn_tray_title_ticker(const TrayTimerState& state, TickerEnv env);

}  // namespace tessary::tray_timer
