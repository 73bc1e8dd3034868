// Every request path is served (the application page at worst), and only
// HTML responses carry the policy.
#include <cstdlib>

#include "page/assets.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  auto served = shell::serve_asset(config::embedded_bundle(), path, [] { return 7u; });
  if (!served) std::abort();
  const bool html = served.value().path.ends_with(".html");
  if (html != served.value().content_security_policy.has_value()) std::abort();
  return 0;
}
