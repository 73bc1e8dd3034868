// JSON reading for the command bridge. Integers and floats stay apart as the
// text wrote them: an integer literal too large for 64 bits is kept as its
// literal text (never rounded to a float), so argument readers can refuse it
// as an out-of-range integer rather than as a fraction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tessary::shell {

using Json = nlohmann::json;

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses a JSON text; integer literals beyond 64 bits become big-integer markers.
// Every JSON text from outside the process (page messages, release manifests)
// is read here.
Result<Json> parse_json(std::string_view text);

// The literal text of an integer too large for 64 bits, if `value` is one.
std::optional<std::string> big_integer_literal(const Json& value);

// `value` with every big-integer marker turned back into a plain JSON number
// (a double), for passing values on as JSON text.
Json plain_json(Json value);

// Whether `text` is valid UTF-8 (and so can travel in JSON text).
bool valid_utf8(std::string_view text);

// The common JSON reader wording for a value seen where another was expected:
// "null", "boolean `true`", "integer `7`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_value(const Json& value);

}  // namespace tessary::shell
