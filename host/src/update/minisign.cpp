/*
 * Checks a downloaded release against a minisign signature and public key with libsodium's
 * Ed25519. Both inputs arrive as Base64 of a whole text file, so each is decoded once to get the
 * file's lines, and the interesting lines are decoded again. parse_public_key yields the key id
 * and the 32-byte key, and parse_signature yields the algorithm tag, key id, data signature,
 * trusted comment and global signature. verify_release_signature runs them in a fixed order: parse
 * both, match key ids, verify the data, verify the global signature over signature plus trusted
 * comment, and only then compare the signed version with the announced one.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tessary::update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kAlgorithmBytes = 2;
// A decoded key line is 2 + 8 + 32 = 42 bytes and a decoded signature line is 2 + 8 + 64 = 74
// bytes: the algorithm tag, the key id, then the Ed25519 key or signature.
constexpr std::size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;         // 74
// The trusted prefix includes its trailing space, so the stored comment starts at the first
// character after it; the untrusted prefix is only ever matched as a line start.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";

// Every structural failure in either file shares this one message.
Error malformed() { return make_error("Invalid encoding in minisign data"); }

// The buffer of size / 4 * 3 + 3 bytes always covers the decoded length; for example, 56
// characters give 45 bytes for a 42-byte key. CR and LF are skipped. The decode must consume the
// whole input, so trailing non-Base64 text fails instead of being ignored.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits on LF and drops one trailing CR per line. A final newline adds no empty line, but blank
// lines in between are kept, so "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Views the bytes as characters without copying, so the lines taken from it stay valid only while
// the decoded vector lives.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct SignatureFile {
  std::array<std::uint8_t, kAlgorithmBytes> algorithm{};
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Only the first line that is neither blank nor the untrusted comment is tried. It must decode to
// exactly 42 bytes tagged "Ed"; any other line there fails rather than falling through to a later
// one.
Result<PublicKey> parse_public_key(std::string_view key_text) {
  auto file = base64_decode(key_text);
  if (!file) return malformed();
  // The key line is the first one that is not the untrusted comment.
  for (std::string_view line : lines_of(as_text(*file))) {
    if (line.empty() || line.starts_with(kUntrustedPrefix)) continue;
    auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != kPublicKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
      return malformed();
    }
    PublicKey key;
    std::copy_n(bytes->begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
    std::copy_n(bytes->begin() + kAlgorithmBytes + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
  }
  return malformed();
}

// The file must have exactly four lines: untrusted comment, 74-byte signature line, trusted
// comment, and 64-byte global signature. Trailing blank lines beyond the one lines_of drops are
// removed first.
Result<SignatureFile> parse_signature(std::string_view signature_text) {
  auto file = base64_decode(signature_text);
  if (!file) {
    return make_error("The signature " + std::string(signature_text) +
                      " could not be decoded, please check if it is a valid base64 string. The "
                      "signature must be the contents of the detached signature file produced when "
                      "the release was packaged, as a string.");
  }
  auto lines = lines_of(as_text(*file));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return malformed();
  }
  auto signature = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!signature || signature->size() != kSignatureBytes || !global ||
      global->size() != crypto_sign_BYTES) {
    return malformed();
  }
  SignatureFile parsed;
  auto at = signature->begin();
  std::copy_n(at, kAlgorithmBytes, parsed.algorithm.begin());
  std::copy_n(at + kAlgorithmBytes, kKeyIdBytes, parsed.key_id.begin());
  std::copy_n(at + kAlgorithmBytes + kKeyIdBytes, crypto_sign_BYTES, parsed.signature.begin());
  // The comment is stored without its prefix, because that text is exactly what the global
  // signature covers.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), crypto_sign_BYTES, parsed.global_signature.begin());
  return parsed;
}

// The "version:" field of the trusted comment, if any.
std::optional<std::string> signed_version(std::string_view comment) {
  std::size_t start = 0;
  while (start <= comment.size()) {
    const std::size_t end = comment.find('\t', start);
    std::string_view field = comment.substr(start, end == std::string_view::npos ? end : end - start);
    if (field.starts_with("version:")) {
      field.remove_prefix(8);
      while (!field.empty() && field.front() == 'v') field.remove_prefix(1);
      return std::string(field);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// Any failure returns at once, so the version is only compared once both signatures have passed.
Status verify_release_signature(std::span<const std::uint8_t> data, std::string_view signature_text,
                                std::string_view public_key_text, const SemVer& announced) {
  // sodium_init returns 1 when already initialised, so repeated calls pass this check; only a
  // negative result stops verification.
  if (sodium_init() < 0) return make_error("the signature library could not start");
  auto key = parse_public_key(public_key_text);
  if (!key) return make_error(key.error());
  auto signature = parse_signature(signature_text);
  if (!signature) return make_error(signature.error());
  const SignatureFile& sig = signature.value();
  // The key ids are compared before any cryptography, so a file signed with another key gets this
  // distinct message rather than a failed verification.
  if (sig.key_id != key.value().key_id) {
    return make_error("The signature was created with a different key than the one provided");
  }

  // The tag "ED" means the signature covers the 64-byte BLAKE2b digest of the data
  // (crypto_generichash_BYTES_MAX); "Ed" means it covers the data itself. Any other tag is
  // rejected.
  const bool prehashed = sig.algorithm[0] == 'E' && sig.algorithm[1] == 'D';
  const bool plain = sig.algorithm[0] == 'E' && sig.algorithm[1] == 'd';
  if (!prehashed && !plain) return make_error("Unexpected signature algorithm");
  const Error failed = make_error("The signature verification failed");
  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                           key.value().key.data());
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                           key.value().key.data());
  }
  if (verified != 0) return failed;

  // The global message is the 64 signature bytes followed by the trusted comment, which ties the
  // comment and its version field to this exact data signature.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                  global_message.size(), key.value().key.data()) != 0) {
    return failed;
  }

  // A trusted comment without a version field skips this check. A version that is present but
  // fails to parse is treated the same as a mismatch.
  if (auto version = signed_version(sig.trusted_comment)) {
    auto parsed = SemVer::parse(*version);
    if (!parsed || parsed.value() != announced) {
      return make_error("The update was signed for version " + *version +
                        " but the update endpoint announced version " + announced.to_string() +
                        ". The endpoint response may have been tampered with to force installing a "
                        "different release.");
    }
  }
  return {};
}

}  // namespace tessary::update
