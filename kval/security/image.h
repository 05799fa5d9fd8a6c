// Signing and encrypting a compiled image, and opening a loaded one: the
// two ends of the security layer that the compiler and the loader use.
#pragma once

#include "kval.h"
#include "security/envelope.h"
#include "security/keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kval::security {

// The security status word of a loaded model (KVALgetmodprop 11).
inline constexpr int kStatusEncrypted = KVAL_SECSTAT_ENCRYPTED;
inline constexpr int kStatusSigned = KVAL_SECSTAT_SIGNED;
inline constexpr int kStatusVerified = KVAL_SECSTAT_VERIFIED;
inline constexpr int kStatusNotVerified = KVAL_SECSTAT_VERIFY_FAILED;

struct ProtectKeys {
    const SigningKey *signing_key = nullptr;  // sign
    EnvelopeKeys envelope;                    // encrypt when it has a password or recipients
};

// Signs, then encrypts, a plain image in place; the plain bytes are wiped
// once encrypted. False with the reason.
bool protect_image(std::vector<uint8_t> &image, const ProtectKeys &keys, std::string &why);

struct LoadKeys {
    OpenKeys open;                    // to decrypt
    std::vector<PublicKey> trusted;   // to verify: the keys given and the trusted keys setting
};

// What opening an image found: where the program's payload lies, the
// security status word and the signer.
struct OpenedImage {
    Secret decrypted;   // the image inside an encrypted file (wiped when dropped)
    const uint8_t *payload = nullptr;
    size_t payload_size = 0;
    int status = 0;
    std::optional<PublicKey> signer;  // with the trusted key's name when it is one
};

// Checks the container, decrypts and checks the signature. A signature
// that does not match the content fails; a signer that is not trusted
// sets kStatusNotVerified. False with the reason (never a secret).
bool open_image(const uint8_t *data, size_t size, const LoadKeys &keys, OpenedImage &out, std::string &why);

}  // namespace kval::security
