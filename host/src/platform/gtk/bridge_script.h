// The text of bridge.js, compiled in. The same file is hashed into the page's
// script-src at build time.
#pragma once

#include <string_view>

namespace tessary::platform::gtk {

std::string_view bridge_script();

}  // namespace tessary::platform::gtk
