// tray.*: further menu-bar items the page makes, as resources. Each is a real
// menu-bar item of its own on the desktop, gone again when the page
// removes or closes it. The program's own item "main" belongs to the host
// (its icon, tooltip, clicks and the title the timer ticker writes): the page
// may look it up, but has no resource id for it and cannot change or remove it.
#pragma once

#include <memory>

#include "bridge/command_bridge.h"
#include "bridge/events.h"
#include "bridge/resource_table.h"
#include "platform/platform.h"

namespace tessary::shell {

// Events sent to listening pages: a click on a page-made item
// {id, button: "left"|"middle"|"right", position: {x, y}}, and the choice
// from its menu {id, item}.
inline constexpr const char* kTrayClickEvent = "tray://click";
inline constexpr const char* kTrayMenuEvent = "tray://menu-item";

void register_tray_operations(CommandBridge& bridge, platform::Platform& platform, EventHub& events,
                              std::shared_ptr<ResourceTable> resources);

}  // namespace tessary::shell
