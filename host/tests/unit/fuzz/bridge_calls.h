// What the fuzzers that drive the command bridge share: the message of one
// call as the page sends it, and the one shape every reply must have.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <string_view>

#include "base/json_value.h"

namespace tessary::fuzzing {

inline std::string call_message(std::string_view command, std::string_view args) {
  return R"({"cmd":")" + std::string(command) + R"(","args":)" + std::string(args) + "}";
}

// The reply, which must be {"ok":...} or {"err":"..."} and nothing beside it.
inline shell::Json one_reply(const std::string& reply) {
  auto parsed = shell::parse_json(reply);
  if (!parsed || !parsed.value().is_object() || parsed.value().size() != 1) std::abort();
  return std::move(parsed.value());
}

}  // namespace tessary::fuzzing
