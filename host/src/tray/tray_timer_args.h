// Reads the `timer` argument of set_tray_timer: a TrayTimer as an object or a
// three-element array, signed 64-bit integers only, or null.
#pragma once

#include <optional>

#include "base/json_value.h"
#include "base/result.h"
#include "tray/tray_timer.h"

namespace tessary::tray_timer {

// `args` is the call's argument value (anything; a non-object means no timer).
Result<std::optional<TrayTimer>> read_tray_timer_arg(const shell::Json& args);

// The refusal for a call that carried raw bytes instead of JSON arguments.
inline constexpr std::string_view kBytesPayloadError =
    "command set_tray_timer expected a value for key timer but the IPC call used a bytes payload";

}  // namespace tessary::tray_timer
