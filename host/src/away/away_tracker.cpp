/*
 * Merges idle, lock and sleep states into away spans measured on the boot clock. begin opens a
 * span or moves its start earlier. end closes the span once no state is active and converts it to
 * wall-clock times, but only when it reached the threshold and a timer ran through it.
 * observe_idle turns polled idle times into begin and end calls and picks the next poll delay;
 * minute_length scales idle_threshold.
 */
#include "away/away_tracker.h"

#include <algorithm>

namespace tessary::away {
namespace {

std::chrono::milliseconds minute_length = std::chrono::minutes(1);

}  // namespace

void set_minute_length(std::chrono::milliseconds length) { minute_length = length; }

// With the real minute, 5 gives 300000 ms; with a test minute of 100 ms, 5 gives 500 ms.
std::chrono::milliseconds idle_threshold(int minutes) { return minutes * minute_length; }

void AwayTracker::set_enabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) {
    active_[0] = active_[1] = active_[2] = false;
    span_start_boot_.reset();
  }
}

bool AwayTracker::timer_runs_since(std::int64_t wall_ms) const {
  const auto timer = timer_ ? timer_() : std::nullopt;
  return timer && !timer->paused_at_ms && timer->started_at_ms <= wall_ms;
}

void AwayTracker::begin(AwayKind kind, Moment now, std::int64_t ago_ms) {
  if (!enabled_ || active_[index(kind)]) return;
  active_[index(kind)] = true;
  // A negative ago counts as zero, and the start is never earlier than the previous span's end.
  std::int64_t start = now.boot_ms - std::max<std::int64_t>(ago_ms, 0);
  if (last_end_boot_) start = std::max(start, *last_end_boot_);
  if (!span_start_boot_) {
    span_start_boot_ = start;
    // Boot time becomes wall time by subtracting its distance from now: with wall 10,000,000, boot
    // 50,000 and start 20,000, start_wall is 9,970,000.
    const std::int64_t start_wall = now.wall_ms - (now.boot_ms - start);
    running_at_start_ = timer_runs_since(start_wall);
  } else if (start < *span_start_boot_) {
    // A later-noticed idle state that began before the lock or sleep.
    span_start_boot_ = start;
    // The span qualifies only if the timer ran at both the earlier start and at the start already
    // recorded.
    running_at_start_ = running_at_start_ && timer_runs_since(now.wall_ms - (now.boot_ms - start));
  }
}

std::optional<AwaySpan> AwayTracker::end(AwayKind kind, Moment now, std::int64_t ago_ms) {
  if (!active_[index(kind)]) return std::nullopt;
  active_[index(kind)] = false;
  // While another state is still active the span stays open and nothing is reported.
  if (away() || !span_start_boot_) return std::nullopt;
  const std::int64_t end_boot =
      std::max(*span_start_boot_, now.boot_ms - std::max<std::int64_t>(ago_ms, 0));
  const std::int64_t start_boot = *span_start_boot_;
  span_start_boot_.reset();
  last_end_boot_ = end_boot;
  const std::int64_t length_ms = end_boot - start_boot;
  // A span that is too short still sets last_end_boot_, so the next span cannot reach back before
  // this one ended.
  if (length_ms < threshold_.count()) {
    return std::nullopt;
  }
  AwaySpan span;
  span.end_ms = now.wall_ms - (now.boot_ms - end_boot);
  span.start_ms = span.end_ms - length_ms;
  // The timer must still be unpaused now and must have started no later than the span's start.
  if (!running_at_start_ || !timer_runs_since(span.start_ms)) return std::nullopt;
  span.id = next_id_++;
  return span;
}

std::chrono::milliseconds AwayTracker::observe_idle(Moment now, std::int64_t idle_ms,
                                                    std::optional<AwaySpan>& ended) {
  ended.reset();
  const std::int64_t threshold_ms = threshold_.count();
  if (is(AwayKind::Idle)) {
    // Any input since the last look ends idleness at the moment of that input.
    if (idle_ms < threshold_ms) ended = end(AwayKind::Idle, now, idle_ms);
  } else if (enabled_ && idle_ms >= threshold_ms) {
    begin(AwayKind::Idle, now, idle_ms);
  }
  if (is(AwayKind::Idle)) return kIdlePollWhileAway;
  // With a threshold of 300000: idle 280000 gives 20000; idle 299500 gives 500, which is raised to
  // 1000; idle 0 gives 300000, which is capped at 60000.
  const std::int64_t until = std::clamp<std::int64_t>(threshold_ms - idle_ms, 1000,
                                                      kMaxIdlePoll.count());
  return std::chrono::milliseconds(until);
}

}  // namespace tessary::away
