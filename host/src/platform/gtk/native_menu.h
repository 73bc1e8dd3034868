// A native context menu popped up at the pointer over a popover window.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/gtk/popover_window.h"
#include "platform/platform.h"

namespace tessary::platform::gtk {

// `done` is called exactly once, on the main thread: the chosen item's id, or
// nullopt when the menu was dismissed. While the menu is open the window's
// focus loss is not reported.
void popup_native_menu(std::shared_ptr<PopoverWindow> anchor, std::vector<MenuItem> items,
                       std::function<void(MenuChoice)> done);

}  // namespace tessary::platform::gtk
