/*
 * Parses --uninstall [--purge] and replaces the process with the install.sh found two levels above
 * the running program, passing that folder as --prefix. An exit code comes back only on bad
 * arguments (2), or when the program cannot be located or the script cannot be run (1).
 */
#include "app/uninstall.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::app {

bool asks_to_uninstall(int argc, char** argv) {
  return argc >= 2 && std::string_view(argv[1]) == "--uninstall";
}

int run_uninstaller(int argc, char** argv) {
  std::vector<std::string> args{"--uninstall"};
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--purge") {
      std::fprintf(stderr, "usage: tessary-vodivuved --uninstall [--purge]\n");
      return 2;
    }
    args.emplace_back(argv[i]);
  }
  std::error_code error;
  // <install folder>/bin/tessary-vodivuved, whatever link it was started through.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "tessary-vodivuved: cannot find the installed program: %s\n",
                 error.message().c_str());
    return 1;
  }
  const std::filesystem::path folder = program.parent_path().parent_path();
  const std::filesystem::path script = folder / "install.sh";
  // The prefix follows the flags, so install.sh receives, for example, --uninstall --purge
  // --prefix /opt/x.
  args.insert(args.end(), {"--prefix", folder.string()});
  std::vector<char*> script_argv{const_cast<char*>(script.c_str())};
  for (auto& arg : args) script_argv.push_back(arg.data());
  script_argv.push_back(nullptr);
  // On success execv never returns, and this process becomes install.sh.
  execv(script.c_str(), script_argv.data());
  std::fprintf(stderr,
               "tessary-vodivuved: --uninstall works on an installed copy; cannot run %s: %s\n",
               script.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace tessary::app
