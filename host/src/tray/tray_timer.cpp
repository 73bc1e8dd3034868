/*
 * Works out the menu-bar title from a TrayTimer and the wall clock, and runs the ticker that
 * applies it. start_tray_title_ticker makes a shared ticker and stores it in the state's listener,
 * so each set() calls wake(). wake() queues one tick for just after the next half second. Each
 * tick reads the state, hands the item a title only when it differs from the last one applied, and
 * queues another tick while the timer runs or an update is still owed. The scheduled_ flag keeps
 * at most one tick pending.
 */
#include "tray/tray_timer.h"

#include <limits>
#include <memory>

#include "system/log.h"

namespace tessary::tray_timer {

namespace {
constexpr std::string_view kPunctuationSpace = "\xE2\x80\x88";
__extension__ typedef __int128 Wide;  // page-supplied values may span the whole i64 range
}

// The end point is paused_at_ms while paused, else now. Elapsed seconds are clamped to zero and to
// the i64 maximum. A remainder above 30 seconds rounds up a minute, while exactly 30 rounds down.
// Example: a span of 3,931,000 ms is 3931 s, which is 65 min and 31 s, so 66 minutes, shown as
// "1:06". Hours are not wrapped at 24.
std::string tray_title_text(const TrayTimer& timer, std::int64_t now_ms) {
  const std::int64_t end_ms = timer.paused_at_ms.value_or(now_ms);
  const Wide elapsed_raw =
      (static_cast<Wide>(end_ms) - timer.started_at_ms) / 1000 - timer.paused_seconds;
  const std::int64_t elapsed =
      elapsed_raw < 0 ? 0
                      : static_cast<std::int64_t>(std::min<Wide>(
                            elapsed_raw, std::numeric_limits<std::int64_t>::max()));
  std::int64_t minutes = elapsed / 60;
  if (elapsed % 60 > 30) ++minutes;
  std::string text = std::to_string(minutes / 60) + ":";
  const std::int64_t minute_of_hour = minutes % 60;
  if (minute_of_hour < 10) text += '0';
  text += std::to_string(minute_of_hour);
  // now_ms comes from wall_clock_ms and is never negative, so the remainder picks the second half
  // of each second; a paused timer keeps a steady colon.
  if (!timer.paused_at_ms && now_ms % 1000 >= 500) {
    text.replace(text.find(':'), 1, kPunctuationSpace);
  }
  return text;
}

std::int64_t wall_clock_ms(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  // The clock counts in 64-bit units no coarser than a millisecond, so the
  // conversion cannot exceed the i64 range; this guards other representations.
  using Period = std::chrono::system_clock::period;
  static_assert(Period::num == 1 && Period::den >= 1000, "clock coarser than a millisecond");
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// With now at 1,234 ms the remainder is 234, giving a 271 ms sleep that wakes at 1,505. The extra
// 5 ms lands the tick after the boundary, where now_ms % 1000 is already in the new half.
std::chrono::milliseconds sleep_until_next_tick(std::chrono::system_clock::time_point now) {
  if (now.time_since_epoch().count() < 0) return std::chrono::milliseconds(505);
  return std::chrono::milliseconds(505 - wall_clock_ms(now) % 500);
}

void TrayTitleTicker::wake() {
  if (scheduled_) return;
  // With no timer and nothing applied there is no title to show or clear.
  if (!state_.get() && !last_applied_) return;
  schedule_next();
}

void TrayTitleTicker::schedule_next() {
  scheduled_ = true;
  env_.schedule(sleep_until_next_tick(env_.now()), [this] { tick(); });
}

// scheduled_ is cleared first so that schedule_next, or a wake() after this tick, can queue the
// next one. When applying fails or the item is missing, last_applied_ stays as it was, desired
// still differs, and the tick below retries every half second.
void TrayTitleTicker::tick() {
  scheduled_ = false;
  const std::int64_t now_ms = wall_clock_ms(env_.now());
  const std::optional<TrayTimer> snapshot = state_.get();
  std::optional<std::string> desired;
  if (snapshot) desired = tray_title_text(*snapshot, now_ms);

  if (desired != last_applied_) {
    const TitleOutcome outcome = env_.apply_title(desired);
    switch (outcome.kind) {
      case TitleOutcome::Kind::Applied:
        last_applied_ = desired;
        break;
      case TitleOutcome::Kind::ItemMissing:
        log::error(kLogTarget, "menu bar icon `main` is missing");
        break;
      case TitleOutcome::Kind::Failed:
        log::error(kLogTarget, "couldn't update the tray title: " + outcome.error);
        break;
    }
  }
  // A paused or cleared title stays as it is until the next set() wakes us.
  const bool blinking = snapshot && !snapshot->paused_at_ms;
  if (blinking || desired != last_applied_) schedule_next();
}

// The closures hold platform by reference, so it must outlive the environment.
TickerEnv platform_ticker_env(platform::Platform& platform) {
  TickerEnv env;
  env.now = [] { return std::chrono::system_clock::now(); };
  env.schedule = [&platform](std::chrono::milliseconds delay, std::function<void()> task) {
    platform.run_later(delay, std::move(task));
  };
  env.apply_title = [&platform](const std::optional<std::string>& title) -> TitleOutcome {
    // The registry lookup is released before the title is set.
    auto item = platform.tray_item(kTrayItemId);
    if (!item) return {TitleOutcome::Kind::ItemMissing, {}};
    Status status = platform.run_on_main_thread([&] { return item->set_title(title); });
    if (!status) return {TitleOutcome::Kind::Failed, status.error()};
    return {};
  };
  return env;
}

// The ticker's only owner is the listener closure kept in state. The first wake() picks up a timer
// that was set before the ticker started. The result is always success.
Status start_tray_title_ticker(TrayTimerState& state, TickerEnv env) {
  auto ticker = std::make_shared<TrayTitleTicker>(state, std::move(env));
  state.on_set([ticker] { ticker->wake(); });
  ticker->wake();
  return {};
}

}  // namespace tessary::tray_timer
