// The log target of every away-from-the-desk part, the platform's watchers included.
#pragma once

#include <string_view>

namespace tessary::away {

inline constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::away";

}  // namespace tessary::away
