// Readers for the arguments of facility operations, with the bridge's error
// wording: "invalid args `key` for command `cmd`: ...".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_bridge.h"
#include "bridge/resource_table.h"

namespace tessary::shell::args {

Error invalid(const Invocation& call, std::string_view key, std::string_view detail);
// The value under `key`, or nullptr when absent (or args is not a map).
const Json* find(const Invocation& call, std::string_view key);

Result<std::string> text(const Invocation& call, std::string_view key);
// Absent and null both read as none; anything but a string is refused.
Result<std::optional<std::string>> optional_text(const Invocation& call, std::string_view key);
Result<bool> boolean(const Invocation& call, std::string_view key);
// Absent and null both read as `fallback`.
Result<bool> optional_boolean(const Invocation& call, std::string_view key, bool fallback);
Result<std::uint64_t> unsigned_int(const Invocation& call, std::string_view key);
// A position in physical pixels: a number whose whole part fits an int.
Result<int> pixel(const Invocation& call, std::string_view key);
// The window a window or web view query is about: `label` when it is a
// text, else the calling window.
std::string window_label(const Invocation& call);
Result<ResourceId> rid(const Invocation& call, std::string_view key = "rid");
// Absent and null both read as none.
Result<std::optional<ResourceId>> optional_rid(const Invocation& call, std::string_view key);

}  // namespace tessary::shell::args
