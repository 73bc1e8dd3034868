/*
 * Tests keep_unsynced_changes, the host command that appends each change in a page's list as one
 * JSON line to a file in the app's state folder and answers the file's path. Rig registers the
 * host commands on a bridge built from the host permission set. It injects the app id and an
 * environment lookup into HostCommandContext, so the file lands under a scratch XDG_STATE_HOME.
 * The tests cover the bytes and mode written, appending to earlier content, count and byte limits,
 * the page ACL, refusal of links and FIFOs, and how changes_file derives its path beside the log
 * folder.
 */
#include "system/unsynced_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/command_bridge.h"
#include "commands/host_commands.h"
#include "scratch_files.h"
#include "test_support.h"
#include "tray/tray.h"

namespace tessary::unsynced {
namespace {

namespace fs = std::filesystem;
using shell::Json;

constexpr const char* kAppId = "com.example.vodivuved";

fs::path scratch(const std::string& name) { return testing::scratch_folder("tessary-kept", name); }
std::string read(const fs::path& file) { return testing::read_file(file); }

using Env = std::map<std::string, std::string, std::less<>>;

// Wraps a fixed map as the GetEnv lookup, so no test reads the real environment. The transparent
// std::less<> lets find take the const char* name directly.
log::GetEnv env_of(Env env) {
  return [env = std::move(env)](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

// The command as the host registers it, with the state folder under `state`.
struct Rig {
  testing::FakePlatform platform;
  shell::StateRegistry states;
  facilities::Positioner positioner;
  tray::TrayContext tray{platform, states, positioner};
  shell::HostCommandContext commands{tray};
  shell::CommandBridge bridge{shell::host_permission_set()};
  fs::path file;

  // Only XDG_STATE_HOME points at the scratch folder. file is the path the command is expected to
  // write and to answer.
  explicit Rig(const fs::path& state) : file(state / kAppId / kFileName) {
    commands.app_identifier = kAppId;
    commands.getenv = env_of({{"XDG_STATE_HOME", state.string()}, {"HOME", "/nonexistent"}});
    shell::register_host_commands(bridge, commands);
  }
  std::string call(std::string_view message, shell::CallContext caller = {"main", true}) {
    std::string answer;
    bridge.handle(caller, message, [&](std::string reply) { answer = std::move(reply); });
    return answer;
  }
  std::string keep(const Json& changes) {
    // Builds the message as JSON, so any change value is embedded as real JSON rather than spliced
    // into text.
    return call(Json{{"cmd", "keep_unsynced_changes"}, {"args", {{"changes", changes}}}}.dump());
  }
  std::string answered_path() const { return Json{{"ok", file.string()}}.dump(); }
};

TEST(KeepUnsyncedChanges, AppendsOneLinePerChangeBesideTheLogAndAnswersThePath) {
  const fs::path state = scratch("append");
  Rig rig(state);
  const Json first = Json::parse(R"([{"op":"insert","note":"line one\nline two"}, 7, null])");
  EXPECT_EQ(rig.keep(first), rig.answered_path());
  // Each change is written compactly on its own line, with object keys in sorted order rather than
  // as sent.
  EXPECT_EQ(read(rig.file), "{\"note\":\"line one\\nline two\",\"op\":\"insert\"}\n7\nnull\n")
      << "a line break inside a change stays escaped: one change, one line";

  // Masks with 0777 so only the permission bits are compared, not the file-type bits.
  struct stat info {};
  ASSERT_EQ(::stat(rig.file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "changes are the user's own: nobody else reads them";

  EXPECT_EQ(rig.keep(Json::array({"later"})), rig.answered_path());
  EXPECT_EQ(rig.keep(Json::array()), rig.answered_path()) << "nothing to add still names the file";
  EXPECT_EQ(read(rig.file), "{\"note\":\"line one\\nline two\",\"op\":\"insert\"}\n7\nnull\n\"later\"\n")
      << "a second sign-out adds to the first one's lines";
}

TEST(KeepUnsyncedChanges, KeepsWhatAnEarlierRunLeft) {
  const fs::path state = scratch("earlier");
  Rig rig(state);
  fs::create_directories(rig.file.parent_path());
  // The earlier run's line stays as is, and the new change goes after it.
  std::ofstream(rig.file, std::ios::binary) << "{\"from\":\"last week\"}\n";
  EXPECT_EQ(rig.keep(Json::array({1})), rig.answered_path());
  EXPECT_EQ(read(rig.file), "{\"from\":\"last week\"}\n1\n");
}

TEST(KeepUnsyncedChanges, RefusesBadRequestsAndWritesNothing) {
  const std::string prefix = "invalid args `changes` for command `keep_unsynced_changes`: ";
  // One more than kMaxChanges, so the error reports 10001 against a limit of 10000.
  const Json too_many(std::vector<Json>(kMaxChanges + 1, Json(nullptr)));
  const struct {
    const char* name;
    std::string message;
    std::string error;
  } cases[] = {
      {"no changes", R"({"cmd":"keep_unsynced_changes","args":{}})", prefix + "missing field `changes`"},
      {"no args", R"({"cmd":"keep_unsynced_changes"})", prefix + "missing field `changes`"},
      {"a map", R"({"cmd":"keep_unsynced_changes","args":{"changes":{"op":"insert"}}})",
       prefix + "invalid type: map, expected a sequence"},
      {"a string", R"({"cmd":"keep_unsynced_changes","args":{"changes":"[1]"}})",
       prefix + "invalid type: string \"[1]\", expected a sequence"},
      {"null", R"({"cmd":"keep_unsynced_changes","args":{"changes":null}})",
       prefix + "invalid type: null, expected a sequence"},
      {"bytes", R"({"cmd":"keep_unsynced_changes","bytes":"AAE="})",
       "command keep_unsynced_changes expected a value for key changes but the IPC call used a bytes payload"},
      {"too many", Json{{"cmd", "keep_unsynced_changes"}, {"args", {{"changes", too_many}}}}.dump(),
       prefix + "invalid length 10001, expected at most 10000 changes"},
  };
  const fs::path state = scratch("refused");
  Rig rig(state);
  // All cases share one Rig, so any case that wrongly wrote would leave the file behind for every
  // later check.
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call(c.message), (Json{{"err", c.error}}.dump())) << c.name;
    EXPECT_FALSE(fs::exists(rig.file)) << c.name;
  }
  // Exactly kMaxChanges nulls is still taken and answers the path.
  EXPECT_EQ(rig.keep(Json(std::vector<Json>(kMaxChanges, Json(nullptr)))), rig.answered_path())
      << "exactly the most changes is taken";
}

// The bridge refuses messages over 16 MiB before they are parsed; the command
// holds its own limit on what it writes, whoever calls it.
TEST(KeepUnsyncedChanges, RefusesMoreThanTheMostBytes) {
  const fs::path state = scratch("bytes");
  Rig rig(state);
  // Calls the command function directly, skipping the bridge's message-size check, so only the
  // command's own byte limit applies.
  auto keep_directly = [&rig](std::size_t letters) {
    shell::Invocation call{"keep_unsynced_changes", Json{{"changes", Json::array({std::string(letters, 'x')})}},
                           std::nullopt, {"main", true}};
    return shell::keep_unsynced_changes(rig.commands, call);
  };
  // Quotes and the line break make three bytes more than the letters.
  auto refused = keep_directly(kMaxBytes - 2);
  // With kMaxBytes - 2 letters, the line is kMaxBytes + 1 bytes and is refused before the file is
  // created.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "invalid args `changes` for command `keep_unsynced_changes`: invalid length, expected at most 16777216 "
            "bytes of changes");
  EXPECT_FALSE(fs::exists(rig.file));
  // kMaxBytes - 3 letters give a line of exactly kMaxBytes bytes, which is accepted, and the file
  // is that size.
  ASSERT_TRUE(keep_directly(kMaxBytes - 3).ok());
  EXPECT_EQ(fs::file_size(rig.file), kMaxBytes);
}

TEST(KeepUnsyncedChanges, OnlyThePopoverPageMayCallIt) {
  const fs::path state = scratch("acl");
  Rig rig(state);
  const std::string message = R"({"cmd":"keep_unsynced_changes","args":{"changes":[1]}})";
  const std::string refused = R"({"err":"Command keep_unsynced_changes not allowed by ACL"})";
  // Both another window and the main window with a false flag get the ACL error, and no file
  // appears.
  EXPECT_EQ(rig.call(message, {"other", true}), refused);
  EXPECT_EQ(rig.call(message, {"main", false}), refused);
  EXPECT_FALSE(fs::exists(rig.file));
}

TEST(KeepUnsyncedChanges, NeverWritesThroughALinkOrIntoAFifo) {
  const fs::path state = scratch("link");
  Rig rig(state);
  fs::create_directories(rig.file.parent_path());
  const fs::path elsewhere = state / "elsewhere";
  std::ofstream(elsewhere, std::ios::binary) << "untouched\n";
  // A symlink sits where the file should be, pointing at a file with known content.
  fs::create_symlink(elsewhere, rig.file);
  const std::string answer = rig.keep(Json::array({1}));
  // The open is refused with an error naming the path, and the link's target keeps its content.
  EXPECT_NE(answer.find("\"err\":\"cannot open " + rig.file.string()), std::string::npos) << answer;
  EXPECT_EQ(read(elsewhere), "untouched\n");

  fs::remove(rig.file);
  ASSERT_EQ(::mkfifo(rig.file.c_str(), 0600), 0);
  // A FIFO without a reader is refused at once instead of hanging the main thread.
  const std::string fifo_answer = rig.keep(Json::array({1}));
  // The reply must begin with the cannot-open error for the path, followed by a colon and the
  // reason.
  EXPECT_EQ(fifo_answer.rfind("{\"err\":\"cannot open " + rig.file.string() + ": ", 0), 0u) << fifo_answer;
}

// An absolute XDG_STATE_HOME is used directly. A relative one falls back to HOME/.local/state, and
// with neither set the lookup fails.
TEST(UnsyncedChangesFile, TheLogsFolderFromTheEnvironment) {
  const struct {
    const char* name;
    Env env;
    std::string expected;  // empty: an error
  } cases[] = {
      {"XDG_STATE_HOME", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/com.example.vodivuved/unsynced-changes.jsonl"},
      {"a relative XDG_STATE_HOME is ignored", {{"XDG_STATE_HOME", "s"}, {"HOME", "/h"}},
       "/h/.local/state/com.example.vodivuved/unsynced-changes.jsonl"},
      {"neither", {}, ""},
  };
  for (const auto& c : cases) {
    auto file = changes_file(kAppId, env_of(c.env));
    ASSERT_EQ(file.ok(), !c.expected.empty()) << c.name;
    if (file.ok()) {
      EXPECT_EQ(file.value(), fs::path(c.expected)) << c.name;
      // For the same id and environment, the file's folder must equal the log folder.
      ASSERT_TRUE(log::log_folder(kAppId, env_of(c.env)).ok());
      EXPECT_EQ(file.value().parent_path(), log::log_folder(kAppId, env_of(c.env)).value())
          << "the file lives where the log does";
    }
  }
  // An empty app id fails even when XDG_STATE_HOME is set.
  EXPECT_FALSE(changes_file("", env_of({{"XDG_STATE_HOME", "/s"}})).ok()) << "never straight into the state folder";
}

}  // namespace
}  // namespace tessary::unsynced
