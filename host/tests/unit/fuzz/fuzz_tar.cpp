// A hostile update archive (tar, gzip or not) installed over a scratch
// install folder: nothing may land outside the scratch folder, and whatever
// happens the folder holds a program afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "update/update_install.h"

using namespace tessary;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / ("tessary-fuzz-tar-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
  }();
  const fs::path installed = root / "apps" / "tessary-vodivuved";
  fs::remove_all(root);
  fs::create_directories(installed / "bin");
  fs::create_directories(root / "tmp");
  std::ofstream(installed / "bin" / "tessary-vodivuved") << "old";
  fs::permissions(installed / "bin" / "tessary-vodivuved", fs::perms::owner_all);

  update::InstallOptions options;
  options.install_folder = installed;
  options.program_name = "tessary-vodivuved";
  options.temp_folder = root / "tmp";
  options.max_unpacked_bytes = 1 << 20;
  (void)update::install_release(std::span<const std::uint8_t>(data, size), options);

  if (!fs::is_regular_file(installed / "bin" / "tessary-vodivuved")) std::abort();
  // Only the two folders the test made may be there.
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename() != "apps" && entry.path().filename() != "tmp") std::abort();
  }
  if (!fs::is_empty(root / "tmp")) std::abort();
  return 0;
}
