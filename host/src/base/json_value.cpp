/*
 * Reads JSON through nlohmann's SAX DOM parser with a subclass that limits nesting depth, keeps
 * the parser's error text, and stores each integer literal too large for 64 bits as a binary value
 * holding the literal's bytes under a private subtype. The other functions recognise those
 * markers, turn them back into doubles for passing JSON on, and describe values in the wording of
 * error messages.
 */
#include "base/json_value.h"

#include <charconv>
#include <cstdlib>
#include <cstdio>

namespace tessary::shell {

namespace {

// Binary values never come from JSON text, so a binary with this subtype in a parsed value can
// only be one of these markers.
constexpr std::uint64_t kBigIntegerSubtype = 0x69;  // never produced by JSON text

// nlohmann reports an integer literal that overflows 64 bits through number_float; a literal with
// no '.', 'e' or 'E' is such an integer. Example: "18446744073709551616" becomes a marker, while
// "1e3" stays a float.
bool integer_shaped(const std::string& literal) {
  return literal.find_first_of(".eE") == std::string::npos;
}

class Reader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit Reader(Json& result) : json_sax_dom_parser(result, false) {}

  // Deep nesting is refused while reading: every later walk over the value
  // (copies, dumps, comparisons) recurses once per level.
  bool start_object(std::size_t length) {
    return deeper() && json_sax_dom_parser::start_object(length);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t length) {
    return deeper() && json_sax_dom_parser::start_array(length);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    error_ = ex.what();
    return json_sax_dom_parser::parse_error(position, last_token, ex);
  }

  bool number_float(double value, const std::string& literal) {
    if (integer_shaped(literal)) {
      Json::binary_t marker(std::vector<std::uint8_t>(literal.begin(), literal.end()),
                            kBigIntegerSubtype);
      return binary(marker);
    }
    return json_sax_dom_parser::number_float(value, literal);
  }

 private:
  // The depth goes up on each opening bracket and down on each closing one; returning false once
  // past kMaxJsonDepth stops the parse there.
  bool deeper() {
    if (++depth_ > kMaxJsonDepth) too_deep_ = true;
    return !too_deep_;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

// Float as the common reader shows it: shortest round-trip digits without an
// exponent, and always with a fractional part ("5.0", "1000.0", "1.5").
std::string float_text(double value) {
  // Fixed notation of the largest double has 309 integer digits, which fits in this buffer.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Text in double quotes with the escapes of a debug rendering.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  Reader reader(root);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &reader, Json::input_format_t::json, true) &&
             !reader.is_errored();
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
  // Too deep is checked before `parsed`, since the parse has failed then too and the depth message
  // says more than the parser's.
  if (reader.too_deep()) {
    return Error{"JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  }
  if (!parsed) return Error{reader.error().empty() ? "invalid JSON" : reader.error()};
  return root;
}

std::optional<std::string> big_integer_literal(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kBigIntegerSubtype) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

Json plain_json(Json value) {
  // strtod gives the nearest double for the literal, so digits past its precision are lost here.
  if (auto literal = big_integer_literal(value)) return Json(std::strtod(literal->c_str(), nullptr));
  if (value.is_structured()) {
    // Arrays and objects are walked element by element so markers at any depth are converted.
    for (auto& item : value) item = plain_json(std::move(item));
  }
  return value;
}

bool valid_utf8(std::string_view text) {
  // With nlohmann's default strict handler, dump() throws type_error on invalid UTF-8, which is
  // what this test relies on.
  try {
    (void)Json(std::string(text)).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

std::string describe_value(const Json& value) {
  // Markers are checked before the switch, where a binary value would otherwise fall to "byte
  // array".
  if (auto literal = big_integer_literal(value)) return "integer `" + *literal + "`";
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "byte array";
  }
}

}  // namespace tessary::shell
