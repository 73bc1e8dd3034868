// path.*: text operations on POSIX paths (no file is touched) and the folders
// of this program and of the user, after the XDG base-directory rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_bridge.h"
#include "system/log.h"

namespace tessary::shell::paths {

// Lexically normal form: "." and ".." folded, repeated separators merged, a
// trailing separator kept; the empty path is ".".
std::string normalize(std::string_view path);
// The parts joined with "/" (an absolute part does not restart the path),
// then normalised.
std::string join(const std::vector<std::string>& parts);
// Right to left until a part is absolute, starting from `cwd`; normalised,
// without a trailing separator.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// Trailing separators do not count: dirname("/a/b/") is "/a"; "a" gives ".".
std::string dirname(std::string_view path);
// The last part; `suffix` is taken off when the part ends with it and is longer.
std::string basename(std::string_view path, std::string_view suffix = {});
// From the last "." of the last part; "" when there is none or the part only
// starts with it (".profile").
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// The folder of kind `kind` ("appData", "appConfig", "appCache", "appLog",
// "home", "temp", "data", "config", "cache", "state", "runtime", "font",
// "desktop", "document", "download", "audio", "picture", "public", "template",
// "video"), absolute.
Result<std::string> resolve_directory(std::string_view kind, std::string_view app_identifier,
                                      const log::GetEnv& getenv);
const std::vector<std::string_view>& directory_kinds();

}  // namespace tessary::shell::paths

namespace tessary::shell {

// `getenv` reads the environment (HOME, XDG_*, TMPDIR).
void register_path_operations(CommandBridge& bridge, std::string app_identifier,
                              log::GetEnv getenv = log::process_env);

}  // namespace tessary::shell
