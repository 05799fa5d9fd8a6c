// Signing BIM images and checking their signatures.
#include "security/signature.h"

#include "bim/format.h"

#include <sodium.h>

#include <cstring>

namespace kval::security {

// Builds, checks and removes the signature of a BIM image. A signed image is a header, the
// payload, the signer's public key and a signature over all the bytes before it, so the signed
// flag must be in the header before signing. `plain` must hold at least a header, or the payload
// size wraps around.
std::vector<uint8_t> sign_image(const std::vector<uint8_t> &plain, const SigningKey &key) {
    const uint8_t *payload = plain.data() + bim::kHeaderSize;
    size_t payload_size = plain.size() - bim::kHeaderSize;
    std::vector<uint8_t> out = bim::make_header(bim::kFlagSigned, payload, payload_size);
    out.insert(out.end(), payload, payload + payload_size);
    PublicKey pk = key.public_key();
    out.insert(out.end(), pk.bytes.begin(), pk.bytes.end());
    uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, out.data(), out.size(), key.secret.data());
    out.insert(out.end(), sig, sig + sizeof sig);
    return out;
}

bool signature_matches(const uint8_t *image, const bim::Container &c, PublicKey &signer) {
    std::memcpy(signer.bytes.data(), image + c.signer_offset, signer.bytes.size());
    // The signer is filled in before this check, so it means something only when the result is
    // true.
    return crypto_sign_verify_detached(image + c.signature_offset, image, c.signature_offset,
                                       signer.bytes.data()) == 0;
}

std::vector<uint8_t> strip_signature(const uint8_t *image, const bim::Container &c) {
    const uint8_t *payload = image + bim::kHeaderSize;
    // The header is made anew with flags 0, and the key and signature after the payload are left
    // out.
    std::vector<uint8_t> out = bim::make_header(0, payload, c.payload_size);
    out.insert(out.end(), payload, payload + c.payload_size);
    return out;
}

}  // namespace kval::security
