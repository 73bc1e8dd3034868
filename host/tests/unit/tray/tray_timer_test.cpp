/*
 * Tests the tray title that shows a timer's elapsed time. tray_title_text formats it,
 * wall_clock_ms and sleep_until_next_tick set the clock and tick rules, and TrayTitleTicker
 * applies titles on scheduled ticks. TrayTimerState holds the current timer, and its on_set hook
 * wakes the ticker, which keeps at most one tick pending, ticks every half second while a timer
 * runs, applies a paused title or a clear once, and retries until applying succeeds. TickerRig
 * stands in for the clock, the main-loop scheduler and the title setter; the last two tests use
 * platform_ticker_env against a fake platform instead.
 */
#include "tray/tray_timer.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tessary::tray_timer {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Offsets from this value therefore land at known points within the second and the half second.
constexpr std::int64_t kNow = 1'700'000'000'000;  // a whole second
// Shown in place of the colon during the second half of each second while a timer runs.
const std::string kBlank = "\xE2\x80\x88";

struct TitleCase {
  const char* name;
  TrayTimer timer;
  std::int64_t now_ms;
  std::string expected;
};

// Elapsed ms, measured to the pause if the timer is paused, is truncated to whole seconds, paused
// seconds are subtracted and negatives become zero. Seconds then round to minutes with exactly 30
// rounding down, so 65 s gives 0:01 and 359971 s gives 6000 minutes, shown as 100:00. Hours have
// no upper limit and minutes always have two digits.
TEST(TrayTitleText, MinuteRoundingPausesAndBlinking) {
  // A running timer shows kBlank instead of the colon when now is 500 to 999 ms into its second:
  // kNow + 499 keeps the colon and kNow + 500 blinks.
  const TitleCase cases[] = {
      {"30.999 s rounds down", {kNow - 30'999, {}, 0}, kNow, "0:00"},
      {"31 s rounds up", {kNow - 31'000, {}, 0}, kNow, "0:01"},
      {"paused seconds beyond elapsed", {kNow - 10'000, {}, 60}, kNow, "0:00"},
      {"start in the future", {kNow + 90'000, {}, 0}, kNow, "0:00"},
      {"1 h 5 min, first half second", {kNow - 3'900'000, {}, 0}, kNow + 499, "1:05"},
      {"1 h 5 min, second half second", {kNow - 3'900'000, {}, 0}, kNow + 500, "1" + kBlank + "05"},
      {"99:59:31 becomes 100:00", {kNow - 359'971'000, {}, 0}, kNow, "100:00"},
      {"105 h 9 min", {kNow - (105 * 3600 + 9 * 60) * 1000LL, {}, 0}, kNow, "105:09"},
      {"paused: measured to the pause, never blinks", {kNow - 600'000, kNow - 300'000, 0}, kNow + 700, "0:05"},
      {"paused seconds subtracted", {kNow - 600'000, {}, 120}, kNow, "0:08"},
      {"truncation toward zero before subtraction", {kNow - 61'999, {}, 30}, kNow, "0:01"},
      {"extreme values do not overflow", {INT64_MIN, {}, INT64_MIN}, INT64_MAX - 807, "2562047788015215:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_title_text(c.timer, c.now_ms), c.expected) << c.name;
  }
}

// wall_clock_ms clamps times before the epoch to 0. sleep_until_next_tick waits until 5 ms past
// the next half second strictly after now: kNow waits 505, kNow + 499 waits 6 (to kNow + 505),
// kNow + 742 waits 263 (to kNow + 1005), and -1 counts as 0 and waits 505.
TEST(TrayTitleTicker, ClockAndSleepRules) {
  const auto at = [](std::int64_t ms) { return system_clock::time_point(milliseconds(ms)); };
  EXPECT_EQ(wall_clock_ms(at(-5)), 0);
  EXPECT_EQ(wall_clock_ms(at(kNow + 123)), kNow + 123);
  EXPECT_EQ(sleep_until_next_tick(at(kNow)), milliseconds(505));
  EXPECT_EQ(sleep_until_next_tick(at(kNow + 499)), milliseconds(6));
  EXPECT_EQ(sleep_until_next_tick(at(kNow + 500)), milliseconds(505));
  EXPECT_EQ(sleep_until_next_tick(at(kNow + 742)), milliseconds(263));
  EXPECT_EQ(sleep_until_next_tick(at(-1)), milliseconds(505));
}

// A ticker on a fake clock and a fake main loop holding at most one timer.
struct TickerRig {
  TrayTimerState state;
  // Starts 5 ms past a half second, the phase that ticks land on.
  std::int64_t now_ms = kNow + 5;
  std::vector<std::optional<std::string>> applied;
  std::vector<milliseconds> delays;  // of every tick scheduled
  // Tasks handed to the scheduler; run_next expects at most one at a time.
  std::vector<std::function<void()>> pending;
  // Returned by the next apply_title. The default value counts as a successful apply, as the
  // recovery steps below show.
  TitleOutcome next_outcome;
  // The env's three callbacks are the clock, the scheduler and the title setter, in that order.
  TrayTitleTicker ticker{state, TickerEnv{
      [this] { return system_clock::time_point(milliseconds(now_ms)); },
      [this](milliseconds delay, std::function<void()> task) {
        delays.push_back(delay);
        pending.push_back(std::move(task));
      },
      [this](const std::optional<std::string>& title) {
        applied.push_back(title);
        return next_outcome;
      }}};

  // Every state.set wakes the ticker; without this hook, setting a timer would schedule nothing.
  TickerRig() { state.on_set([this] { ticker.wake(); }); }
  // Lets the clock reach the one pending tick and runs it; false when none is pending.
  bool run_next() {
    if (pending.empty()) return false;
    EXPECT_EQ(pending.size(), 1u) << "never two ticks in flight";
    auto task = std::move(pending.front());
    pending.erase(pending.begin());
    // Advances the clock by the pending task's delay, which is the last one recorded because only
    // one task is ever pending.
    now_ms += delays.back().count();
    task();
    return true;
  }
  // Runs up to most ticks and returns how many ran, so a count below most shows the ticker went
  // quiet.
  int run_all(int most) {
    int ran = 0;
    while (ran < most && run_next()) ++ran;
    return ran;
  }
};

// Waking with no timer, and setting no timer when nothing is shown, schedules nothing and applies
// nothing.
TEST(TrayTitleTicker, SchedulesNothingWithoutATimer) {
  TickerRig rig;
  rig.ticker.wake();
  rig.state.set(std::nullopt);
  EXPECT_TRUE(rig.pending.empty());
  EXPECT_FALSE(rig.ticker.scheduled());
  EXPECT_TRUE(rig.applied.empty());
}

// A timer 65 s old reads 0:01. From kNow + 200 the first tick is 305 ms away at kNow + 505, in the
// second half of a second, so titles alternate blank, colon, blank, colon every 500 ms.
TEST(TrayTitleTicker, BlinksOnTheHalfSecondWhileRunningAppliesPausedOnceAndClearsOnce) {
  TickerRig rig;
  rig.now_ms = kNow + 200;
  rig.state.set(TrayTimer{kNow - 65'000, {}, 0});
  rig.state.set(TrayTimer{kNow - 65'000, {}, 0});  // a second wake while one is pending adds none
  ASSERT_EQ(rig.delays, std::vector<milliseconds>{milliseconds(305)}) << "to 5 ms past the half second";
  EXPECT_EQ(rig.run_all(4), 4) << "a running timer keeps ticking";
  EXPECT_EQ(rig.applied, (std::vector<std::optional<std::string>>{
                             "0" + kBlank + "01", "0:01", "0" + kBlank + "01", "0:01"}));
  EXPECT_EQ(rig.delays.back(), milliseconds(500));
  EXPECT_EQ(rig.now_ms % 500, 5) << "ticks stay 5 ms past the half second";

  rig.applied.clear();
  // Paused after 5 s: 0:00 is applied at the next tick and no further tick is scheduled.
  rig.state.set(TrayTimer{kNow - 65'000, kNow - 60'000, 0});
  EXPECT_EQ(rig.run_all(10), 1) << "paused: one tick, then none until the next change";
  EXPECT_EQ(rig.applied, (std::vector<std::optional<std::string>>{"0:00"}));

  rig.applied.clear();
  // Clearing applies nullopt once; a second clear finds nothing shown and schedules nothing.
  rig.state.set(std::nullopt);
  EXPECT_EQ(rig.run_all(10), 1);
  rig.state.set(std::nullopt);
  EXPECT_EQ(rig.run_all(10), 0) << "nothing shown and nothing wanted";
  EXPECT_EQ(rig.applied, (std::vector<std::optional<std::string>>{std::nullopt})) << "cleared once";
  EXPECT_EQ(rig.ticker.last_applied(), std::nullopt);
}

// A failed apply, whether the item is missing or an error occurs, logs one ERROR per tick and
// leaves last_applied unchanged. Even a paused title or a clear is therefore tried again on each
// later tick until it succeeds.
TEST(TrayTitleTicker, FailuresAreLoggedAndRetriedEveryTick) {
  const struct {
    TitleOutcome outcome;
    std::string line;
  } cases[] = {
      {{TitleOutcome::Kind::ItemMissing, {}},
       "[ERROR][tessary_vodivuved_desktop_lib::tray_timer] menu bar icon `main` is missing"},
      {{TitleOutcome::Kind::Failed, "no main loop"},
       "[ERROR][tessary_vodivuved_desktop_lib::tray_timer] couldn't update the tray title: no main loop"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    TickerRig rig;
    rig.next_outcome = c.outcome;
    // 64 s elapsed at the pause rounds to 0:01.
    rig.state.set(TrayTimer{kNow - 65'000, kNow - 1'000, 0});  // paused: same text every tick
    EXPECT_EQ(rig.run_all(2), 2) << "a paused title still owed is retried";
    EXPECT_EQ(rig.applied.size(), 2u) << c.line;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line, c.line}));
    EXPECT_EQ(rig.ticker.last_applied(), std::nullopt);

    rig.next_outcome = {};
    EXPECT_EQ(rig.run_all(10), 1) << "applied once after recovering, then quiet";
    EXPECT_EQ(rig.applied.size(), 3u);
    EXPECT_EQ(rig.ticker.last_applied(), "0:01");

    // Clearing is retried the same way until it succeeds.
    rig.next_outcome = c.outcome;
    rig.state.set(std::nullopt);
    EXPECT_EQ(rig.run_all(3), 3);
    EXPECT_EQ(rig.ticker.last_applied(), "0:01");
    rig.next_outcome = {};
    EXPECT_EQ(rig.run_all(10), 1);
    EXPECT_EQ(rig.ticker.last_applied(), std::nullopt);
    EXPECT_EQ(rig.applied.back(), std::nullopt);
  }
}

// With the platform env, start_tray_title_ticker schedules nothing until a timer is set. The first
// delay comes from the real clock, so only its range of 6 to 505 ms is checked, and a paused
// timer's tick sets the item title once and queues nothing more.
TEST(TrayTitleTicker, StartsOnTheMainLoopAndWakesOnEverySet) {
  testing::FakePlatform platform;
  platform.tray = std::make_shared<testing::FakeTrayItem>();
  TrayTimerState state;
  ASSERT_TRUE(start_tray_title_ticker(state, platform_ticker_env(platform)).ok());
  EXPECT_TRUE(platform.later.empty()) << "no timer, no tick";

  state.set(TrayTimer{kNow - 65'000, kNow - 1'000, 0});
  ASSERT_EQ(platform.later.size(), 1u);
  EXPECT_GE(platform.later[0].first, milliseconds(6));
  EXPECT_LE(platform.later[0].first, milliseconds(505));
  // The task is moved out and the queue cleared before it runs, so anything found in later
  // afterwards was queued by this tick.
  auto tick = std::move(platform.later[0].second);
  platform.later.clear();
  tick();
  EXPECT_EQ(platform.tray->titles, (std::vector<std::optional<std::string>>{"0:01"}));
  EXPECT_TRUE(platform.later.empty()) << "paused and shown: nothing more to do";
}

// apply_title looks up the tray item main. An absent item gives ItemMissing, an item failure gives
// Failed with its message, and a failure reaching the main thread is also reported as the error.
// nullopt clears the title.
TEST(TrayTitleTicker, PlatformEnvUsesItemMainOnTheMainThread) {
  testing::FakePlatform platform;
  TickerEnv env = platform_ticker_env(platform);
  EXPECT_EQ(env.apply_title("0:01").kind, TitleOutcome::Kind::ItemMissing);

  platform.tray = std::make_shared<testing::FakeTrayItem>();
  EXPECT_EQ(env.apply_title("0:01").kind, TitleOutcome::Kind::Applied);
  EXPECT_EQ(env.apply_title(std::nullopt).kind, TitleOutcome::Kind::Applied);
  EXPECT_EQ(platform.tray->titles,
            (std::vector<std::optional<std::string>>{"0:01", std::nullopt}));

  platform.tray->failure = "item refused";
  TitleOutcome refused = env.apply_title("0:02");
  EXPECT_EQ(refused.kind, TitleOutcome::Kind::Failed);
  EXPECT_EQ(refused.error, "item refused");

  platform.main_thread_failure = "main loop gone";
  EXPECT_EQ(env.apply_title("0:02").error, "main loop gone");
}

}  // namespace
}  // namespace tessary::tray_timer
