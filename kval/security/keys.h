// Key files and fingerprints (docs/security.md, "Key files").
//
//   secret key file:  vorda-secret-key-1 <64 hex digits: the Ed25519 seed>
//   protected secret key file:
//     vorda-protected-key-1 argon2id <opslimit> <memlimit> <salt: 32 hex>
//                           <nonce: 48 hex> <sealed seed: 96 hex>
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
inline constexpr char kProtectedKeyTag[] = "vorda-protected-key-1";

// Cost of turning a passphrase into the key that seals a protected secret
// key: what keygen --protect writes, and the most a file may ask for (a
// file that asks for more is refused before any work is done).
inline constexpr unsigned long long kKeyOpsLimit = 3;
inline constexpr size_t kKeyMemLimit = size_t(64) << 20;
inline constexpr unsigned long long kMaxKeyOpsLimit = 16;
inline constexpr size_t kMaxKeyMemLimit = size_t(256) << 20;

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
// be a regular file (never a symbolic link, a pipe or a device, which are
// refused without waiting on them) that neither group nor others may read,
// write or run, at most 4096 bytes. `what` names the argument that gave the
// file in messages ("private_key_file"), which quote neither the name, which
// might itself be a secret given in the wrong place, nor the content.
// `unopened` says what a file that cannot be opened is not.
bool read_private_file(const std::string &path, const char *what, Secret &out, std::string &why,
                       const char *unopened = "is not a readable file");

// Whether a text that came in place of a key is a key text rather than a
// file name: it begins (after blanks) with the secret or protected key tag.
bool is_secret_key_text(const uint8_t *text, size_t size);
// Whether a text could hold key material, so that no message may quote it:
// a key line's tag ("vorda-", any case) or a run of 32 hex digits (half a
// key).
bool might_hold_key(const char *text);
// Whether a secret key text is passphrase-protected.
bool is_protected_key_text(const uint8_t *text, size_t size);

// A secret key from the content of a plain secret key file. Blanks and
// line ends around the line are allowed.
bool parse_signing_key(const uint8_t *text, size_t size, SigningKey &out, std::string &why);
// A secret key from the content of a protected secret key file, opened with
// the passphrase; false for a wrong passphrase, a damaged file or parameters
// above the limits.
bool open_protected_key(const uint8_t *text, size_t size, const Secret &passphrase, SigningKey &out,
                        std::string &why);
// The text of a protected secret key file for `key`, sealed with the
// passphrase at the given cost; false when the key cannot be derived (memory).
bool protect_signing_key(const SigningKey &key, const Secret &passphrase, unsigned long long ops, size_t mem,
                         Secret &text, std::string &why);
// A password from the content of a password file: without one final line
// end; an empty password is refused.
bool parse_password(Secret &content, std::string &why);

// The public keys of a list (appended to `out`); false with the line at
// fault. A secret key is refused as such, and so is a name that holds a
// control character; no part of the line is quoted.
bool parse_public_keys(const std::string &text, std::vector<PublicKey> &out, std::string &why);

// Whether a text is well-formed UTF-8.
bool utf8_text(const std::string &text);
// Whether a key name may be written into a public key line: UTF-8 text
// without control characters (C0, DEL, C1), so that it cannot end the line
// or move the cursor when printed (a stray byte 9B is a control as well).
bool valid_key_name(const std::string &name);
// A name fit to print: anything unprintable and the backslash escaped
// (\xNN), so that what is printed is what the file holds.
std::string printable_name(const std::string &name);

std::string format_public_key(const PublicKey &key);
// A new key pair; the secret key file's text in `secret_text`.
void generate_key_pair(SigningKey &key, Secret &secret_text);

// BLAKE2b-128 of the 32 key bytes in hexadecimal, in eight groups of four
// digits joined by ':' ("3f1a:09c2:...").
std::string fingerprint(const PublicKey &key);

}  // namespace kval::security
