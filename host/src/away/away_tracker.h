// Away spans: the user idle, the session locked or the machine asleep. Each
// source reports when its state began and ended; overlapping states form one
// span, from the earliest start to the moment the last one clears. A span is
// reported once, when it ends, if it lasted at least the idle setting and a
// timer ran (unpaused) through it.
//
// Durations come from a clock that keeps counting through sleep and never
// jumps (boot time); the wall clock only names the end instant, so a clock
// set back while away can neither shorten nor invert a span.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "tray/tray_timer.h"

namespace tessary::away {

struct Moment {
  std::int64_t wall_ms = 0;  // milliseconds since the epoch
  std::int64_t boot_ms = 0;  // monotonic, counting through suspend
};

enum class AwayKind { Idle, Lock, Sleep };

struct AwaySpan {
  std::uint64_t id = 0;
  std::int64_t start_ms = 0;  // wall clock
  std::int64_t end_ms = 0;
  bool operator==(const AwaySpan&) const = default;
};

// The idle setting counts in minutes of this length: a real minute, except
// in the test build, whose desktop tests would otherwise wait out real
// minutes of no input.
void set_minute_length(std::chrono::milliseconds length);
// The tracker's threshold for an idle setting of `minutes`.
std::chrono::milliseconds idle_threshold(int minutes);

class AwayTracker {
 public:
  using TimerProbe = std::function<std::optional<tray_timer::TrayTimer>()>;

  AwayTracker(std::chrono::milliseconds threshold, TimerProbe timer)
      : threshold_(threshold), timer_(std::move(timer)) {}

  void set_threshold(std::chrono::milliseconds threshold) { threshold_ = threshold; }
  // Off: nothing is reported and an open span is dropped.
  void set_enabled(bool enabled);

  // `kind` began `ago_ms` before `now` (idle sources learn of idleness late).
  // Repeated reports of a state already on change nothing.
  void begin(AwayKind kind, Moment now, std::int64_t ago_ms = 0);
  // `kind` ended `ago_ms` before `now`. Answers the span to report, if any.
  std::optional<AwaySpan> end(AwayKind kind, Moment now, std::int64_t ago_ms = 0);

  bool away() const { return active_[0] || active_[1] || active_[2]; }
  bool is(AwayKind kind) const { return active_[index(kind)]; }
  std::chrono::milliseconds threshold() const { return threshold_; }

  // Polling idle sources: the session has been idle for `idle_ms` at `now`.
  // Reports the idle state to begin()/end() and answers how long to wait
  // before asking again (soon while idle, so a return is seen promptly;
  // otherwise not before the threshold could be reached).
  std::chrono::milliseconds observe_idle(Moment now, std::int64_t idle_ms,
                                         std::optional<AwaySpan>& ended);

  static constexpr std::chrono::milliseconds kIdlePollWhileAway{1000};
  static constexpr std::chrono::milliseconds kMaxIdlePoll{60000};

 private:
  static std::size_t index(AwayKind kind) { return static_cast<std::size_t>(kind); }
  bool timer_runs_since(std::int64_t wall_ms) const;

  std::chrono::milliseconds threshold_;
  TimerProbe timer_;
  bool enabled_ = true;
  bool active_[3] = {false, false, false};
  // The open span, boot clock.
  std::optional<std::int64_t> span_start_boot_;
  bool running_at_start_ = false;
  // A new span never reaches back before the end of the previous one.
  std::optional<std::int64_t> last_end_boot_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tessary::away
