// The menu-bar timer title: its text and the ticker that keeps the item's
// title in step with TrayTimerState, twice per wall-clock second while a timer
// runs. The ticker lives on the main loop and sleeps while nothing can change.
// A tray host that draws the title pays a relayout and a frame of its panel
// for each change, whatever the text's width, as it does for its own clock:
// `BENCH_ONLY=tray-host host/bench/run` shows GNOME Shell's cost beside its
// clock's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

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
    std::function<void()> listener;
    {
      std::lock_guard lock(mutex_);
      value_ = value;
      listener = listener_;
    }
    if (listener) listener();
  }
  // Called after every set(), on the setter's thread, outside the lock.
  void on_set(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<TrayTimer> value_;
  std::function<void()> listener_;
};

// "H:MM" with the first ":" replaced by U+2008 during the second half of each
// wall-clock second while the timer runs.
std::string tray_title_text(const TrayTimer& timer, std::int64_t now_ms);

// Wall clock as milliseconds since the epoch; before the epoch reads as 0,
// saturating at the largest signed 64-bit value.
std::int64_t wall_clock_ms(std::chrono::system_clock::time_point now);

// Delay to 5 ms past the next half-second boundary (6..505 ms).
std::chrono::milliseconds sleep_until_next_tick(std::chrono::system_clock::time_point now);

// What happened when a title was handed to the menu-bar item.
struct TitleOutcome {
  enum class Kind { Applied, ItemMissing, Failed };
  Kind kind = Kind::Applied;
  std::string error;  // Failed only
};

struct TickerEnv {
  std::function<std::chrono::system_clock::time_point()> now;
  // Runs the task once after the delay, on the main loop.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
  // Applies a title (nullopt clears it) on the main thread and reports back.
  std::function<TitleOutcome(const std::optional<std::string>&)> apply_title;
};

// The production environment: system clock, the platform's main loop, its item "main".
TickerEnv platform_ticker_env(platform::Platform& platform);

// Main thread only, like everything scheduled through TickerEnv::schedule.
class TrayTitleTicker {
 public:
  TrayTitleTicker(const TrayTimerState& state, TickerEnv env)
      : state_(state), env_(std::move(env)) {}

  // The state changed: tick at the next half second unless a tick is pending
  // already or there is nothing to show and nothing to clear.
  void wake();
  // One tick: compute, apply on change, then schedule the next tick while the
  // colon blinks or an update is still owed (a failure is retried).
  void tick();

  const std::optional<std::string>& last_applied() const { return last_applied_; }
  bool scheduled() const { return scheduled_; }

 private:
  void schedule_next();

  const TrayTimerState& state_;
  TickerEnv env_;
  std::optional<std::string> last_applied_;
  bool scheduled_ = false;
};

// Starts the ticker, woken by every set() of `state` (which must then happen on
// the main thread); it lives as long as the state.
Status start_tray_title_ticker(TrayTimerState& state, TickerEnv env);

}  // namespace tessary::tray_timer
