#include "away/reminder.h"

namespace tessary::away {

bool ReminderClock::tick(const ReminderInputs& now) {
  if (now.away) {
    // Being away ends the span of activity; the next one may remind again.
    was_away_ = true;
    quiet_since_.reset();
    return false;
  }
  if (was_away_) {
    was_away_ = false;
    reminded_ = false;
  }
  if (!enabled_ || now.timer || now.popover_visible || reminded_) {
    quiet_since_.reset();
    return false;
  }
  if (!quiet_since_) quiet_since_ = now.boot_ms;
  if (now.boot_ms - *quiet_since_ < std::chrono::duration_cast<std::chrono::milliseconds>(after_).count()) {
    return false;
  }
  reminded_ = true;
  quiet_since_.reset();
  return true;
}

}  // namespace tessary::away
