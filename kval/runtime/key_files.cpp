// Reading password, private key and public keys files.
#include "runtime/key_files.h"

#include "runtime/fileio.h"
#include "runtime/settings.h"

namespace kval {

namespace {
// In bytes, 1,048,576: a file of exactly this size is still read, a larger one fails with "file
// too large".
constexpr size_t kMaxKeysFile = 1u << 20;
}

bool read_password_file(const std::string &path, security::Secret &password, std::string &why) {
    const std::string p = settings::resolve_path(path);
    // The reader is given the path and a label, so its message goes back unchanged; only a parse
    // failure gets the path added below.
    if (!security::read_private_file(p, "password file", password, why)) return false;
    if (security::parse_password(password, why)) return true;
    why = "password file '" + p + "': " + why;
    return false;
}

bool read_private_key_file(const std::string &path, security::SigningKey &key, std::string &why) {
    const std::string p = settings::resolve_path(path);
    // The raw key text stays in a Secret local to this call; the caller gets only the parsed key.
    security::Secret text;
    if (!security::read_private_file(p, "private key file", text, why)) return false;
    if (security::parse_signing_key(text.data(), text.size(), key, why)) return true;
    why = "private key file '" + p + "': " + why;
    return false;
}

bool read_public_keys_file(const std::string &path, std::vector<security::PublicKey> &out, std::string &why) {
    const std::string p = settings::resolve_path(path);
    std::string text;
    // read_text_file gives a bare reason such as "not a regular file", so the path is added here.
    if (!read_text_file(p, kMaxKeysFile, text, why)) {
        why = "cannot read public keys file '" + p + "': " + why;
        return false;
    }
    if (security::parse_public_keys(text, out, why)) return true;
    why = "public keys file '" + p + "', " + why;
    return false;
}

}  // namespace kval
