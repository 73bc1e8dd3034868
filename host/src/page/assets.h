// Serving the embedded page files to the web view: path lookup with the
// application-page fallback, Brotli decompression, content type, and the
// content-security policy on HTML responses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/bundle.h"

namespace tessary::shell {

// Placeholders a page may carry; each occurrence gets a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TESSARY_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TESSARY_STYLE_NONCE__";

struct AssetResponse {
  std::string path;  // the table entry served
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML only
};

using RandomNumber = std::function<std::uint64_t()>;
std::uint64_t secure_random_number();

// The table entry a request path resolves to; "asset not found: " + path when
// not even the application page exists.
Result<const config::AssetFile*> resolve_asset(const config::Bundle& bundle,
                                               std::string_view request_path);

std::string content_type_for(std::string_view path, std::string_view body);

std::string content_security_policy(const config::Bundle& bundle,
                                    const std::vector<std::string>& script_nonces,
                                    const std::vector<std::string>& style_nonces);

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

Result<AssetResponse> serve_asset(const config::Bundle& bundle, std::string_view request_path,
                                  const RandomNumber& random = secure_random_number);

}  // namespace tessary::shell
