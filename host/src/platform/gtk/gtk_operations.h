// Facility operations the platform answers: menus (menu.*), images (image.*),
// menu-bar items (tray.*), resources.close for every resource, revealing files
// (opener.reveal_item_in_dir) and the read-only window and web view queries
// (window.*, webview.*).
#pragma once

#include "bridge/command_bridge.h"
#include "bridge/events.h"
#include "bridge/resource_table.h"
#include "platform/gtk/gtk_platform.h"

namespace tessary::platform::gtk {

// `platform` and `events` must outlive the bridge. `resources` is the one
// table of everything the page holds by resource id (menus, images, page-made
// menu-bar items, updates).
void register_platform_operations(shell::CommandBridge& bridge, GtkPlatform& platform,
                                  shell::EventHub& events,
                                  std::shared_ptr<shell::ResourceTable> resources);

}  // namespace tessary::platform::gtk
