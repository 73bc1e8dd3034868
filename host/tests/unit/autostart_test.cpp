/*
 * Tests the desktop-entry text that autostart_entry returns as a plain string, and
 * apply_autostart, which writes that entry into an autostart folder under a given home directory
 * and removes it again.
 */
#include "away/autostart.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tessary::away {
namespace {
namespace fs = std::filesystem;

// Reads the whole file, so it can be compared byte for byte with the expected entry.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Autostart, TheEntryStartsTheInstalledProgramHiddenWithItsPathQuoted) {
  const std::string entry = autostart_entry("/opt/Tessary 100% $HOME/bin/tessary-vodivuved", "Tessary Vodivuved");
  EXPECT_NE(entry.find("Exec=\"/opt/Tessary 100%% \\\\$HOME/bin/tessary-vodivuved\" --autostart\n"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Tessary Vodivuved\n"), std::string::npos);
  EXPECT_NE(entry.find("StartupNotify=false\n"), std::string::npos);
}

TEST(Autostart, OnWritesTheEntryOffRemovesIt) {
  // The folder is named after the process id, so two runs at once don't share it. It is cleared
  // first in case an earlier run left it behind.
  const fs::path home = fs::temp_directory_path() / ("autostart-test-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path file = home / "autostart" / "tessary-vodivuved.desktop";
  ASSERT_TRUE(apply_autostart(true, home, "/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved").ok());
  EXPECT_EQ(read_file(file), autostart_entry("/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved"));
  // Counting the folder's entries checks that only the final file is there.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "autostart"), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
  ASSERT_TRUE(apply_autostart(false, home, "/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved").ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(apply_autostart(false, home, "/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved").ok())
      << "removing what is not there is fine";
  // A relative program path is refused.
  EXPECT_FALSE(apply_autostart(true, home, "relative/program", "Tessary Vodivuved").ok());
  fs::remove_all(home);
}

}  // namespace
}  // namespace tessary::away
