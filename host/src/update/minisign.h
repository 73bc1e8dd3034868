// Release signatures: a minisign signature file (Ed25519, plain or over a
// BLAKE2b-512 digest, with a signed trusted comment) checked against the
// publisher's public key.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "update/update_release.h"

namespace tessary::update {

// `signature_text` and `public_key_text` are Base64 of the whole signature
// file and public key file. When the trusted comment carries a "version:"
// field it must name `announced`: a manifest cannot pass off one signed
// release as another version.
Status verify_release_signature(std::span<const std::uint8_t> data, std::string_view signature_text,
                                std::string_view public_key_text, const SemVer& announced);

}  // namespace tessary::update
