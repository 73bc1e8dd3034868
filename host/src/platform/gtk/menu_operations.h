// menu.*: menus the page builds, edits, reads back and pops up at the pointer,
// and resources.close for every kind of resource.
#pragma once

#include <memory>

#include "platform/gtk/gtk_platform.h"
#include "shell/command_bridge.h"
#include "shell/page_resources.h"
#include "shell/resource_table.h"

namespace tessary::platform::gtk {

// The items of `key` ({"id", "text", "enabled"?, "checked"?, "accelerator"?,
// "icon"?} or {"separator": true}); absent or null is no items.
Result<std::vector<MenuItem>> menu_items_arg(const shell::Invocation& call, std::string_view key,
                                             const shell::ResourceTable& resources);
shell::Json menu_item_json(const MenuItem& item);

void register_menu_operations(shell::CommandBridge& bridge, GtkPlatform& platform,
                              std::shared_ptr<shell::ResourceTable> resources);

}  // namespace tessary::platform::gtk
