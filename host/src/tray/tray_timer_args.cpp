/*
 * Reads set_tray_timer's timer argument into an optional TrayTimer, in one of two forms: an object
 * with named fields, or the array [startedAtMs, pausedAtMs, pausedSeconds]. Both forms share
 * read_i64, which takes only integers that fit a signed 64-bit value. Arguments that are not an
 * object, or a timer that is absent or null, give no timer. Each failure is an error with the
 * command prefix, and the first bad value stops the parse.
 */
#include "tray/tray_timer_args.h"

#include <limits>
#include <string>

namespace tessary::tray_timer {

namespace {

using shell::Json;

Error invalid(const std::string& detail) {
  return Error{"invalid args `timer` for command `set_tray_timer`: " + detail};
}

// Signed integers pass as they are, and unsigned ones pass up to the i64 maximum.
// 9223372036854775808 fails with that literal in the message, as does any integer too big for the
// JSON type, reported through big_integer_literal. Floats, strings and other types fail as the
// wrong type.
Result<std::int64_t> read_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    return invalid("invalid value: integer `" + std::to_string(number) + "`, expected i64");
  }
  if (auto literal = shell::big_integer_literal(value)) {
    return invalid("invalid value: integer `" + *literal + "`, expected i64");
  }
  return invalid("invalid type: " + shell::describe_value(value) + ", expected i64");
}

// Null is no pause: pausedAtMs null means the timer is running.
Result<std::optional<std::int64_t>> read_optional_i64(const Json& value) {
  if (value.is_null()) return std::optional<std::int64_t>{};
  auto number = read_i64(value);
  if (!number) return Error{number.error()};
  return std::optional<std::int64_t>{number.value()};
}

// A bad value fails as soon as its key is reached, before missing fields are checked. pausedAtMs
// may be absent, which reads as null; startedAtMs is reported missing before pausedSeconds.
Result<std::optional<TrayTimer>> from_object(const Json& object) {
  std::optional<std::int64_t> started, paused_seconds;
  std::optional<std::int64_t> paused_at;
  // Fields are read in key order; unknown keys are ignored.
  for (const auto& [key, value] : object.items()) {
    if (key == "startedAtMs") {
      auto number = read_i64(value);
      if (!number) return Error{number.error()};
      started = number.value();
    } else if (key == "pausedAtMs") {
      auto number = read_optional_i64(value);
      if (!number) return Error{number.error()};
      paused_at = number.value();
    } else if (key == "pausedSeconds") {
      auto number = read_i64(value);
      if (!number) return Error{number.error()};
      paused_seconds = number.value();
    }
  }
  if (!started) return invalid("missing field `startedAtMs`");
  if (!paused_seconds) return invalid("missing field `pausedSeconds`");
  return std::optional<TrayTimer>{TrayTimer{*started, paused_at, *paused_seconds}};
}

// The length checks come between the reads, so ["x"] fails on its element's type while [1] fails
// as "invalid length 1". In this form pausedAtMs must be present, though it may be null, and a
// fourth element is refused only once the first three have passed.
Result<std::optional<TrayTimer>> from_array(const Json& array) {
  const std::size_t length = array.size();
  auto too_short = [&] {
    return invalid("invalid length " + std::to_string(length) +
                   ", expected struct TrayTimer with 3 elements");
  };
  if (length < 1) return too_short();
  auto started = read_i64(array[0]);
  if (!started) return Error{started.error()};
  if (length < 2) return too_short();
  auto paused_at = read_optional_i64(array[1]);
  if (!paused_at) return Error{paused_at.error()};
  if (length < 3) return too_short();
  auto paused_seconds = read_i64(array[2]);
  if (!paused_seconds) return Error{paused_seconds.error()};
  if (length > 3) {
    return invalid("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  }
  return std::optional<TrayTimer>{TrayTimer{started.value(), paused_at.value(), paused_seconds.value()}};
}

}  // namespace

Result<std::optional<TrayTimer>> read_tray_timer_arg(const Json& args) {
  if (!args.is_object()) return std::optional<TrayTimer>{};
  const auto it = args.find("timer");
  if (it == args.end() || it->is_null()) return std::optional<TrayTimer>{};
  if (it->is_object()) return from_object(*it);
  if (it->is_array()) return from_array(*it);
  // Strings, numbers and booleans are rejected as the wrong type rather than read as no timer.
  return invalid("invalid type: " + shell::describe_value(*it) + ", expected struct TrayTimer");
}

}  // namespace tessary::tray_timer
