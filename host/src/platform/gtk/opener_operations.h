// opener.reveal_item_in_dir: shows existing files selected in the user's file
// manager (org.freedesktop.FileManager1.ShowItems on the session bus), or,
// where no file manager answers that, opens their folder with the default
// handler.
#pragma once

#include <string>
#include <vector>

#include "bridge/command_bridge.h"

namespace tessary::platform::gtk {

// A file manager is asked to show a handful; more is no reveal.
inline constexpr std::size_t kMaxRevealPaths = 256;

// The paths of {path} or {paths: [...]}: absolute paths of things that exist,
// with no NUL inside (the file system would see a shorter one).
Result<std::vector<std::string>> reveal_paths(const shell::Invocation& call);
// Their file:// URIs, as the file manager is handed them.
Result<std::vector<std::string>> file_uris(const std::vector<std::string>& paths);

void register_opener_operations(shell::CommandBridge& bridge);

}  // namespace tessary::platform::gtk
