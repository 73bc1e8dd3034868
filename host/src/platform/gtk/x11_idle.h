// X11 MIT-SCREEN-SAVER idle time, kept apart: Xlib's macros (Status, None)
// collide with our names.
#pragma once

#include <cstdint>
#include <optional>

namespace tessary::platform::gtk {

// Whether GDK's display is an X11 display with the extension.
bool x11_idle_available();
// Milliseconds since the last input on GDK's X11 display.
std::optional<std::int64_t> x11_idle_ms();

}  // namespace tessary::platform::gtk
