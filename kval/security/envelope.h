// Encryption of BIM images (bim/format.h, the envelope): a random content
// key encrypts the image with XChaCha20-Poly1305; key slots hold that key
// sealed with a password's key (Argon2id) or for recipients' public keys
// (crypto_box_seal to the X25519 form of their Ed25519 keys), so that any
// one slot opens the model.
#pragma once

#include "bim/container.h"
#include "security/keys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kval::security {

// Cost of turning a password into a key: libsodium's "interactive" limits
// (2 passes over 64 MiB), fixed for the format.
extern const unsigned long long kPasswordOpsLimit;
extern const size_t kPasswordMemLimit;

struct EnvelopeKeys {
    const Secret *password = nullptr;  // null: no password slot
    std::vector<PublicKey> recipients;
};

// The encrypted file of an image (plain or signed). False with the reason
// (a recipient key that cannot serve for encryption, no memory for the
// password's key).
bool seal_image(const std::vector<uint8_t> &image, const EnvelopeKeys &keys, std::vector<uint8_t> &out,
                std::string &why);

struct OpenKeys {
    const Secret *password = nullptr;
    const SigningKey *private_key = nullptr;
};

// The image inside an encrypted file; false with the reason (never a secret).
bool open_envelope(const uint8_t *file, const bim::Container &c, const OpenKeys &keys, Secret &image,
                   std::string &why);

}  // namespace kval::security
