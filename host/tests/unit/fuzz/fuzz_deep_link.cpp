// URL normalisation is idempotent and keeps everything after the scheme.
#include <cstdlib>

#include "system/deep_link.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = facilities::normalise_url(text);
  if (!url) return 0;
  // A normalised URL has the input's length, and normalising it again leaves it unchanged.
  if (url->size() != text.size()) std::abort();
  if (facilities::normalise_url(*url) != url) std::abort();
  // The colon is found in the normalised text, and everything from it on must match the input byte
  // for byte.
  const auto colon = url->find(':');
  if (url->substr(colon) != text.substr(colon)) std::abort();
  return 0;
}
