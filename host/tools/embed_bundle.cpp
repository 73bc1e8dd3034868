// Build-time generator: writes a C++ source defining
// tessary::config::embedded_bundle() from a page build (dist folder), a build
// profile and the bridge script. Each page file is stored Brotli-compressed.
//
//   tessary_embed --dist DIR --profile FILE [--bridge-script FILE] --output FILE
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "tessary_embed: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A C++ string literal holding exactly `text` (octal escapes for anything odd).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string hash_source(const std::string& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string profile_string(const nlohmann::json& profile, const char* key) {
  auto it = profile.find(key);
  if (it == profile.end() || !it->is_string()) fail(std::string("profile lacks the text ") + key);
  return it->get<std::string>();
}

std::vector<std::string> profile_sources(const nlohmann::json& profile, const char* kind) {
  std::vector<std::string> out;
  auto sources = profile.find("backendCspSources");
  if (sources == profile.end() || !sources->is_object()) return out;
  auto list = sources->find(kind);
  if (list == sources->end() || list->is_null()) return out;
  if (!list->is_array()) fail(std::string("backendCspSources.") + kind + " must be a list");
  for (const auto& item : *list) {
    if (!item.is_string()) fail(std::string("backendCspSources.") + kind + " must hold texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string source_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) out += literal(item) + ", ";
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!args.count("--dist") || !args.count("--profile") || !args.count("--output")) {
    fail("usage: tessary_embed --dist DIR --profile FILE [--bridge-script FILE] --output FILE");
  }
  if (sodium_init() < 0) fail("libsodium failed to initialise");

  const fs::path dist = args["--dist"];
  if (!fs::is_directory(dist)) {
    fail("page build " + dist.string() + " not found; build the page first (scripts/build)");
  }
  std::vector<std::string> files;
  std::map<std::string, int> by_extension;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    files.push_back(fs::relative(entry.path(), dist).generic_string());
    by_extension[entry.path().extension().string()]++;
  }
  std::sort(files.begin(), files.end());
  const std::map<std::string, int> expected{{".html", 1}, {".js", 1}, {".css", 1}, {".woff2", 2}};
  if (by_extension != expected) {
    std::string found;
    for (const auto& file : files) found += "\n  " + file;
    fail("page build " + dist.string() +
         " must hold exactly one .html, one .js, one .css and two .woff2 files; it holds:" +
         (found.empty() ? std::string(" nothing") : found));
  }

  nlohmann::json profile;
  try {
    profile = nlohmann::json::parse(read_file(args["--profile"]));
  } catch (const nlohmann::json::exception& e) {
    fail("profile " + args["--profile"] + " is not valid JSON: " + e.what());
  }

  std::string bridge_script;
  if (args.count("--bridge-script")) {
    bridge_script = read_file(args["--bridge-script"]);
  } else {
    std::cerr << "tessary_embed: no bridge script given; hashing an empty script\n";
  }

  // Everything the program carries goes into one blob in a section of its own,
  // so release checks can read it out of the finished binary without running it
  // (objcopy --dump-section .tessary_bundle=FILE): a JSON header line naming the
  // settings and where each page file lies, a NUL, then the compressed files.
  std::vector<std::string> packed;
  for (const auto& file : files) packed.push_back(brotli(read_file(dist / file)));
  nlohmann::json header{
      {"productName", profile_string(profile, "productName")},
      {"version", profile_string(profile, "version")},
      {"appIdentifier", profile_string(profile, "appIdentifier")},
      {"urlScheme", profile_string(profile, "urlScheme")},
      {"updateEndpoint", profile_string(profile, "updateEndpoint")},
      {"updatePublicKey", profile_string(profile, "updatePublicKey")},
      {"cspImgSources", profile_sources(profile, "img")},
      {"cspConnectSources", profile_sources(profile, "connect")},
      {"scriptHashSource", hash_source(bridge_script)},
      {"assets", nlohmann::json::array()},
  };
  // Offsets count from the blob's start; the header's own length depends on
  // them, so lay them out from a fixed-width guess and repeat until it holds.
  std::string header_text;
  for (size_t start = 0;;) {
    size_t offset = start;
    header["assets"] = nlohmann::json::array();
    for (size_t i = 0; i < files.size(); ++i) {
      header["assets"].push_back({{"path", files[i]}, {"offset", offset}, {"length", packed[i].size()}});
      offset += packed[i].size();
    }
    header_text = header.dump();
    if (header_text.size() + 1 == start) break;
    start = header_text.size() + 1;
  }
  std::string blob = header_text + '\0';
  for (const auto& bytes : packed) blob += bytes;

  std::ostringstream out;
  out << "// Generated by tessary_embed from " << dist.generic_string() << "; do not edit.\n"
      << "#include \"config/bundle.h\"\n\nnamespace {\n"
      << "[[gnu::used, gnu::section(\".tessary_bundle\")]] const std::uint8_t blob[] = {";
  for (size_t j = 0; j < blob.size(); ++j) {
    if (j % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(blob[j])) << ",";
  }
  out << "};\n}  // namespace\n\nnamespace tessary::config {\n\n"
      << "const Bundle& embedded_bundle() {\n  static const Bundle bundle{\n"
      << "      " << literal(profile_string(profile, "productName")) << ",\n"
      << "      " << literal(profile_string(profile, "version")) << ",\n"
      << "      " << literal(profile_string(profile, "appIdentifier")) << ",\n"
      << "      " << literal(profile_string(profile, "urlScheme")) << ",\n"
      << "      " << literal(profile_string(profile, "updateEndpoint")) << ",\n"
      << "      " << literal(profile_string(profile, "updatePublicKey")) << ",\n"
      << "      " << source_list(profile_sources(profile, "img")) << ",\n"
      << "      " << source_list(profile_sources(profile, "connect")) << ",\n"
      << "      " << literal(hash_source(bridge_script)) << ",\n      {\n";
  for (const auto& asset : header["assets"]) {
    out << "          {" << literal(asset["path"].get<std::string>()) << ", {blob + "
        << asset["offset"].get<size_t>() << ", " << asset["length"].get<size_t>() << "}},\n";
  }
  out << "      }};\n  return bundle;\n}\n\n}  // namespace tessary::config\n";

  const fs::path output = args["--output"];
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary);
    file << out.str();
    if (!file) fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, output);
  return 0;
}
