// Facility operations the platform answers: menus (menu.*), images (image.*),
// menu-bar items (tray.*), resources.close for all three, revealing files
// (opener.reveal_item_in_dir) and the read-only window and web view queries
// (window.*, webview.*).
#pragma once

#include "platform/gtk/gtk_platform.h"
#include "shell/command_bridge.h"
#include "shell/events.h"

namespace tessary::platform::gtk {

// `platform` and `events` must outlive the bridge.
void register_platform_operations(shell::CommandBridge& bridge, GtkPlatform& platform,
                                  shell::EventHub& events);

}  // namespace tessary::platform::gtk
