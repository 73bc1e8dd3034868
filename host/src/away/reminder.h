// The reminder that no timer runs: after the set minutes of the user being
// active with no timer and the popover hidden, once per span of activity
// (the next one starts when the user comes back from being away).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessary::away {

struct ReminderInputs {
  std::int64_t boot_ms = 0;  // monotonic, counting through suspend
  bool away = false;         // idle, locked or asleep
  bool timer = false;        // an entry runs (paused or not)
  bool popover_visible = false;
};

class ReminderClock {
 public:
  void set(bool enabled, std::chrono::minutes after) {
    enabled_ = enabled;
    after_ = after;
  }
  // Answers true exactly when the reminder is due now.
  bool tick(const ReminderInputs& now);

  static constexpr std::chrono::seconds kTick{15};

 private:
  bool enabled_ = false;
  std::chrono::minutes after_{30};
  // Since when the user has been active with nothing running and the popover hidden.
  std::optional<std::int64_t> quiet_since_;
  bool reminded_ = false;
  bool was_away_ = false;
};

}  // namespace tessary::away
