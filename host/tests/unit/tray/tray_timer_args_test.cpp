/*
 * Checks how read_tray_timer_arg turns the parsed arguments of the set_tray_timer command into an
 * optional TrayTimer. An absent or null timer, or arguments that are not an object, give no timer.
 * A timer may be an object with startedAtMs, an optional pausedAtMs and pausedSeconds, with extra
 * fields ignored, or an array of exactly those three values. Every refusal carries one fixed
 * prefix followed by a message naming what was found and what was expected, and the last test
 * checks that shell::parse_json rejects malformed text.
 */
#include "tray/tray_timer_args.h"

#include <gtest/gtest.h>

namespace tessary::tray_timer {
namespace {

// Every refusal message starts with this text, which names the argument and the command.
const std::string kPrefix = "invalid args `timer` for command `set_tray_timer`: ";

// Parses the JSON text first and records a test failure if it is malformed, so the cases below
// only exercise read_tray_timer_arg.
Result<std::optional<TrayTimer>> read(std::string_view args_json) {
  auto args = shell::parse_json(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  return read_tray_timer_arg(args.value());
}

// TrayTimer's fields are, in order, the start in ms, the optional pause in ms and the paused
// seconds. The array form uses the same order, and the full int64 range is accepted.
TEST(SetTrayTimerArgs, AcceptedShapes) {
  const struct {
    const char* args;
    std::optional<TrayTimer> expected;
  } cases[] = {
      {R"({"timer": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1, 2, 3])", std::nullopt},  // arguments that are not an object: no timer
      {R"({"timer": {"startedAtMs": 1000, "pausedSeconds": 5}})", TrayTimer{1000, {}, 5}},
      {R"({"timer": {"startedAtMs": 1000, "pausedAtMs": null, "pausedSeconds": 5}})", TrayTimer{1000, {}, 5}},
      {R"({"timer": {"startedAtMs": -7, "pausedAtMs": 2000, "pausedSeconds": 0, "title": "x"}})", TrayTimer{-7, 2000, 0}},
      {R"({"timer": [1000, null, 5]})", TrayTimer{1000, {}, 5}},
      {R"({"timer": [1000, 3000, 5]})", TrayTimer{1000, 3000, 5}},
      {R"({"timer": {"startedAtMs": 9223372036854775807, "pausedSeconds": -9223372036854775808}})",
       TrayTimer{INT64_MAX, {}, INT64_MIN}},
  };
  for (const auto& c : cases) {
    auto timer = read(c.args);
    ASSERT_TRUE(timer.ok()) << c.args << ": " << timer.error();
    EXPECT_EQ(timer.value(), c.expected) << c.args;
  }
}

// Only JSON integers within int64 are accepted. Floats are refused even when whole and are echoed
// with a trailing .0 when integral, so 1e3 appears as 1000.0, while integers that are too large
// are echoed with their digits as written. Arrays need exactly three elements, and strings in
// messages are shown with JSON escapes.
TEST(SetTrayTimerArgs, RefusalTexts) {
  const struct {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({"timer": {}})", "missing field `startedAtMs`"},
      {R"({"timer": {"pausedAtMs": 1}})", "missing field `startedAtMs`"},
      {R"({"timer": {"startedAtMs": 1}})", "missing field `pausedSeconds`"},
      {R"({"timer": {"startedAtMs": "2025-03-07T10:00:00Z", "pausedSeconds": 0}})",
       "invalid type: string \"2025-03-07T10:00:00Z\", expected i64"},
      {R"({"timer": {"startedAtMs": true, "pausedSeconds": 0}})", "invalid type: boolean `true`, expected i64"},
      {R"({"timer": {"startedAtMs": null, "pausedSeconds": 0}})", "invalid type: null, expected i64"},
      {R"({"timer": {"startedAtMs": 1.5, "pausedSeconds": 0}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"timer": {"startedAtMs": 5.0, "pausedSeconds": 0}})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"timer": {"startedAtMs": 1e3, "pausedSeconds": 0}})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"timer": {"startedAtMs": 1, "pausedAtMs": "x", "pausedSeconds": 0}})", "invalid type: string \"x\", expected i64"},
      {R"({"timer": {"startedAtMs": [1], "pausedSeconds": 0}})", "invalid type: sequence, expected i64"},
      {R"({"timer": {"startedAtMs": 9223372036854775808, "pausedSeconds": 0}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"timer": {"startedAtMs": 18446744073709551615, "pausedSeconds": 0}})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"timer": {"startedAtMs": 123456789012345678901234567890, "pausedSeconds": 0}})",
       "invalid value: integer `123456789012345678901234567890`, expected i64"},
      {R"({"timer": {"startedAtMs": 1, "pausedSeconds": 1e30}})",
       "invalid type: floating point `1000000000000000019884624838656.0`, expected i64"},
      {R"({"timer": []})", "invalid length 0, expected struct TrayTimer with 3 elements"},
      {R"({"timer": [1, null]})", "invalid length 2, expected struct TrayTimer with 3 elements"},
      {R"({"timer": ["1"]})", "invalid type: string \"1\", expected i64"},
      {R"({"timer": [1, null, 2, 3]})", "invalid length 4, expected fewer elements in array"},
      {R"({"timer": [1, null, null]})", "invalid type: null, expected i64"},
      {R"({"timer": "1:05"})", "invalid type: string \"1:05\", expected struct TrayTimer"},
      {R"({"timer": 7})", "invalid type: integer `7`, expected struct TrayTimer"},
      {R"({"timer": -2.5})", "invalid type: floating point `-2.5`, expected struct TrayTimer"},
      {R"({"timer": false})", "invalid type: boolean `false`, expected struct TrayTimer"},
      {R"({"timer": "a\"b\\c\nd"})", "invalid type: string \"a\\\"b\\\\c\\nd\", expected struct TrayTimer"},
  };
  for (const auto& c : cases) {
    auto timer = read(c.args);
    ASSERT_FALSE(timer.ok()) << c.args;
    EXPECT_EQ(timer.error(), kPrefix + c.error) << c.args;
  }
}

TEST(JsonText, RejectsMalformedInput) {
  // Empty text, an unclosed object, a missing value, a trailing comma, a truncated literal and a
  // string holding a raw \xff byte are all refused.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "\"\xff\""}) {
    EXPECT_FALSE(shell::parse_json(text).ok()) << text;
  }
}

}  // namespace
}  // namespace tessary::tray_timer
