// The configuration compiled into the program: identity, facility settings,
// the backend sources of the content-security policy, the page files
// (Brotli-compressed) and the hash source of the bridge script. Generated at
// build time by tools/embed_bundle.cpp; read-only at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessary::config {

struct AssetFile {
  std::string_view path;  // relative, e.g. "index.html", "assets/index-C8Z3b64m.js"
  std::span<const std::uint8_t> brotli;
};

struct Bundle {
  std::string_view product_name;
  std::string_view version;
  std::string_view app_identifier;
  std::string_view url_scheme;
  std::string_view update_endpoint;
  std::string_view update_public_key;
  std::vector<std::string_view> csp_img_sources;
  std::vector<std::string_view> csp_connect_sources;
  // 'sha256-<44 Base64 characters>' of the injected bridge script.
  std::string_view script_hash_source;
  std::vector<AssetFile> assets;
};

// Defined by the generated source of the target that embeds a page build.
const Bundle& embedded_bundle();

}  // namespace tessary::config
