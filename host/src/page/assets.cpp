/*
 * Answers the web view's requests from the embedded bundle. serve_asset() resolves the request
 * path to a table entry and decompresses its Brotli bytes. It then picks the content type from the
 * resolved path and the body. For HTML only, it swaps the nonce placeholders for random numbers
 * and builds a content-security policy that allows exactly those nonces plus the bundle's script
 * hash and extra sources.
 */
#include "page/assets.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "system/log.h"

namespace tessary::shell {

namespace {

constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::assets";

// Linear scan; the first entry with an exactly equal path wins.
const config::AssetFile* find(const config::Bundle& bundle, std::string_view path) {
  for (const auto& asset : bundle.assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;

  // An empty list leaves the directive untouched; otherwise 'self' is put at the front if it is
  // missing and the extras follow in order.
  void add(const std::vector<std::string>& extra) {
    if (extra.empty()) return;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
      sources.insert(sources.begin(), "'self'");
    }
    sources.insert(sources.end(), extra.begin(), extra.end());
  }
};

// Replaces every occurrence of `token` with a fresh number; returns the nonce sources.
std::vector<std::string> fill_nonces(std::string& page, std::string_view token,
                                     const RandomNumber& random) {
  std::vector<std::string> sources;
  // After each replacement the search resumes past the inserted digits. Two occurrences of the
  // token therefore give two different numbers and two sources, for example 'nonce-17' and
  // 'nonce-42'.
  for (auto at = page.find(token); at != std::string::npos; at = page.find(token, at)) {
    const std::string nonce = std::to_string(random());
    page.replace(at, token.size(), nonce);
    at += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

}  // namespace

std::uint64_t secure_random_number() {
  std::uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  return value;
}

Result<const config::AssetFile*> resolve_asset(const config::Bundle& bundle,
                                               std::string_view request_path) {
  // Example: "/docs/" becomes "docs" and is tried as "docs", "docs.html", "docs/index.html", then
  // "index.html". Both "" and "/" go straight to "index.html".
  std::string_view path = request_path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string key = path.empty() ? std::string("index.html") : std::string(path);

  if (const auto* asset = find(bundle, key)) return asset;
  const std::string with_html = key + ".html";
  log::debug(kLogTarget, "asset `" + key + "` not found; fallback to " + with_html);
  if (const auto* asset = find(bundle, with_html)) return asset;
  const std::string with_index = key + "/index.html";
  log::debug(kLogTarget, "asset `" + with_html + "` not found; fallback to " + with_index);
  if (const auto* asset = find(bundle, with_index)) return asset;
  log::debug(kLogTarget, "asset `" + with_index + "` not found; fallback to index.html");
  if (const auto* asset = find(bundle, "index.html")) return asset;
  log::error(kLogTarget, "asset not found: " + key);
  return Error{"asset not found: " + key};
}

std::string content_type_for(std::string_view path, std::string_view body) {
  // The WOFF2 signature is checked before the extension, so a font is typed by its content
  // whatever its name.
  if (body.substr(0, 4) == "wOF2") return "application/font-woff";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  return "application/octet-stream";
}

std::string content_security_policy(const config::Bundle& bundle,
                                    const std::vector<std::string>& script_nonces,
                                    const std::vector<std::string>& style_nonces) {
  auto with = [](std::vector<std::string> base, const std::vector<std::string_view>& extra) {
    for (auto source : extra) base.emplace_back(source);
    return base;
  };
  // script-src and style-src must stay at indices 1 and 2, because the nonce and hash additions
  // below address them by position.
  std::vector<Directive> directives{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", with({"'self'", "asset:", "data:", "blob:"}, bundle.csp_img_sources)},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", with({"'self'", "ipc:", "http://ipc.localhost"}, bundle.csp_connect_sources)},
  };
  // The bridge script's hash comes first, so script-src reads "'self' 'sha256-…' 'nonce-…'…".
  std::vector<std::string> script_additions{std::string(bundle.script_hash_source)};
  script_additions.insert(script_additions.end(), script_nonces.begin(), script_nonces.end());
  directives[1].add(script_additions);
  directives[2].add(style_nonces);

  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) policy += " " + source;
  }
  return policy;
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return Error{"cannot create a Brotli decoder"};
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  // Output is taken in 64 KiB pieces. When the decoder reports that it needs more output, the loop
  // drains the buffer and calls it again with the input position it left off at.
  std::uint8_t buffer[1 << 16];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Any other result, including a stream that ends before the decoder finishes (needs more
    // input), is reported as corrupt.
    return Error{"corrupt embedded asset"};
  }
}

Result<AssetResponse> serve_asset(const config::Bundle& bundle, std::string_view request_path,
                                  const RandomNumber& random) {
  auto asset = resolve_asset(bundle, request_path);
  if (!asset) return Error{asset.error()};
  auto body = brotli_decompress(asset.value()->brotli);
  if (!body) return Error{body.error()};

  AssetResponse response;
  response.path = std::string(asset.value()->path);
  response.body = std::move(body).value();
  // The type comes from the resolved path, not the request path, so a fallback to index.html is
  // served as text/html.
  response.content_type = content_type_for(response.path, response.body);
  if (ends_with(response.path, ".html")) {
    // Script placeholders are filled before style placeholders; each call draws one random number
    // per occurrence.
    const auto script_nonces = fill_nonces(response.body, kScriptNoncePlaceholder, random);
    const auto style_nonces = fill_nonces(response.body, kStyleNoncePlaceholder, random);
    response.content_security_policy = content_security_policy(bundle, script_nonces, style_nonces);
  }
  return response;
}

}  // namespace tessary::shell
