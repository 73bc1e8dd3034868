// Changes the page could not send before the user signed out: kept, one JSON
// line each, in a file beside the log, so nothing typed offline is lost with
// the outbox. The file only grows; it is the user's to read or hand on.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json_value.h"
#include "base/result.h"
#include "system/log.h"

namespace tessary::unsynced {

inline constexpr std::string_view kFileName = "unsynced-changes.jsonl";

// A request never needs more: a sign-out hands over one outbox at a time.
inline constexpr std::size_t kMaxChanges = 10000;
inline constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

// $XDG_STATE_HOME/<app_identifier>/unsynced-changes.jsonl (the log's folder).
Result<std::filesystem::path> changes_file(std::string_view app_identifier, const log::GetEnv& getenv);

// One line per element of `changes`, a JSON array; other values and requests
// over the limits are refused ("invalid type: …, expected a sequence").
Result<std::string> lines_of(const shell::Json& changes);

// Appends `lines` to `file`, creating the file (mode 0600) and its folder when
// missing; never through a link, never into anything but a regular file. A
// failed write takes its own partial bytes back, so earlier lines stay whole.
Status append(const std::filesystem::path& file, std::string_view lines);

}  // namespace tessary::unsynced
