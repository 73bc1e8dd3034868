// The shortcut parser: a shortcut it accepts is in its normal form, stays
// so when parsed again, and turns into a portal trigger of as many parts.
#include <algorithm>
#include <cstdlib>

#include "away/global_shortcut.h"
#include "away/preferences.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto shortcut = away::normalize_shortcut(text);
  if (!shortcut) return 0;
  auto again = away::normalize_shortcut(shortcut.value());
  if (!again || again.value() != shortcut.value()) std::abort();
  const std::string trigger = away::portal_trigger(shortcut.value());
  if (std::count(trigger.begin(), trigger.end(), '+') != std::count(shortcut.value().begin(), shortcut.value().end(), '+')) {
    std::abort();
  }
  return 0;
}
