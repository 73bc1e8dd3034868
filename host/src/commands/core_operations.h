// Facility operations the core answers itself: log, deep_link, event, app,
// opener, process and positioner (process.exit and positioner exist but are
// granted to no page). The platform layer registers the window, webview, menu, tray and
// resources operations.
#pragma once

#include "bridge/command_bridge.h"
#include "bridge/events.h"
#include "config/bundle.h"
#include "platform/platform.h"
#include "system/deep_link.h"
#include "tray/positioner.h"

namespace tessary::shell {

struct CoreServices {
  const config::Bundle& bundle;
  platform::Platform& platform;
  EventHub& events;
  facilities::DeepLinks& deep_links;
  facilities::Positioner& positioner;
};

// Reads a required text argument: "invalid args `key` for command `cmd`: ..."
Result<std::string> string_arg(const Invocation& call, std::string_view key);

// Writes one line of the page: level 1..5 (Trace..Error), target "webview" or
// "webview:" + location.
Reply page_log(const Invocation& call);

// `services` must outlive the bridge.
void register_core_operations(CommandBridge& bridge, CoreServices& services);

}  // namespace tessary::shell
