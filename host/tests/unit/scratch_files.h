// Files for the tests that write real ones (the GoogleTest binary only: the
// fuzz replays do without).
#pragma once

#include <filesystem>
#include <string>

namespace tessary::testing {

// A fresh, not yet created folder under the test's temporary directory,
// named after `prefix`, `name` and the process.
std::filesystem::path scratch_folder(const std::string& prefix, const std::string& name);
// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace tessary::testing
