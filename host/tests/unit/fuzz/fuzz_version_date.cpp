// Semantic versions and RFC 3339 instants: a parsed version prints as text
// that parses to an equal version; a normalised instant normalises to itself.
#include <cstdlib>
#include <string_view>

#include "update/update_release.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\n');
  const std::string_view first = text.substr(0, split);
  const std::string_view second = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

  auto a = update::SemVer::parse(first);
  if (a) {
    auto again = update::SemVer::parse(a.value().to_string());
    if (!again || again.value() != a.value()) std::abort();
    if (auto b = update::SemVer::parse(second)) {
      const auto forward = update::compare(a.value(), b.value());
      const auto backward = update::compare(b.value(), a.value());
      if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) std::abort();
    }
  }
  if (auto instant = update::normalize_rfc3339(text)) {
    auto again = update::normalize_rfc3339(instant.value());
    if (!again || again.value() != instant.value()) std::abort();
  }
  return 0;
}
