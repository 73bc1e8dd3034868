// The command-line modes that serve install.sh rather than the desktop:
// `--uninstall [--purge]` hands over to the install.sh that came with this
// installed copy, which knows everything the installer put in place;
// `--exchange-folders A B` swaps two folders in one step for the installer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessary::app {

// The exit code when the command line asks for one of these modes, after running it.
std::optional<int> run_installer_mode(int argc, char** argv);

// True when `folder` carries install.sh's marker naming `app_identifier`: only
// such a folder is one the uninstaller may be handed.
bool folder_marked_as_install(const std::filesystem::path& folder, const std::string& app_identifier);

}  // namespace tessary::app
