// `tessary-vodivuved --uninstall [--purge]`: hands over to the install.sh that
// came with this installed copy, which knows everything the installer put in place.
#pragma once

namespace tessary::app {

// True when the command line asks for the uninstaller.
bool asks_to_uninstall(int argc, char** argv);

// Replaces the process with <install folder>/install.sh --uninstall [--purge];
// returns an exit code only when that is impossible.
int run_uninstaller(int argc, char** argv);

}  // namespace tessary::app
