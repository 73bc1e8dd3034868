// A native context menu popped up at the pointer, over a popover window or,
// for a menu-bar item's menu, over the whole screen.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gtk/popover_window.h"
#include "platform/platform.h"

namespace tessary::platform::gtk {

// `done` is called exactly once, on the main thread: the chosen item's id, or
// nullopt when the menu was dismissed. While the menu is open the anchor's
// focus loss is not reported. A null `anchor` pops up over the root window.
void popup_native_menu(std::shared_ptr<PopoverWindow> anchor, std::vector<MenuItem> items,
                       std::function<void(MenuChoice)> done);

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};
// "CmdOrCtrl+Shift+S", "Ctrl+Q", "Alt+F4", "F5": modifiers (Ctrl, Control,
// Cmd, Command, CmdOrCtrl, CommandOrControl, Super, Meta, Alt, Option,
// Shift) and one key, joined with "+", any letter case. None when unreadable.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tessary::platform::gtk
