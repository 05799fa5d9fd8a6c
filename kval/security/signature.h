// Ed25519 signatures of whole BIM images (bim/format.h).
#pragma once

#include "bim/container.h"
#include "security/keys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kval::security {

// The signed image of a plain image (flags 0): the header with the signed
// flag, the payload, the signer's public key and the signature of all that.
std::vector<uint8_t> sign_image(const std::vector<uint8_t> &plain, const SigningKey &key);

// Whether the signature of a signed image (located by read_container)
// matches its content; the signer's key in `signer`.
bool signature_matches(const uint8_t *image, const bim::Container &c, PublicKey &signer);

// The plain image inside a signed one (to sign it again with another key).
std::vector<uint8_t> strip_signature(const uint8_t *image, const bim::Container &c);

}  // namespace kval::security
