/*
 * Helpers for tests that use real files: a scratch folder path made unique to the process and
 * wiped before use, and reading a whole file as bytes.
 */
#include "scratch_files.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessary::testing {

std::filesystem::path scratch_folder(const std::string& prefix, const std::string& name) {
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / (prefix + "-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tessary::testing
