/*
 * Tests autostart_entry, which returns a result holding either the desktop-entry text or an error,
 * and apply_autostart, which writes or removes that entry in an autostart folder under a given
 * home. launched_command reads an entry back the way GLib's key-file and shell-quoting parsers do.
 * The tests can therefore check that awkward paths come back whole as one argument, rather than
 * only matching text. Paths or names with characters the entry can't hold must be refused with a
 * one-line message, and a refused path must leave no file behind.
 */
#include "away/autostart.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tessary::away {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command a launcher runs for the entry, read back as GLib does: the
// key file's Exec value, its %% as %, split by shell quoting.
std::vector<std::string> launched_command(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  // If the text doesn't load as a key file, argv stays empty, and the comparison in the test then
  // fails.
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    std::string line;
    // Each %% collapses to one %: for "100%%" the loop appends the first % and steps over the
    // second. A missing Exec key gives a null pointer, which the loop condition stops on.
    for (const char* c = exec; c != nullptr && *c != '\0'; ++c) {
      line += *c;
      if (c[0] == '%' && c[1] == '%') ++c;
    }
    g_free(exec);
    gchar** words = nullptr;
    // The shell parser removes the double quotes and backslash escapes, so a path with spaces
    // comes back as one word. If parsing fails, argv stays empty.
    if (g_shell_parse_argv(line.c_str(), nullptr, &words, nullptr)) {
      for (gchar** word = words; *word != nullptr; ++word) argv.emplace_back(*word);
      g_strfreev(words);
    }
  }
  g_key_file_free(file);
  return argv;
}

TEST(Autostart, TheEntryStartsTheInstalledProgramHiddenWithItsPathQuoted) {
  const auto entry = autostart_entry("/opt/Tessary 100% $HOME/bin/tessary-vodivuved", "Tessary Vodivuved");
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_NE(entry.value().find("Exec=\"/opt/Tessary 100%% \\\\$HOME/bin/tessary-vodivuved\" --autostart\n"),
            std::string::npos)
      << entry.value();
  EXPECT_NE(entry.value().find("[Desktop Entry]\nType=Application\nName=Tessary Vodivuved\n"), std::string::npos);
  EXPECT_NE(entry.value().find("StartupNotify=false\n"), std::string::npos);
}

TEST(Autostart, EveryPathALauncherCanCarryComesBackAsOneArgument) {
  // The cases cover spaces, both quote kinds, backtick and $( ) forms, a backslash, text that
  // looks like %f and %u field codes, non-ASCII UTF-8 letters, and spaces at both ends of a folder
  // name. Each must come back as exactly the path followed by --autostart.
  for (const std::string& path : std::vector<std::string>{"/opt/tv/bin/tessary-vodivuved", "/home/a b/\"q\" 'x'/`id`/$(id)/tessary-vodivuved",
                                 "/opt/back\\slash/100%/%f %u/tessary-vodivuved", "/home/Zoë/ünï/tessary-vodivuved",
                                 "/opt/ leading and trailing /tessary-vodivuved"}) {
    const auto entry = autostart_entry(path, "Tessary Vodivuved");
    ASSERT_TRUE(entry.ok()) << path;
    EXPECT_EQ(launched_command(entry.value()), (std::vector<std::string>{path, "--autostart"})) << entry.value();
  }
}

TEST(Autostart, APathOrNameADesktopEntryCannotCarryIsRefused) {
  // A line feed in a folder name once started a second Exec line of the attacker's.
  for (const std::string& path : std::vector<std::string>{"/tmp/x\nExec=sh -c id\n/tessary-vodivuved", "/tmp/tab\there/tessary-vodivuved",
                                 "/tmp/cr\r/tessary-vodivuved", std::string("/tmp/bell\x07/tessary-vodivuved"),
                                 std::string("/tmp/del\x7f/tessary-vodivuved"),
                                 std::string("/tmp/latin1-\xe9/tessary-vodivuved")}) {
    // The refused cases hold a line feed, a tab, a carriage return, the control bytes 0x07 and
    // 0x7f, and a lone byte that is not valid UTF-8.
    const auto entry = autostart_entry(path, "Tessary Vodivuved");
    ASSERT_FALSE(entry.ok()) << entry.value();
    // The error must stay on one line, so a line feed in the path can't spill into the message.
    EXPECT_EQ(entry.error().find('\n'), std::string::npos) << "the message stays one line: " << entry.error();
  }
  // A name with a line feed is refused as well as a path.
  EXPECT_FALSE(autostart_entry("/opt/tv/bin/tessary-vodivuved", "Tessary\nExec=id").ok());
}

TEST(Autostart, OnWritesTheEntryOffRemovesIt) {
  // The folder is named after the process id and cleared first, so runs don't share or inherit it.
  const fs::path home = fs::temp_directory_path() / ("autostart-test-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path file = home / "autostart" / "tessary-vodivuved.desktop";
  ASSERT_TRUE(apply_autostart(true, home, "/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved").ok());
  EXPECT_EQ(read_file(file), autostart_entry("/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved").value());
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "autostart"), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
  ASSERT_TRUE(apply_autostart(false, home, "/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved").ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(apply_autostart(false, home, "/opt/tv/bin/tessary-vodivuved", "Tessary Vodivuved").ok())
      << "removing what is not there is fine";
  EXPECT_FALSE(apply_autostart(true, home, "relative/program", "Tessary Vodivuved").ok());
  // apply_autostart refuses the same path that autostart_entry refuses. The earlier off call
  // already removed the file, so the check that follows shows that nothing new was written.
  EXPECT_FALSE(apply_autostart(true, home, "/tmp/x\nExec=id/tessary-vodivuved", "Tessary Vodivuved").ok());
  EXPECT_FALSE(fs::exists(file)) << "nothing written for a refused path";
  fs::remove_all(home);
}

}  // namespace
}  // namespace tessary::away
