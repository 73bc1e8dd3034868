// Reading the timer argument never crashes, and an accepted timer reads back
// identically from its own object and array forms.
#include <cstdlib>

#include "tray/tray_timer_args.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = shell::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!args) return 0;
  auto timer = tray_timer::read_tray_timer_arg(args.value());
  if (!timer || !timer.value()) return 0;
  const auto& t = *timer.value();
  const shell::Json paused = t.paused_at_ms ? shell::Json(*t.paused_at_ms) : shell::Json(nullptr);
  const shell::Json forms[] = {
      {{"timer", {{"startedAtMs", t.started_at_ms}, {"pausedAtMs", paused}, {"pausedSeconds", t.paused_seconds}}}},
      {{"timer", shell::Json::array({t.started_at_ms, paused, t.paused_seconds})}},
  };
  for (const auto& form : forms) {
    auto again = tray_timer::read_tray_timer_arg(form);
    if (!again || again.value() != timer.value()) std::abort();
  }
  (void)tray_timer::tray_title_text(t, static_cast<std::int64_t>(size) * 7919);
  return 0;
}
