// opener.reveal_item_in_dir: shows existing files selected in the user's file
// manager (org.freedesktop.FileManager1.ShowItems on the session bus), or,
// where no file manager answers that, opens their folder with the default
// handler.
#pragma once

#include "shell/command_bridge.h"

namespace tessary::platform::gtk {

void register_opener_operations(shell::CommandBridge& bridge);

}  // namespace tessary::platform::gtk
