/*
 * Tests AwayTracker, which merges idle, sleep and lock periods that overlap into one away span and
 * reports it when it lasts at least the threshold. A span is reported only while the tracker is
 * enabled and a timer was running unpaused both when the span began and when it ended. Each test
 * drives a Fixture whose fake Clock moves wall and boot time together. The tracker reads the timer
 * through a callback, so a test can swap the timer in the middle of a span. begin and end mark a
 * kind on and off at a moment. observe_idle turns the current idle time into a backdated begin or
 * an end, and returns how long to wait before the next poll.
 */
#include "away/away_tracker.h"

#include <gtest/gtest.h>

namespace tessary::away {
namespace {

using namespace std::chrono_literals;
// Milliseconds, the unit of every Moment field and span bound.
constexpr std::int64_t kMinute = 60'000;
// 2026-03-02 10:00:00 UTC
constexpr std::int64_t kTen = 1'772'445'600'000;

// A fake clock pair: wall and boot time move together unless a test says otherwise.
struct Clock {
  // Boot time starts at an arbitrary value unrelated to wall time. The tests only use differences
  // in it.
  Moment now{kTen, 5'000'000};
  void advance(std::int64_t ms) {
    now.wall_ms += ms;
    now.boot_ms += ms;
  }
};

struct Fixture {
  Clock clock;
  // The default timer started an hour before kTen and has nothing in its second field, so it
  // counts as running for every span.
  std::optional<tray_timer::TrayTimer> timer = tray_timer::TrayTimer{kTen - 60 * kMinute, {}, 0};
  // The lambda captures this, so the tracker sees whatever timer the test assigns later. A copied
  // or moved Fixture would still point at the old one.
  AwayTracker tracker{5min, [this] { return timer; }};
};

TEST(AwayTracker, IdleSpanIsReportedOnlyFromTheThreshold) {
  struct Case {
    std::int64_t idle_ms;
    bool reported;
  };
  // The cases are one millisecond below, exactly at, and well above the five-minute threshold.
  for (const Case c : {Case{5 * kMinute - 1, false}, Case{5 * kMinute, true}, Case{42 * kMinute, true}}) {
    Fixture f;
    f.tracker.begin(AwayKind::Idle, f.clock.now);
    f.clock.advance(c.idle_ms);
    auto span = f.tracker.end(AwayKind::Idle, f.clock.now);
    ASSERT_EQ(span.has_value(), c.reported) << c.idle_ms;
    if (span) {
      EXPECT_EQ(span->start_ms, kTen);
      EXPECT_EQ(span->end_ms, kTen + c.idle_ms);
    }
  }
}

TEST(AwayTracker, PolledIdleIsBackdatedToTheLastInputAndEndsAtTheReturn) {
  Fixture f;
  std::optional<AwaySpan> ended;
  // Last input at 09:58. Active: the next look waits until the threshold
  // could be reached, at most a minute (a changed setting is seen soon).
  EXPECT_EQ(f.tracker.observe_idle(f.clock.now, 2 * kMinute, ended), 60s);
  // The first look had 2 minutes of idle, 3 short of the threshold, so the wait was capped at 60
  // s. Now 270 s of idle is 30 s short, so the wait is 30 s.
  f.clock.advance(150'000);
  EXPECT_EQ(f.tracker.observe_idle(f.clock.now, 270'000, ended), 30s);
  EXPECT_FALSE(f.tracker.away());
  f.clock.advance(30'000);
  // At 300 s of idle, the threshold is met and Idle turns on. The start is now minus idle: kTen +
  // 3 min − 5 min = kTen − 2 min.
  EXPECT_EQ(f.tracker.observe_idle(f.clock.now, 5 * kMinute, ended), AwayTracker::kIdlePollWhileAway);
  EXPECT_TRUE(f.tracker.is(AwayKind::Idle));
  // At 10:43 the last input was 3 s ago: the user came back at 10:42:57.
  f.clock.advance(40 * kMinute);
  // An idle time shorter than the threshold ends the span at now minus idle: kTen + 43 min − 3 s.
  f.tracker.observe_idle(f.clock.now, 3000, ended);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->start_ms, kTen - 2 * kMinute);
  EXPECT_EQ(ended->end_ms, kTen + 43 * kMinute - 3000);
  EXPECT_FALSE(f.tracker.away());
}

TEST(AwayTracker, SleepAndLockPastTheSettingAreReportedShortOnesAreNot) {
  for (AwayKind kind : {AwayKind::Sleep, AwayKind::Lock}) {
    Fixture f;
    f.tracker.begin(kind, f.clock.now);
    // Four minutes is under the threshold. The second span starts at kTen + 5 min because of the
    // extra minute in between.
    f.clock.advance(4 * kMinute);
    EXPECT_FALSE(f.tracker.end(kind, f.clock.now).has_value());
    f.clock.advance(kMinute);
    f.tracker.begin(kind, f.clock.now);
    f.clock.advance(30 * kMinute);
    auto span = f.tracker.end(kind, f.clock.now);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start_ms, kTen + 5 * kMinute);
    EXPECT_EQ(span->end_ms, kTen + 35 * kMinute);
  }
}

TEST(AwayTracker, OverlappingSourcesMakeOneSpanFromFirstStartToLastEnd) {
  Fixture f;
  // Locked at 10:00, asleep 10:01-10:30, idle noticed after waking (last input 09:58),
  // unlocked 10:31, input seen 10:31:30.
  f.tracker.begin(AwayKind::Lock, f.clock.now);
  f.clock.advance(kMinute);
  f.tracker.begin(AwayKind::Sleep, f.clock.now);
  f.clock.advance(29 * kMinute);
  EXPECT_FALSE(f.tracker.end(AwayKind::Sleep, f.clock.now).has_value()) << "still locked";
  // The third argument backdates the idle start. Thirty-two minutes of idle at kTen + 30 min puts
  // the last input at kTen − 2 min, before the lock, so the merged span starts there.
  f.tracker.begin(AwayKind::Idle, f.clock.now, 32 * kMinute);
  f.clock.advance(kMinute);
  EXPECT_FALSE(f.tracker.end(AwayKind::Lock, f.clock.now).has_value()) << "idle still open";
  f.clock.advance(30'000);
  auto span = f.tracker.end(AwayKind::Idle, f.clock.now);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->start_ms, kTen - 2 * kMinute);
  EXPECT_EQ(span->end_ms, kTen + 31 * kMinute + 30'000);
  // Ids count reported spans from 1.
  EXPECT_EQ(span->id, 1u);

  // Idle reported again after the span, reaching back into it: no second report of the same time.
  f.tracker.begin(AwayKind::Idle, f.clock.now, 40 * kMinute);
  f.clock.advance(2 * kMinute);
  EXPECT_FALSE(f.tracker.end(AwayKind::Idle, f.clock.now).has_value());
  // Repeated begins of a state already on change nothing; an end without a begin reports nothing.
  f.tracker.begin(AwayKind::Lock, f.clock.now);
  f.clock.advance(6 * kMinute);
  f.tracker.begin(AwayKind::Lock, f.clock.now);
  EXPECT_FALSE(f.tracker.end(AwayKind::Sleep, f.clock.now).has_value());
  auto second = f.tracker.end(AwayKind::Lock, f.clock.now);
  ASSERT_TRUE(second.has_value());
  // The length runs from the first Lock begin, because the repeated begin six minutes later did
  // not move the start.
  EXPECT_EQ(second->end_ms - second->start_ms, 6 * kMinute);
  EXPECT_EQ(second->id, 2u);
}

TEST(AwayTracker, AClockSetBackWhileAwayKeepsTheRealLength) {
  Fixture f;
  f.tracker.begin(AwayKind::Lock, f.clock.now);
  f.clock.advance(20 * kMinute);
  f.clock.now.wall_ms -= 60 * kMinute;  // the user (or NTP) sets the clock an hour back
  auto span = f.tracker.end(AwayKind::Lock, f.clock.now);
  ASSERT_TRUE(span.has_value());
  // The end takes the new wall time, but the length of 20 minutes follows boot time, so the start
  // is moved back by the same hour.
  EXPECT_EQ(span->end_ms, f.clock.now.wall_ms);
  EXPECT_EQ(span->end_ms - span->start_ms, 20 * kMinute);
}

TEST(AwayTracker, OnlyARunningUnpausedTimerIsAskedAbout) {
  struct Case {
    const char* name;
    std::optional<tray_timer::TrayTimer> at_start;
    std::optional<tray_timer::TrayTimer> at_end;
    bool reported;
  };
  const tray_timer::TrayTimer running{kTen - kMinute, {}, 0};
  // paused differs from running only by a value in its second field. started_while_away begins ten
  // minutes into the span.
  const tray_timer::TrayTimer paused{kTen - kMinute, kTen - 30'000, 0};
  const tray_timer::TrayTimer started_while_away{kTen + 10 * kMinute, {}, 0};
  for (const Case& c : {Case{"running", running, running, true},
                        Case{"no timer", std::nullopt, std::nullopt, false},
                        Case{"paused", paused, paused, false},
                        Case{"stopped while away", running, std::nullopt, false},
                        Case{"started elsewhere while away", std::nullopt, started_while_away, false}}) {
    Fixture f;
    f.timer = c.at_start;
    f.tracker.begin(AwayKind::Sleep, f.clock.now);
    f.clock.advance(30 * kMinute);
    f.timer = c.at_end;
    // Each case is a 30-minute sleep, well past the threshold, so only the timer at each end
    // decides.
    EXPECT_EQ(f.tracker.end(AwayKind::Sleep, f.clock.now).has_value(), c.reported) << c.name;
  }
}

TEST(AwayTracker, SwitchedOffOrARaisedThresholdReportsNothing) {
  Fixture f;
  f.tracker.begin(AwayKind::Lock, f.clock.now);
  // Disabling while a Lock is open drops it. While disabled, a begin doesn't even mark the tracker
  // away.
  f.tracker.set_enabled(false);
  f.clock.advance(30 * kMinute);
  EXPECT_FALSE(f.tracker.end(AwayKind::Lock, f.clock.now).has_value());
  f.tracker.begin(AwayKind::Lock, f.clock.now);
  EXPECT_FALSE(f.tracker.away());

  f.tracker.set_enabled(true);
  // With an hour threshold, a 59-minute lock is too short.
  f.tracker.set_threshold(60min);
  f.tracker.begin(AwayKind::Lock, f.clock.now);
  f.clock.advance(59 * kMinute);
  EXPECT_FALSE(f.tracker.end(AwayKind::Lock, f.clock.now).has_value());
}

}  // namespace
}  // namespace tessary::away
