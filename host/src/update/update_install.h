// Putting a downloaded release in place of the installed program folder (the
// folder holding bin/, share/applications and share/icons). The archive is a
// gzip-compressed tar holding one such folder. The swap is one atomic rename
// exchange where the file system allows it; otherwise the folders are moved
// one after the other with the old one restored on failure, and a folder the
// user may not write is swapped by a privileged helper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tessary::update {

namespace fs = std::filesystem;

// The file this process was started from, as found on the first call (make
// it early): once an update has swapped the install folder, the kernel
// reports the running file under the temporary folder it was moved to.
Result<fs::path> running_program_file();

// The install folder of a program file <folder>/bin/<name>; an error for a
// program that does not run from such a folder (a build tree, say).
Result<fs::path> install_folder_of(const fs::path& program_file);

// Runs a command with administrator rights (argv[0] is the program); answers
// its exit status, or an error when it could not run or the user declined.
using PrivilegedRunner = std::function<Result<int>(const std::vector<std::string>& argv)>;

// The marker install.sh writes into an install folder it made, naming it as
// ours; an update carries it over into the new folder.
inline constexpr std::string_view kInstallMarkerName = ".tessary-vodivuved-install";

struct InstallOptions {
  fs::path install_folder;
  std::string program_name;                // the file expected under bin/
  std::optional<fs::path> temp_folder;     // default: the system's temporary folder
  PrivilegedRunner run_privileged;         // used only when the folder is not writable
  // The archive may not unpack to more than this (file contents, in bytes).
  std::uint64_t max_unpacked_bytes = 1ull << 30;
};

// Removes temporary folders of ours, beside the install folder and in the
// temporary folder, left behind by an install that was killed part-way.
void remove_install_leftovers(const InstallOptions& options);

Status install_release(std::span<const std::uint8_t> archive, const InstallOptions& options);

}  // namespace tessary::update
