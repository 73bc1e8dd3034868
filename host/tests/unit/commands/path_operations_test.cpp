/*
 * Checks the path helpers against fixed tables. The text operations are normalize, dirname,
 * basename, extname and is_absolute. It also checks join, and resolve against a given working
 * folder. Named directory kinds are mapped to folders through an injected environment lookup and a
 * user-dirs file. The same operations are also run as bridge commands, with their JSON argument
 * errors. Each expectation streams its input along, so a failing row is named. The Directories
 * test writes under the system temporary folder and removes that folder when it runs to its end.
 */
#include "commands/path_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "bridge/permissions.h"

namespace tessary::shell {
namespace {

// Each row gives one input and what every text operation must return for it. dirname works on the
// raw text, so "/a//b/../c/./d.tar.gz" keeps its "//", ".." and "." there, while normalize folds
// them to "/a/c/d.tar.gz".
TEST(PathOperations, TextOperations) {
  const struct {
    const char* path;
    const char* normalized;
    const char* dirname;
    const char* basename;
    const char* extname;
    bool absolute;
  } cases[] = {
      {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt", true},
      {"/a//b/../c/./d.tar.gz", "/a/c/d.tar.gz", "/a//b/../c/.", "d.tar.gz", ".gz", true},
      {"a/b/", "a/b/", "a", "b", "", false},
      {"/a/b///", "/a/b/", "/a", "b", "", true},
      {"/", "/", "/", "", "", true},
      {"", ".", ".", "", "", false},
      {"file", "file", ".", "file", "", false},
      {".profile", ".profile", ".", ".profile", "", false},
      {"archive.", "archive.", ".", "archive.", ".", false},
      {"..", "..", ".", "..", "", false},
      {"a/../..", "..", "a/..", "..", "", false},
      {"/../x", "/x", "/..", "x", "", true},
      {"/top", "/top", "/", "top", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::normalize(c.path), c.normalized) << c.path;
    EXPECT_EQ(paths::dirname(c.path), c.dirname) << c.path;
    EXPECT_EQ(paths::basename(c.path), c.basename) << c.path;
    EXPECT_EQ(paths::extname(c.path), c.extname) << c.path;
    EXPECT_EQ(paths::is_absolute(c.path), c.absolute) << c.path;
  }
  // With a suffix argument, basename drops the suffix only when it ends the name. So ".txt" takes
  // "report.txt" to "report", and ".md" leaves it whole.
  EXPECT_EQ(paths::basename("/a/report.txt", ".txt"), "report");
  EXPECT_EQ(paths::basename("/a/.txt", ".txt"), ".txt") << "the suffix alone is the whole name";
  EXPECT_EQ(paths::basename("/a/report.txt", ".md"), "report.txt");
}

// In these rows join keeps a relative result relative and keeps a trailing slash. An empty list
// joins to ".".
TEST(PathOperations, JoinAndResolve) {
  const std::pair<std::vector<std::string>, const char*> joins[] = {
      {{"/a", "b", "../c"}, "/a/c"},
      {{"a", "/b"}, "a/b"},  // an absolute part does not restart a join
      {{"a", "", "b/"}, "a/b/"},
      {{}, "."},
  };
  for (const auto& [parts, joined] : joins) EXPECT_EQ(paths::join(parts), joined) << joined;
  // resolve starts from "/work" unless a part is absolute, and drops the trailing slash. An empty
  // list gives the working folder itself, and "../.." from "/work" stops at the root "/".
  const std::pair<std::vector<std::string>, const char*> resolves[] = {
      {{"a", "b"}, "/work/a/b"},
      {{"/x", "y", "/z", "w/"}, "/z/w"},  // the last absolute part starts it
      {{"../.."}, "/"},
      {{}, "/work"},
  };
  for (const auto& [parts, resolved] : resolves) EXPECT_EQ(paths::resolve(parts, "/work"), resolved) << resolved;
}

// The environment reaches the helper only through the getenv lambda over env, so erasing an entry
// later changes what the following lookups see.
TEST(PathOperations, Directories) {
  const std::string home = std::filesystem::temp_directory_path() / "path-ops-home";
  std::filesystem::create_directories(home + "/config");
  // "$HOME/Fetched" is expected to expand against HOME for download, and "/srv/music" is expected
  // as it stands for audio.
  std::ofstream(home + "/config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                                                    "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                                    "XDG_VIDEOS_DIR=\"relative/ignored\"\n";
  // XDG_DATA_HOME is relative, so appData and appLocalData fall back to HOME/.local/share.
  // XDG_STATE_HOME "/state/" loses its trailing slash in appLog's "/state/<app>".
  std::map<std::string, std::string> env{{"HOME", home},
                                         {"XDG_CONFIG_HOME", home + "/config"},
                                         {"XDG_DATA_HOME", "relative/is/ignored"},
                                         {"XDG_STATE_HOME", "/state/"}};
  const log::GetEnv getenv = [&env](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  const std::string app = "com.tessary.vodivuved.desktop";
  // No XDG_CACHE_HOME is set and the file has no desktop entry, so appCache expects HOME/.cache
  // and desktop expects HOME/Desktop.
  const std::pair<const char*, std::string> cases[] = {
      {"appData", home + "/.local/share/" + app},
      {"appLocalData", home + "/.local/share/" + app},
      {"appConfig", home + "/config/" + app},
      {"appCache", home + "/.cache/" + app},
      {"appLog", "/state/" + app},
      {"home", home},
      {"temp", "/tmp"},
      {"font", home + "/.local/share/fonts"},
      {"download", home + "/Fetched"},
      {"audio", "/srv/music"},
      {"desktop", home + "/Desktop"},
  };
  for (const auto& [kind, expected] : cases) {
    auto folder = paths::resolve_directory(kind, app, getenv);
    ASSERT_TRUE(folder) << kind << ": " << folder.error();
    EXPECT_EQ(folder.value(), expected) << kind;
  }
  // Kind names are matched exactly: "appdata" in lower case and the empty name are refused along
  // with the other unknown kinds.
  for (const char* refused : {"video", "runtime", "appdata", ""}) {
    EXPECT_FALSE(paths::resolve_directory(refused, app, getenv)) << refused;
  }
  // Without HOME, appConfig still resolves from XDG_CONFIG_HOME. appData, whose data home is
  // relative, has nothing to fall back on and fails with the message checked below.
  env.erase("HOME");
  EXPECT_EQ(paths::resolve_directory("appConfig", app, getenv).value(), home + "/config/" + app);
  auto no_home = paths::resolve_directory("appData", app, getenv);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error(), "cannot find the home folder: HOME is not set");
  // Reached only when every assertion above passed, since a failing ASSERT returns from the test
  // first.
  std::filesystem::remove_all(home);
}

// The bridge gets the app id "app.id" and a lookup that knows only HOME. call collects the one
// JSON reply the handler passes back as a string.
TEST(PathOperations, BridgeArguments) {
  CommandBridge bridge{host_permission_set()};
  register_path_operations(bridge, "app.id", [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return "/home/u";
    return std::nullopt;
  });
  const auto call = [&bridge](std::string_view message) {
    std::string answer;
    bridge.handle({"main", true}, message, [&](std::string reply) { answer = std::move(reply); });
    return answer;
  };
  // A relative "path" is joined under the directory and normalized, so "db/../x.json" ends in
  // "app.id/x.json". An absolute one is refused. A null expected reply means only the start of the
  // error is fixed, because the list of allowed directories follows it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"path.resolve_directory","args":{"directory":"appData","path":"db/../x.json"}})",
       R"({"ok":"/home/u/.local/share/app.id/x.json"})"},
      {R"({"cmd":"path.resolve_directory","args":{"directory":"appData","path":"/etc"}})",
       R"({"err":"invalid args `path` for command `path.resolve_directory`: expected a relative path, got `/etc`"})"},
      {R"({"cmd":"path.resolve_directory","args":{"directory":"nowhere"}})", nullptr},
      {R"({"cmd":"path.join","args":{"paths":["a",3]}})",
       R"({"err":"invalid args `paths` for command `path.join`: invalid type: integer `3`, expected a string"})"},
      {R"({"cmd":"path.basename","args":{"path":"/x/y.md","ext":".md"}})", R"({"ok":"y"})"},
      {R"({"cmd":"path.is_absolute","args":{}})",
       R"({"err":"invalid args `path` for command `path.is_absolute`: missing field `path`"})"},
  };
  for (const auto& [message, reply] : cases) {
    if (reply != nullptr) {
      EXPECT_EQ(call(message), reply) << message;
    } else {
      EXPECT_TRUE(call(message).starts_with(
          R"({"err":"invalid args `directory` for command `path.resolve_directory`: unknown directory `nowhere`, expected one of appData,)"))
          << message;
    }
  }
}

}  // namespace
}  // namespace tessary::shell
