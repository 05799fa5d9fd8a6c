// Key files and fingerprints (docs/security.md, "Key files").
//
//   secret key file:  vorda-secret-key-1 <64 hex digits: the Ed25519 seed>
//   public key line:  vorda-public-key-1 <64 hex digits> [name]
//
// A public key file and a list of public keys share one format: lines of
// public keys, blank lines and lines beginning with '#' ignored. The one
// Ed25519 key pair both signs and, converted to X25519, opens models
// encrypted for it.
#pragma once

#include "security/secret.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kval::security {

inline constexpr char kSecretKeyTag[] = "vorda-secret-key-1";
inline constexpr char kPublicKeyTag[] = "vorda-public-key-1";

struct PublicKey {
    std::array<uint8_t, 32> bytes{};
    std::string name;  // may be empty
};

// An Ed25519 secret key (64 bytes: seed and public key), wiped when dropped.
struct SigningKey {
    Secret secret;
    PublicKey public_key() const;
};

// Reads a file that holds a secret (a secret key or a password): it must
// be a regular file that neither group nor others may read, write or run,
// at most 4096 bytes. `what` names it in messages ("private key file"),
// which never quote its content.
bool read_private_file(const std::string &path, const char *what, Secret &out, std::string &why);

// A secret key from the content of a secret key file.
bool parse_signing_key(const uint8_t *text, size_t size, SigningKey &out, std::string &why);
// A password from the content of a password file: without one final line
// end; an empty password is refused.
bool parse_password(Secret &content, std::string &why);

// The public keys of a list (appended to `out`); false with the line at fault.
bool parse_public_keys(const std::string &text, std::vector<PublicKey> &out, std::string &why);

std::string format_public_key(const PublicKey &key);
// A new key pair; the secret key file's text in `secret_text`.
void generate_key_pair(SigningKey &key, Secret &secret_text);

// BLAKE2b-128 of the 32 key bytes in hexadecimal, in eight groups of four
// digits joined by ':' ("3f1a:09c2:...").
std::string fingerprint(const PublicKey &key);

}  // namespace kval::security
