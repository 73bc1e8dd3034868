// Facility operations the platform answers: native context menus (menu.*,
// resources.close), read-only window and web view queries (window.*,
// webview.*) and the lookup of menu-bar items (tray.get_by_id).
#pragma once

#include "platform/gtk/gtk_platform.h"
#include "shell/command_bridge.h"

namespace tessary::platform::gtk {

// `platform` must outlive the bridge.
void register_platform_operations(shell::CommandBridge& bridge, GtkPlatform& platform);

}  // namespace tessary::platform::gtk
