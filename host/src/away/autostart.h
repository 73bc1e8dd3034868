// Start at login: an XDG autostart desktop entry that starts the installed
// program hidden. Written whole beside its place, then renamed into it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessary::away {

inline constexpr std::string_view kAutostartFileName = "tessary-vodivuved.desktop";
// The program reads this argument as "started at login: stay out of the way".
inline constexpr std::string_view kAutostartArgument = "--autostart";

// The entry's text for the program at `program` (an absolute path), written
// by GLib's key-file writer. Refused when the path or the name holds what a
// desktop entry's value cannot carry: a control character (a line feed would
// start a key of its own) or text that is not UTF-8.
Result<std::string> autostart_entry(const std::filesystem::path& program, std::string_view product_name);

// Writes (on) or removes (off) <config_home>/autostart/tessary-vodivuved.desktop.
Status apply_autostart(bool on, const std::filesystem::path& config_home,
                       const std::filesystem::path& program, std::string_view product_name);

}  // namespace tessary::away
