/*
 * Turns the "args" JSON of an Invocation into typed values, each reader returning either the value
 * or an Error in the bridge's wording. Every reader goes through find, so when args is not an
 * object every key reads as absent. The required readers then report "missing field", while the
 * optional ones treat absent and null alike and refuse any other wrong type.
 */
#include "bridge/operation_args.h"

#include <cmath>

namespace tessary::shell::args {

Error invalid(const Invocation& call, std::string_view key, std::string_view detail) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command + "`: " +
               std::string(detail)};
}

const Json* find(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find(key);
  return found == call.args.end() ? nullptr : &*found;
}

namespace {

Error missing(const Invocation& call, std::string_view key) {
  return invalid(call, key, "missing field `" + std::string(key) + "`");
}

// describe_value names what was actually sent, so the message reads like "invalid type: <what was
// sent>, expected a string".
Error wrong_type(const Invocation& call, std::string_view key, const Json& value, std::string_view expected) {
  return invalid(call, key, "invalid type: " + describe_value(value) + ", expected " + std::string(expected));
}

}  // namespace

Result<std::string> text(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr) return missing(call, key);
  if (!value->is_string()) return wrong_type(call, key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return wrong_type(call, key, *value, "a string or null");
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> boolean(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr) return missing(call, key);
  if (!value->is_boolean()) return wrong_type(call, key, *value, "a boolean");
  return value->get<bool>();
}

Result<bool> optional_boolean(const Invocation& call, std::string_view key, bool fallback) {
  const Json* value = find(call, key);
  if (value == nullptr || value->is_null()) return fallback;
  if (!value->is_boolean()) return wrong_type(call, key, *value, "a boolean");
  return value->get<bool>();
}

Result<std::uint64_t> unsigned_int(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr) return missing(call, key);
  // A value the JSON type does not hold as an unsigned integer, such as 1.5, is refused as the
  // wrong type rather than rounded.
  if (!value->is_number_unsigned()) return wrong_type(call, key, *value, "a non-negative integer");
  return value->get<std::uint64_t>();
}

Result<int> pixel(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr) return missing(call, key);
  if (!value->is_number()) return wrong_type(call, key, *value, "a number");
  // Compared as a double first: converting one out of range to int is undefined.
  const double number = value->get<double>();
  constexpr double kLimit = 2147483648.0;  // 2^31
  // Both bounds are exclusive and one whole unit wide on the negative side, so any number whose
  // truncation fits an int passes: -2147483648.9 and 2147483647.9 are accepted, -2147483649 and
  // 2147483648 are refused, and NaN or an infinity fails the isfinite test.
  if (!std::isfinite(number) || number <= -kLimit - 1.0 || number >= kLimit) {
    return invalid(call, key, "expected a position between -2147483648 and 2147483647");
  }
  // The cast truncates toward zero: 12.9 becomes 12 and -3.7 becomes -3.
  return static_cast<int>(number);
}

std::string window_label(const Invocation& call) {
  const Json* named = find(call, "label");
  // A label that is present but not a string is not an error; it falls back to the calling window
  // just like an absent one.
  return named != nullptr && named->is_string() ? named->get<std::string>() : call.caller.window_label;
}

Result<ResourceId> rid(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  if (value == nullptr) return missing(call, key);
  if (!value->is_number_unsigned()) return wrong_type(call, key, *value, "u32");
  // Only an unsigned integer gets here; whether a resource with this id exists is checked later by
  // the table.
  return value->get<ResourceId>();
}

Result<std::optional<ResourceId>> optional_rid(const Invocation& call, std::string_view key) {
  const Json* value = find(call, key);
  // An absent key and an explicit null give the same empty optional, so a caller cannot tell them
  // apart.
  if (value == nullptr || value->is_null()) return std::optional<ResourceId>{};
  if (!value->is_number_unsigned()) return wrong_type(call, key, *value, "a resource id or null");
  return std::optional<ResourceId>(value->get<ResourceId>());
}

}  // namespace tessary::shell::args
