// The arguments of the window and web view queries as the program reads
// them: the window's label and a point's coordinates. Any JSON gets a label
// or a position within an int, or a refusal; never a conversion out of range.
#include <cstdlib>

#include "base/json_value.h"
#include "bridge/operation_args.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = shell::parse_json({reinterpret_cast<const char*>(data), size});
  if (!args) return 0;
  shell::Invocation call;
  call.command = "window.monitor_from_point";
  call.caller.window_label = "main";
  call.args = std::move(args.value());
  const std::string label = shell::args::window_label(call);
  const shell::Json* named = shell::args::find(call, "label");
  if (label != (named != nullptr && named->is_string() ? named->get<std::string>() : "main")) std::abort();
  for (const char* key : {"x", "y"}) {
    auto pixel = shell::args::pixel(call, key);
    const shell::Json* value = shell::args::find(call, key);
    if (pixel && (value == nullptr || !value->is_number())) std::abort();
    // A whole number in range comes back as it was.
    if (pixel && value->is_number_integer() && value->get<std::int64_t>() != pixel.value()) std::abort();
  }
  return 0;
}
