/*
 * Handles the command-line modes that install.sh calls instead of the desktop app.
 * run_installer_mode looks at argv[1] and dispatches to uninstall or exchange_folders. uninstall
 * replaces the process with the install.sh of this installed copy, but only after
 * folder_marked_as_install confirms the folder. exchange_folders swaps two directories in one
 * rename call.
 */
#include "app/installer_modes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/bundle.h"
#include "update/update_install.h"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

int uninstall(int argc, char** argv) {
  std::vector<std::string> args{"--uninstall"};
  // Every argument after the mode must be --purge; anything else prints the usage and gives exit
  // code 2, and a repeated --purge is passed along as given.
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--purge") {
      std::fprintf(stderr, "usage: tessary-vodivuved --uninstall [--purge]\n");
      return 2;
    }
    args.emplace_back(argv[i]);
  }
  std::error_code error;
  // <install folder>/bin/tessary-vodivuved, whatever link it was started through.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "tessary-vodivuved: cannot find the installed program: %s\n", error.message().c_str());
    return 1;
  }
  // Two levels above the program: for /opt/x/bin/tessary-vodivuved the folder is /opt/x.
  const fs::path folder = program.parent_path().parent_path();
  // A copy outside an install folder must never run whatever install.sh lies
  // two levels up: only a folder install.sh marked as ours is handed over.
  if (program.parent_path().filename() != "bin" ||
      !folder_marked_as_install(folder, std::string(config::embedded_bundle().app_identifier))) {
    std::fprintf(stderr,
                 "tessary-vodivuved: %s is not an installed copy (no install marker in %s); nothing removed\n",
                 program.c_str(), folder.c_str());
    return 1;
  }
  const fs::path script = folder / "install.sh";
  // execv takes a null-terminated char* array whose first entry is the script path; the strings it
  // points into live in script and args until the call.
  std::vector<char*> script_argv{const_cast<char*>(script.c_str())};
  for (auto& arg : args) script_argv.push_back(arg.data());
  script_argv.push_back(nullptr);
  execv(script.c_str(), script_argv.data());
  // execv returns only on failure, so reaching this line means the script could not be run.
  std::fprintf(stderr, "tessary-vodivuved: cannot run %s: %s\n", script.c_str(), std::strerror(errno));
  return 1;
}

int exchange_folders(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tessary-vodivuved --exchange-folders FOLDER FOLDER\n");
    return 2;
  }
  for (int i = 2; i < 4; ++i) {
    struct stat info {};
    // lstat does not follow links, so a symlink to a folder is refused as "not a folder".
    if (::lstat(argv[i], &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "tessary-vodivuved: %s is not a folder\n", argv[i]);
      return 1;
    }
  }
  // RENAME_EXCHANGE swaps the two paths atomically and needs both to exist; on failure neither one
  // moves.
  if (::renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE) != 0) {
    std::fprintf(stderr, "tessary-vodivuved: cannot exchange %s and %s: %s\n", argv[2], argv[3],
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

bool folder_marked_as_install(const fs::path& folder, const std::string& app_identifier) {
  std::error_code error;
  const fs::path marker = folder / update::kInstallMarkerName;
  // A symlinked folder or marker, or a marker that is missing or not a regular file, counts as
  // unmarked; filesystem errors also end in false.
  if (fs::is_symlink(folder, error) || fs::is_symlink(marker, error) || !fs::is_regular_file(marker, error)) {
    return false;
  }
  std::ifstream in(marker);
  const std::string wanted = "identifier=" + app_identifier;
  // A line must equal identifier=<app_identifier> exactly, so a trailing space or carriage return
  // fails the match.
  for (std::string line; std::getline(in, line);) {
    if (line == wanted) return true;
  }
  return false;
}

std::optional<int> run_installer_mode(int argc, char** argv) {
  // nullopt tells the caller that no installer mode was asked for and the desktop app should
  // start.
  if (argc < 2) return std::nullopt;
  const std::string_view mode = argv[1];
  if (mode == "--uninstall") return uninstall(argc, argv);
  if (mode == "--exchange-folders") return exchange_folders(argc, argv);
  return std::nullopt;
}

}  // namespace tessary::app
