// menu.*: the page's menus (commands/menu_operations.h) with GTK's shortcut keys
// and WebKit's editing commands for the standard editing items.
#pragma once

#include <memory>

#include "bridge/command_bridge.h"
#include "bridge/resource_table.h"
#include "platform/gtk/gtk_platform.h"

namespace tessary::platform::gtk {

void register_menu_operations(shell::CommandBridge& bridge, GtkPlatform& platform,
                              std::shared_ptr<shell::ResourceTable> resources);

}  // namespace tessary::platform::gtk
