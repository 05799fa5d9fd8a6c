// The fixed keys of the BIM fuzzers, known to the fuzzers and to the seeds
// made with them (fuzz/corpus/kval_fuzz_bim*: signed.bim is signed by the
// signer; password.bim is encrypted for kPassword; signed-for-recipients.bim
// is signed by the signer and encrypted for alpha and beta). They are test
// keys, public by nature, never used for anything else.
//
// Each input is opened with keys chosen from its own bytes, so that a run
// is reproducible from the input alone: no key, the right or a wrong
// private key, rarely the password (its key derivation takes 2 passes over
// 64 MiB), with or without the signer among the trusted keys.
#pragma once

#include "security/image.h"
#include "security/keys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kval::fuzz {

inline constexpr char kPassword[] = "fuzz password";

struct FuzzKeys {
    security::SigningKey signer, alpha, beta, outsider;
    security::Secret password;
};

// Made once per process.
const FuzzKeys &fuzz_keys();

// What an input is opened with.
struct KeyChoice {
    const security::SigningKey *private_key = nullptr;
    bool password = false;
    bool trust_signer = false;
};
KeyChoice choose_keys(const uint8_t *data, size_t size);

// The choice as the security layer takes it.
security::LoadKeys load_keys(const KeyChoice &choice);

// The choice as files for KVALloadmodsec, in the runtime's temporary
// directory (written once, owner-only): null for a file not chosen.
struct KeyFiles {
    const char *password_file = nullptr;
    const char *private_key_file = nullptr;
    const char *public_keys_file = nullptr;
};
KeyFiles key_files(const KeyChoice &choice);

// Loads an image with KVALloadmodsec from a memory block, with the key
// files chosen for it; null when the runtime refuses it.
KVALmodel load_image_with_keys(const uint8_t *data, size_t size);

// A mutation of a signed or encrypted image that reaches inside it: the
// image is opened with the fuzz keys, its program mutated as the plain
// mutator does, then signed and encrypted again as it was (for alpha and
// beta when it had recipients or a password, which would cost a key
// derivation per mutation). 0 when the image is plain, cannot be opened
// or the result does not fit in max_size.
size_t mutate_protected(uint8_t *data, size_t size, size_t max_size, unsigned seed);

}  // namespace kval::fuzz
