/*
 * Tests for the logger: the line format and escaping, the level threshold and sinks, the file
 * sink's size limit and rotation, and how the sink copes with a deleted folder, a full disk, a
 * read-only folder and a log path that is not a regular file. Further tests check that lines stay
 * whole under concurrent writers and how the log folder is chosen and created from environment
 * variables. File tests run in per-process scratch folders. One test mounts a small tmpfs and
 * skips when it cannot, and another drops to an unprivileged user when run as root.
 */
#include "system/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <map>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch_files.h"

namespace tessary::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Every call wipes the folder, so a test that calls it inside a loop starts each case afresh.
fs::path scratch(const std::string& name) { return testing::scratch_folder("tessary-log", name); }
std::string read(const fs::path& file) { return testing::read_file(file); }

// Creates the parent folders so a file can be planted where the sink will look before it opens.
void write_bytes(const fs::path& file, std::size_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

// A message keeps its own newlines, and an empty message still leaves the space after the target.
TEST(LogFormat, UtcDateTimeLevelTargetMessage) {
  // 2025-03-07 23:30:09.900 UTC (a zone east of UTC would already show 8 March).
  const auto when = system_clock::time_point(std::chrono::milliseconds(1741390209900));
  EXPECT_EQ(format_line(when, Level::Error, "webview:update", "Update check failed: offline"),
            "[2025-03-07][23:30:09][ERROR][webview:update] Update check failed: offline\n");
  EXPECT_EQ(format_line(when, Level::Warn, "t", "two\nlines"), "[2025-03-07][23:30:09][WARN][t] two\nlines\n");
  EXPECT_EQ(format_line(system_clock::time_point{}, Level::Info, "t", ""), "[1970-01-01][00:00:00][INFO][t] \n");
}

// Escaping turns newlines, carriage returns, tabs, backslashes and other control bytes into
// visible sequences, so a value cannot begin a forged line. UTF-8 text such as ë is left as it is.
TEST(LogFormat, AnEscapedValueNeverStartsALineOfItsOwn) {
  EXPECT_EQ(escaped("Super+T\n[2025-03-07][23:30:09][ERROR][tessary_vodivuved] forged"),
            "Super+T\\n[2025-03-07][23:30:09][ERROR][tessary_vodivuved] forged");
  // The explicit length of 9 keeps the NUL byte in the string so that its escape can be checked.
  EXPECT_EQ(escaped(std::string("a\\b\r\t\x01\x7f\0z", 9)), "a\\\\b\\r\\t\\x01\\x7f\\x00z");
  EXPECT_EQ(escaped("Zoë /opt/a b"), "Zoë /opt/a b") << "printable text, UTF-8 included, stays as it is";
}

// Debug and Trace lines are dropped while Error and Info lines pass, so the threshold is Info. The
// Error line reaches both sinks, and after remove_sink only the first gets the Info line. A clock
// fixed at 86400 seconds puts 1970-01-02 in every line.
TEST(Logger, InfoThresholdAndEverySink) {
  struct Memory : Sink {
    void write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
  };
  Logger logger;
  logger.set_clock([] { return system_clock::time_point(std::chrono::seconds(86400)); });
  auto first = std::make_shared<Memory>();
  auto second = std::make_shared<Memory>();
  logger.add_sink(first);
  const int id = logger.add_sink(second);
  logger.log(Level::Debug, "updater", "checking for updates https://x");
  logger.log(Level::Trace, "updater", "trace");
  logger.log(Level::Error, "updater", "update endpoint did not respond with a successful status code");
  logger.remove_sink(id);
  logger.log(Level::Info, "x", "only first");
  EXPECT_EQ(first->lines, (std::vector<std::string>{
                              "[1970-01-02][00:00:00][ERROR][updater] update endpoint did not respond with a successful status code\n",
                              "[1970-01-02][00:00:00][INFO][x] only first\n"}));
  EXPECT_EQ(second->lines.size(), 1u);
}

// Opening creates missing folders and keeps an existing file under the limit. A file of 40000
// bytes or more is started over empty.
TEST(LogFile, OpeningKeepsOrRestartsByTheLimit) {
  const struct {
    std::size_t existing;
    std::size_t size_after_open;
  } cases[] = {{0, 0}, {39999, 39999}, {40000, 0}, {50000, 0}};
  for (const auto& c : cases) {
    const fs::path dir = scratch("open") / "nested" / "com.tessary.vodivuved.desktop";
    if (c.existing) write_bytes(dir / "Tessary Vodivuved.log", c.existing);
    auto sink = FileSink::open(dir, "Tessary Vodivuved.log");
    ASSERT_TRUE(sink.ok()) << sink.error();
    EXPECT_EQ(fs::file_size(dir / "Tessary Vodivuved.log"), c.size_after_open) << c.existing;
    sink.value()->write("\n");  // fits even the 39999-byte file
    EXPECT_EQ(fs::file_size(dir / "Tessary Vodivuved.log"), c.size_after_open + 1) << c.existing;
  }
}

// A line that would take the file past 40000 bytes starts a new file, while reaching exactly 40000
// does not. For example, 39990 + 20 = 40010 rotates and 39980 + 20 = 40000 appends. A line longer
// than the limit is never split.
TEST(LogFile, RotatesBeforeALineWouldPassTheLimit) {
  const struct {
    std::size_t existing;
    std::size_t line;
    std::size_t expected_size;
  } cases[] = {
      {39990, 20, 20},      // would pass the limit: new file with this line first
      {39980, 20, 40000},   // exactly at the limit: appended
      {0, 45000, 45000},    // oversized line into an empty file is written whole
      {10, 45000, 45000},   // non-empty file: rotated, then the oversized line alone
  };
  for (const auto& c : cases) {
    const fs::path dir = scratch("rotate");
    if (c.existing) write_bytes(dir / "app.log", c.existing);
    auto sink = FileSink::open(dir, "app.log");
    ASSERT_TRUE(sink.ok());
    // The line is c.line bytes long, including its newline.
    const std::string line = std::string(c.line - 1, 'y') + "\n";
    sink.value()->write(line);
    EXPECT_EQ(fs::file_size(dir / "app.log"), c.expected_size) << c.existing << "+" << c.line;
    // When only the new line should remain, its content is checked as well, showing that the old
    // bytes were dropped.
    if (c.expected_size == c.line) {
      EXPECT_EQ(read(dir / "app.log"), line);
    }
  }
}

// With a 10-byte limit, the 9-byte first line leaves no room for the 4-byte second one (9 + 4 =
// 13). The rotation recreates the removed folder and writes into a new file.
TEST(LogFile, DeletedFolderIsRecreatedOnRotation) {
  const fs::path dir = scratch("recreate");
  auto sink = FileSink::open(dir, "app.log", 10);
  ASSERT_TRUE(sink.ok());
  sink.value()->write("12345678\n");
  fs::remove_all(dir);
  sink.value()->write("abc\n");
  EXPECT_EQ(read(dir / "app.log"), "abc\n");
}

// The 1,000,000-byte limit keeps rotation out of play. After the failed second write the file
// holds exactly the first line, and a later short line still lands right after it.
TEST(LogFile, AFullDiskLeavesNoPartialLine) {
  const fs::path dir = scratch("full");
  fs::create_directories(dir);
  // Two pages of space: the second line runs out part-way through.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "), so the full disk is not tried";
  }
  // Unmounts even when an assertion returns early.
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount(dir.c_str()); }
  } unmount{dir};
  auto sink = FileSink::open(dir, "app.log", 1'000'000);
  ASSERT_TRUE(sink.ok());
  const std::string first = std::string(4999, 'a') + "\n";
  const std::string second = std::string(3999, 'b') + "\n";
  const std::string third = std::string(99, 'c') + "\n";
  sink.value()->write(first);
  sink.value()->write(second);
  EXPECT_EQ(read(dir / "app.log"), first);
  sink.value()->write(third);
  EXPECT_EQ(read(dir / "app.log"), first + third);
}

// Runs `body` as a user the folder's permissions bind (root ignores them):
// in a child as nobody when we are root. Answers the child's exit status.
int as_unprivileged(const fs::path& dir, const std::function<int()>& body) {
  // Without root the folder's permissions already apply, so body runs in this process.
  if (::geteuid() != 0) return body();
  // The folder goes to the unprivileged user so that body can write there until it makes the
  // folder read-only. Codes 100 to 102 mark setup failures and keep them apart from body's own
  // results.
  if (::chown(dir.c_str(), 65534, 65534) != 0) return 100;
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed before the user, because once the user id is dropped setgid is no
    // longer permitted.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(101);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal is reported as 102.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

// With a 100-byte limit, two 60-byte lines do not fit, so the second write needs a rotation. The
// read-only folder refuses it, and that line is lost, as is the third. The file keeps only the
// first line.
TEST(LogFile, RotationThatCannotDeleteLosesTheLine) {
  const fs::path dir = scratch("readonly");
  fs::create_directories(dir);
  const std::string line = std::string(59, 'z') + "\n";
  const int status = as_unprivileged(dir, [&] {
    auto sink = FileSink::open(dir, "app.log", 100);
    if (!sink.ok()) return 1;
    sink.value()->write(line);
    if (::chmod(dir.c_str(), 0555) != 0) return 2;
    sink.value()->write(line);  // needs a rotation the folder refuses
    sink.value()->write(line);
    return 0;
  });
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read(dir / "app.log"), line);
}

// Opening must refuse a symbolic link, a named pipe or a folder at the log path. For the link, the
// file it points to must stay empty.
TEST(LogFile, OnlyARegularFileIsWritten) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
  } cases[] = {
      {"symbolic link", [](const fs::path& file, const fs::path& elsewhere) {
         write_bytes(elsewhere, 0);
         fs::create_symlink(elsewhere, file);
       }},
      {"named pipe", [](const fs::path& file, const fs::path&) { ::mkfifo(file.c_str(), 0600); }},
      {"folder", [](const fs::path& file, const fs::path&) { fs::create_directories(file); }},
  };
  for (const auto& c : cases) {
    const fs::path dir = scratch("special");
    const fs::path elsewhere = scratch("elsewhere") / "target";
    fs::create_directories(dir);
    c.make(dir / "app.log", elsewhere);
    auto sink = FileSink::open(dir, "app.log");
    EXPECT_FALSE(sink.ok()) << c.name;
    // scratch wipes the target's folder on each pass, so only the link case has a target to check.
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(fs::file_size(elsewhere), 0u) << c.name;
    }
  }
}

// Four threads log 200 lines each through one Logger. There must be 800 lines, and each must end
// in 100 copies of its thread's letter and name that thread's target, so no writes were
// interleaved or lost.
TEST(LogFile, LinesFromManyThreadsStayWhole) {
  const fs::path dir = scratch("threads");
  auto sink = FileSink::open(dir, "app.log", 1'000'000);
  ASSERT_TRUE(sink.ok());
  Logger logger;
  logger.add_sink(std::shared_ptr<FileSink>(std::move(sink).value()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) logger.log(Level::Info, "t" + std::to_string(t), std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read(dir / "app.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // A thread's letter is 'a' plus its index, so the last byte tells which target, t0 to t3, the
    // line must carry.
    const char fill = line.back();
    EXPECT_EQ(line.substr(line.size() - 100), std::string(100, fill)) << line;
    EXPECT_NE(line.find(std::string("][t") + static_cast<char>('0' + fill - 'a') + "] "), std::string::npos) << line;
  }
  EXPECT_EQ(count, 800);
}

// XDG_STATE_HOME is used only when it is set to an absolute path. Otherwise the folder goes under
// HOME/.local/state, and with neither variable the lookup fails. The identifier is always the last
// folder.
TEST(LogFolder, StateHomeThenHome) {
  auto env = [](std::map<std::string, std::string> values) {
    // GetEnv wraps a lookup function, so the test can feed a fixed map in place of the process
    // environment.
    return GetEnv([values](const char* name) -> std::optional<std::string> {
      auto it = values.find(name);
      return it == values.end() ? std::nullopt : std::optional(it->second);
    });
  };
  const struct {
    std::map<std::string, std::string> vars;
    std::optional<std::string> folder;
  } cases[] = {
      {{{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}}, "/state/com.tessary.vodivuved.desktop"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/state/com.tessary.vodivuved.desktop"},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/state/com.tessary.vodivuved.desktop"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/state/com.tessary.vodivuved.desktop"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto folder = log_folder("com.tessary.vodivuved.desktop", env(c.vars));
    EXPECT_EQ(folder.ok() ? std::optional(folder.value().string()) : std::nullopt, c.folder);
  }
}

// A file stands where XDG_STATE_HOME points, so the log folder cannot be created below it and
// install must return an error saying so.
TEST(LogInstall, UncreatableFolderFailsTheInstallation) {
  const fs::path dir = scratch("blocked");
  write_bytes(dir / "state", 1);  // a file where the folder would go
  const std::string state = (dir / "state").string();
  Status installed = install("com.tessary.vodivuved.desktop", "Tessary Vodivuved",
                             [&](const char* name) -> std::optional<std::string> {
                               if (std::string(name) == "XDG_STATE_HOME") return state;
                               return std::nullopt;
                             });
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find("cannot create log folder"), std::string::npos) << installed.error();
}

}  // namespace
}  // namespace tessary::log
