// Minisign public keys and signature files as the manifest and the build
// carry them (Base64 text): any text is refused with a message or verified,
// never read out of bounds. Input: key text, signature text and the signed
// bytes, separated by newlines.
#include <span>
#include <string_view>

#include "update/minisign.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = text.find('\n');
  if (first == std::string_view::npos) return 0;
  const auto second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view key = text.substr(0, first);
  const std::string_view signature = text.substr(first + 1, second - first - 1);
  const auto signed_bytes = std::span<const std::uint8_t>(data + second + 1, size - second - 1);
  static const auto announced = update::SemVer::parse("1.2.0").value();
  (void)update::verify_release_signature(signed_bytes, signature, key, announced);
  return 0;
}
