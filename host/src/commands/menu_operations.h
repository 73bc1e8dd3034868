// menu.*: menus the page builds, edits, reads back and pops up at the pointer,
// and resources.close for every kind of resource.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "bridge/command_bridge.h"
#include "bridge/resource_table.h"
#include "page/page_resources.h"
#include "platform/platform.h"

namespace tessary::shell {

// What the toolkit adds to the page's menus.
struct MenuPlatform {
  // menu.create_default: the standard editing items, each with its role.
  std::vector<platform::MenuItem> default_items;
  // Whether a shortcut text ("CmdOrCtrl+Shift+S") names keys the toolkit can show.
  std::function<bool(std::string_view)> accelerator_readable;
  // Carries out a chosen item's standard editing role in the window's page.
  std::function<void(std::string_view window_label, std::string_view role)> run_role;
};

// The items of `key` ({"id", "text", "enabled"?, "checked"?, "accelerator"?,
// "icon"?} or {"separator": true}); absent or null is no items.
Result<std::vector<platform::MenuItem>> menu_items_arg(
    const Invocation& call, std::string_view key, const ResourceTable& resources,
    const std::function<bool(std::string_view)>& accelerator_readable);
Json menu_item_json(const platform::MenuItem& item);

void register_menu_operations(CommandBridge& bridge, platform::Platform& platform,
                              std::shared_ptr<ResourceTable> resources, MenuPlatform menus);

}  // namespace tessary::shell
