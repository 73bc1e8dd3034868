/*
 * Tests ReminderClock, which counts minutes of activity and reminds once per span of activity
 * after the set minutes. Activity ticks the clock every 15 s with one kind of input and records
 * the minute of each reminder. Being away, a running timer or the open popover starts the count
 * again.
 */
#include "away/reminder.h"

#include <gtest/gtest.h>

namespace tessary::away {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kMinute = 60'000;

// Ticks every 15 s of the given kind of minutes; answers the minutes (from 0) at which it reminded.
struct Activity {
  ReminderClock clock;
  std::int64_t now = 1'000'000;
  std::vector<double> reminded_at;
  void minutes(double count, ReminderInputs kind) {
    // count × 4 ticks of 15 s each; 90 minutes is 360 ticks.
    for (int i = 0; i < static_cast<int>(count * 4); ++i) {
      now += 15'000;
      // Only boot time is fed to the clock as time.
      kind.boot_ms = now;
      if (clock.tick(kind)) reminded_at.push_back(static_cast<double>(now - 1'000'000) / kMinute);
    }
  }
};

// Each constant sets one flag; boot_ms is filled in by Activity on every tick.
const ReminderInputs active{}, away{0, true, false, false}, timing{0, false, true, false},
    looking{0, false, false, true};

TEST(Reminder, OnceAfterTheSetMinutesOfActivityPerSpan) {
  Activity run;
  run.clock.set(true, 30min);
  run.minutes(90, active);
  // The count starts at the first active tick, minute 0.25, so thirty minutes later is 30.25.
  EXPECT_EQ(run.reminded_at, std::vector<double>{30.25}) << "never twice in one span of activity";
  run.minutes(10, away);
  run.minutes(29, active);
  EXPECT_EQ(run.reminded_at.size(), 1u);
  run.minutes(2, active);
  // After the ten away minutes the count restarts at 100.25 and fires at 130.25.
  EXPECT_EQ(run.reminded_at, (std::vector<double>{30.25, 130.25}));
}

TEST(Reminder, ATimerTheOpenPopoverOrIdlenessStartsTheCountAgain) {
  for (const ReminderInputs& interruption : {timing, looking, away}) {
    Activity run;
    run.clock.set(true, 30min);
    run.minutes(20, active);
    run.minutes(5, interruption);
    run.minutes(20, active);
    EXPECT_TRUE(run.reminded_at.empty());
    run.minutes(11, active);
    // Activity resumes at 25.25, so the reminder comes at 55.25.
    EXPECT_EQ(run.reminded_at, std::vector<double>{55.25});
  }
}

TEST(Reminder, OffNeverReminds) {
  Activity run;
  run.clock.set(false, 5min);
  run.minutes(60, active);
  EXPECT_TRUE(run.reminded_at.empty());
  run.clock.set(true, 5min);
  run.minutes(6, active);
  EXPECT_EQ(run.reminded_at.size(), 1u);
}

}  // namespace
}  // namespace tessary::away
