/*
 * Supplies the GTK side of the page's menu operations. A fixed table of standard editing items
 * serves twice: as the default menu items, and as the lookup used when such an item's role is run,
 * which sends the matching WebKit editing command to the web view of the named popover window.
 * Shortcut text counts as readable when the GTK accelerator parser accepts it, and all three
 * pieces go to the shared menu registration.
 */
#include "platform/gtk/menu_operations.h"

#include <webkit2/webkit2.h>

#include "commands/menu_operations.h"
#include "platform/gtk/native_menu.h"

namespace tessary::platform::gtk {
namespace {

struct StandardItem {
  const char* id;
  const char* text;
  const char* accelerator;
  const char* command;  // WebKit editing command
};
// The all-null row stands for the separator between the history and clipboard groups;
// default_items and run_role both recognise it by its null id.
constexpr StandardItem kEditItems[] = {
    {"undo", "Undo", "CmdOrCtrl+Z", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", "Redo", "CmdOrCtrl+Shift+Z", WEBKIT_EDITING_COMMAND_REDO},
    {nullptr, nullptr, nullptr, nullptr},
    {"cut", "Cut", "CmdOrCtrl+X", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", "Copy", "CmdOrCtrl+C", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", "Paste", "CmdOrCtrl+V", WEBKIT_EDITING_COMMAND_PASTE},
    {"selectAll", "Select All", "CmdOrCtrl+A", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

std::vector<MenuItem> default_items() {
  std::vector<MenuItem> items;
  for (const auto& standard : kEditItems) {
    MenuItem item;
    if (standard.id == nullptr) {
      item.separator = true;
    } else {
      item.id = standard.id;
      item.text = standard.text;
      item.accelerator = standard.accelerator;
      // The role is the id itself, so run_role can find the same row again by comparing the role
      // with id.
      item.role = standard.id;
    }
    items.push_back(std::move(item));
  }
  return items;
}

void run_role(GtkPlatform& platform, std::string_view window_label, std::string_view role) {
  auto window = platform.popover_window(window_label);
  // An unknown window label does nothing, and a role that matches no row runs no command.
  if (!window) return;
  for (const auto& standard : kEditItems) {
    if (standard.id != nullptr && role == standard.id) {
      webkit_web_view_execute_editing_command(window->web_view(), standard.command);
    }
  }
}

}  // namespace

void register_menu_operations(shell::CommandBridge& bridge, GtkPlatform& platform,
                              std::shared_ptr<shell::ResourceTable> resources) {
  shell::MenuPlatform menus;
  menus.default_items = default_items();
  menus.accelerator_readable = [](std::string_view text) { return parse_accelerator(text).has_value(); };
  menus.run_role = [&platform](std::string_view window, std::string_view role) { run_role(platform, window, role); };
  shell::register_menu_operations(bridge, platform, std::move(resources), std::move(menus));
}

}  // namespace tessary::platform::gtk
