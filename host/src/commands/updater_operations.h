// The page's update operations (updater.check, .download, .install,
// .download_and_install). Each runs on a worker thread of its own, so the
// network and the disk never hold the main loop; the answer goes back on the
// main thread.
#pragma once

#include "bridge/command_bridge.h"
#include "bridge/events.h"
#include "platform/platform.h"
#include "update/updater.h"

namespace tessary::shell {

// `updater`, `platform` and `events` must outlive the bridge.
void register_updater_operations(CommandBridge& bridge, update::Updater& updater,
                                 platform::Platform& platform, EventHub& events);

}  // namespace tessary::shell
