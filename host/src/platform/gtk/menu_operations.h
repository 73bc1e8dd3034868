// menu.*: the page's menus (shell/menu_operations.h) with GTK's shortcut keys
// and WebKit's editing commands for the standard editing items.
#pragma once

#include <memory>

#include "platform/gtk/gtk_platform.h"
#include "shell/command_bridge.h"
#include "shell/resource_table.h"

namespace tessary::platform::gtk {

void register_menu_operations(shell::CommandBridge& bridge, GtkPlatform& platform,
                              std::shared_ptr<shell::ResourceTable> resources);

}  // namespace tessary::platform::gtk
