/*
 * Implements the path.* commands: string work on slash-separated paths plus lookup of named
 * folders from environment variables, and a registration function that wires each one into the
 * command bridge. The helpers read HOME and XDG_* only through the injected getenv, so the caller
 * controls which environment is seen. resolve_directory dispatches on the kind name to one of four
 * sources: HOME, an XDG base, a per-program folder under an XDG base, or user_dir, which parses
 * user-dirs.dirs. The registered handlers check their arguments, call these functions and wrap the
 * string or boolean result as JSON. path.resolve also reads the process's current folder, and the
 * user-folder kinds read user-dirs.dirs from disk.
 */
#include "commands/path_operations.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "commands/core_operations.h"

namespace tessary::shell::paths {
namespace {

namespace fs = std::filesystem;

// Drops trailing slashes but never the last character, so "/" stays "/" and "a//" becomes "a"; an
// empty view stays empty.
std::string_view strip_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Only a set, non-empty value starting with '/' counts, and the result is normalised. For example,
// HOME="relative/dir" yields nullopt, so callers fall back as if the variable were unset.
std::optional<std::string> absolute_env(const log::GetEnv& getenv, const char* name) {
  auto value = getenv(name);
  // Relative values of the XDG variables are invalid and must be ignored.
  if (value && !value->empty() && value->front() == '/') return normalize(*value);
  return std::nullopt;
}

// HOME goes through the same absolute check, so a relative HOME is reported as not set.
Result<std::string> home(const log::GetEnv& getenv) {
  if (auto value = absolute_env(getenv, "HOME")) return *value;
  return Error{"cannot find the home folder: HOME is not set"};
}

// An absolute value of `variable` wins; otherwise `under_home` is appended to HOME. For example,
// with XDG_CACHE_HOME unset and HOME=/home/u this gives /home/u/.cache. It fails only when HOME
// itself is unusable.
Result<std::string> xdg_base(const log::GetEnv& getenv, const char* variable,
                             std::string_view under_home) {
  if (auto value = absolute_env(getenv, variable)) return *value;
  auto base = home(getenv);
  if (!base) return base;
  return join({base.value(), std::string(under_home)});
}

// The user's own folders from $XDG_CONFIG_HOME/user-dirs.dirs, lines like
// XDG_DOWNLOAD_DIR="$HOME/Downloads" (only $HOME is expanded there).
Result<std::string> user_dir(const log::GetEnv& getenv, std::string_view kind,
                             const std::string& variable) {
  // HOME is resolved up front, so this fails without HOME even when the matching line holds an
  // absolute path.
  auto base = home(getenv);
  if (!base) return base;
  auto config = xdg_base(getenv, "XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  // A missing or unreadable file just yields no lines, which leads to the fallback below rather
  // than an error.
  std::ifstream file(fs::path(config.value()) / "user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(file, line)) {
    const std::string prefix = variable + "=\"";
    // The line must start with the prefix (e.g. XDG_DOWNLOAD_DIR=") and end with a quote; the size
    // check rejects a line that is only the prefix, whose last quote is the opening one.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Only a leading $HOME is expanded, and substr(5) skips exactly those five characters. With
    // HOME=/home/u, "$HOME/Downloads" becomes /home/u/Downloads.
    if (value.rfind("$HOME", 0) == 0) {
      value = base.value() + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    // Later matching lines overwrite earlier ones, so the last valid assignment wins.
    found = normalize(value);
  }
  if (found) return *found;
  // Only the desktop has a default (HOME/Desktop); every other unset kind is an error.
  if (kind == "desktop") return join({base.value(), "Desktop"});
  return Error{"the " + std::string(kind) + " folder is not set (" + variable +
               " in user-dirs.dirs)"};
}

}  // namespace

// Purely lexical, through std::filesystem: "a/./b/../c" becomes "a/c". lexically_normal gives an
// empty path for input such as "a/..", which is returned as "." instead.
std::string normalize(std::string_view path) {
  std::string normal = fs::path(path).lexically_normal().string();
  return normal.empty() ? "." : normal;
}

// Empty parts are dropped, so no doubled separator comes from them. A later absolute part is still
// appended after a slash: {"a", "/b"} gives "a//b", which normalises to "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

// Walks the parts from the last one back, prepending each, and stops after the first absolute
// part. For example, {"/x", "/a", "b", "../c"} gives "/a/b/../c" and then "/a/c". If no part is
// absolute, cwd is put in front; if every part is empty, the result is cwd itself.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part->empty()) continue;
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
    if (is_absolute(*part)) break;
  }
  if (!is_absolute(resolved)) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  // normalize keeps a trailing slash, so it is stripped afterwards; the root "/" stays as it is.
  return std::string(strip_trailing_separators(normalize(resolved)));
}

// For "/a/b/", stripping gives "/a/b" and cutting at the last slash gives "/a". For "/a" the text
// before the slash is empty, so the root "/" is returned. A path with no slash at all gives ".".
std::string dirname(std::string_view path) {
  std::string_view trimmed = strip_trailing_separators(path);
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view parent = strip_trailing_separators(trimmed.substr(0, slash));
  if (parent.empty()) return "/";
  return std::string(parent);
}

// Trailing slashes are ignored and the root yields "". The suffix is removed only when it is
// strictly shorter than the last part, so ("a.txt", ".txt") gives "a" but (".txt", ".txt") stays
// ".txt".
std::string basename(std::string_view path, std::string_view suffix) {
  std::string_view trimmed = strip_trailing_separators(path);
  if (trimmed == "/") return "";
  const auto slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (!suffix.empty() && last.size() > suffix.size() && last.ends_with(suffix)) {
    last.remove_suffix(suffix.size());
  }
  return std::string(last);
}

// "dir/file.tar.gz" gives ".gz" and "a." gives ".". A name whose only dot is its first character
// (".profile") gives "", and so does "..".
std::string extname(std::string_view path) {
  const std::string last = basename(path);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || last == "..") return "";
  return last.substr(dot);
}

// Only a leading slash counts; the empty path is relative.
bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Every name resolve_directory accepts, in the order its unknown-kind error lists them; the list
// is built once, on first use.
const std::vector<std::string_view>& directory_kinds() {
  static const std::vector<std::string_view> kinds{
      "appData", "appLocalData", "appConfig", "appCache", "appLog",   "home",    "temp",
      "data",    "localData",    "config",    "cache",    "state",    "runtime", "font",
      "desktop", "document",     "download",  "audio",    "picture",  "public",  "template",
      "video"};
  return kinds;
}

// Checks the fixed kinds first, then the per-program table, then the user-folder table; anything
// else is an error that lists every known kind.
Result<std::string> resolve_directory(std::string_view kind, std::string_view app_identifier,
                                      const log::GetEnv& getenv) {
  const std::string app(app_identifier);
  if (kind == "home") return home(getenv);
  // temp falls back to /tmp when TMPDIR is unset or relative, so this kind never fails.
  if (kind == "temp") return absolute_env(getenv, "TMPDIR").value_or("/tmp");
  // data and localData resolve to the same folder.
  if (kind == "data" || kind == "localData") return xdg_base(getenv, "XDG_DATA_HOME", ".local/share");
  if (kind == "config") return xdg_base(getenv, "XDG_CONFIG_HOME", ".config");
  if (kind == "cache") return xdg_base(getenv, "XDG_CACHE_HOME", ".cache");
  if (kind == "state") return xdg_base(getenv, "XDG_STATE_HOME", ".local/state");
  if (kind == "font") {
    auto data = xdg_base(getenv, "XDG_DATA_HOME", ".local/share");
    if (!data) return data;
    return join({data.value(), "fonts"});
  }
  if (kind == "runtime") {
    if (auto value = absolute_env(getenv, "XDG_RUNTIME_DIR")) return *value;
    return Error{"the runtime folder is not set (XDG_RUNTIME_DIR)"};
  }
  // The program's own folders: where its web storage and its log live.
  static const std::map<std::string_view, std::pair<const char*, const char*>, std::less<>> app_dirs{
      {"appData", {"XDG_DATA_HOME", ".local/share"}},
      {"appLocalData", {"XDG_DATA_HOME", ".local/share"}},
      {"appConfig", {"XDG_CONFIG_HOME", ".config"}},
      {"appCache", {"XDG_CACHE_HOME", ".cache"}},
      {"appLog", {"XDG_STATE_HOME", ".local/state"}},
  };
  // Per-program kinds put the application identifier below their base. For example, appConfig with
  // XDG_CONFIG_HOME unset, HOME=/home/u and identifier org.x gives /home/u/.config/org.x.
  if (auto found = app_dirs.find(kind); found != app_dirs.end()) {
    auto base = xdg_base(getenv, found->second.first, found->second.second);
    if (!base) return base;
    return join({base.value(), app});
  }
  static const std::map<std::string_view, const char*, std::less<>> user_dirs{
      {"desktop", "XDG_DESKTOP_DIR"},     {"document", "XDG_DOCUMENTS_DIR"},
      {"download", "XDG_DOWNLOAD_DIR"},   {"audio", "XDG_MUSIC_DIR"},
      {"picture", "XDG_PICTURES_DIR"},    {"public", "XDG_PUBLICSHARE_DIR"},
      {"template", "XDG_TEMPLATES_DIR"},  {"video", "XDG_VIDEOS_DIR"},
  };
  // User-folder kinds are read from user-dirs.dirs under the config base.
  if (auto found = user_dirs.find(kind); found != user_dirs.end()) {
    return user_dir(getenv, kind, found->second);
  }
  // Builds the comma-separated list of every kind for the error message.
  std::string known;
  for (auto name : directory_kinds()) known += (known.empty() ? "" : ", ") + std::string(name);
  return Error{"unknown directory `" + std::string(kind) + "`, expected one of " + known};
}

}  // namespace tessary::shell::paths

namespace tessary::shell {
namespace {

// Formats the error as: invalid args `key` for command `name`: detail.
Error invalid_arg(const Invocation& call, std::string_view key, const std::string& detail) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + detail};
}

// `key` must be an array of strings. A missing key (or args that are not an object), a non-array,
// or any non-string element fails, and the error names the type of the first bad value.
Result<std::vector<std::string>> strings_arg(const Invocation& call, std::string_view key) {
  const Json* value = call.args.is_object() && call.args.contains(key) ? &call.args[std::string(key)] : nullptr;
  if (value == nullptr) return invalid_arg(call, key, "missing field `" + std::string(key) + "`");
  if (!value->is_array()) {
    return invalid_arg(call, key, "invalid type: " + describe_value(*value) + ", expected a sequence");
  }
  std::vector<std::string> parts;
  for (const Json& part : *value) {
    if (!part.is_string()) {
      return invalid_arg(call, key, "invalid type: " + describe_value(part) + ", expected a string");
    }
    parts.push_back(part.get<std::string>());
  }
  return parts;
}

// Unlike strings_arg, a missing key, args that are not an object, or a non-string value all yield
// nullopt rather than an error.
std::optional<std::string> optional_string(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return std::nullopt;
  auto found = call.args.find(key);
  if (found == call.args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// One-argument operations on {path}.
template <class F>
SyncHandler on_path(F operation) {
  // string_arg reports a missing or mistyped path; the string the operation returns is wrapped as
  // JSON.
  return SyncHandler([operation](const Invocation& call) -> Reply {
    auto path = string_arg(call, "path");
    if (!path) return Error{path.error()};
    return Json(operation(call, path.value()));
  });
}

}  // namespace

// app_identifier and getenv are captured by value, so the handlers keep their own copies.
void register_path_operations(CommandBridge& bridge, std::string app_identifier, log::GetEnv getenv) {
  bridge.add_operation("path.resolve_directory",
                       SyncHandler([app_identifier, getenv](const Invocation& call) -> Reply {
                         auto kind = string_arg(call, "directory");
                         if (!kind) return Error{kind.error()};
                         auto folder = paths::resolve_directory(kind.value(), app_identifier, getenv);
                         // An unknown kind or an unresolvable folder becomes an invalid-args error
                         // on `directory`.
                         if (!folder) return invalid_arg(call, "directory", folder.error());
                         auto below = optional_string(call, "path");
                         // An absent, non-string or empty path returns the folder itself.
                         if (!below || below->empty()) return Json(folder.value());
                         // Only a relative sub-path is accepted. It is then joined below the
                         // folder and normalised, so "a/../b" under /f gives /f/b.
                         if (paths::is_absolute(*below)) {
                           return invalid_arg(call, "path", "expected a relative path, got `" + *below + "`");
                         }
                         return Json(paths::join({folder.value(), *below}));
                       }));
  bridge.add_operation("path.resolve", SyncHandler([](const Invocation& call) -> Reply {
                         auto parts = strings_arg(call, "paths");
                         if (!parts) return Error{parts.error()};
                         std::error_code error;
                         // The error_code overload does not throw, so a current folder that cannot
                         // be read becomes an error reply.
                         const auto cwd = std::filesystem::current_path(error);
                         if (error) return Error{"cannot read the current folder: " + error.message()};
                         return Json(paths::resolve(parts.value(), cwd.string()));
                       }));
  bridge.add_operation("path.join", SyncHandler([](const Invocation& call) -> Reply {
                         auto parts = strings_arg(call, "paths");
                         if (!parts) return Error{parts.error()};
                         return Json(paths::join(parts.value()));
                       }));
  bridge.add_operation("path.normalize", on_path([](const Invocation&, const std::string& path) {
                         return paths::normalize(path);
                       }));
  bridge.add_operation("path.dirname", on_path([](const Invocation&, const std::string& path) {
                         return paths::dirname(path);
                       }));
  bridge.add_operation("path.extname", on_path([](const Invocation&, const std::string& path) {
                         return paths::extname(path);
                       }));
  bridge.add_operation("path.basename", on_path([](const Invocation& call, const std::string& path) {
                         // ext is optional; when it is absent or not a string, no suffix is
                         // stripped.
                         return paths::basename(path, optional_string(call, "ext").value_or(""));
                       }));
  bridge.add_operation("path.is_absolute", SyncHandler([](const Invocation& call) -> Reply {
                         auto path = string_arg(call, "path");
                         if (!path) return Error{path.error()};
                         return Json(paths::is_absolute(path.value()));
                       }));
}

}  // namespace tessary::shell
