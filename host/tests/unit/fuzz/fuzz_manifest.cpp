// A release manifest from the update endpoint: read, checked and looked up
// without crashing, however deep or odd it is.
#include <string_view>

#include "base/json_value.h"
#include "update/update_release.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = shell::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  const shell::Json manifest = shell::plain_json(std::move(read.value()));
  auto release = update::parse_release(manifest);
  if (!release) return 0;
  (void)release.value().version.to_string();
  (void)update::archive_for(release.value(), update::UpdateTarget{"linux", "x86_64", "app"}, std::nullopt);
  (void)update::archive_for(release.value(), update::UpdateTarget{"linux", "x86_64", "app"}, "linux-x86_64");
  return 0;
}
