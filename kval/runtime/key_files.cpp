// Reading password, private key and public keys files.
#include "runtime/key_files.h"

#include "runtime/fileio.h"
#include "runtime/settings.h"

#include <atomic>

namespace kval {

namespace {

constexpr size_t kMaxKeysFile = 1u << 20;

std::atomic<PassphrasePrompt> g_prompt{nullptr};

// The passphrase of a protected key: from the key passphrase file setting,
// else from the prompt.
bool passphrase(security::Secret &out, std::string &why) {
    if (std::optional<std::string> file = settings::key_passphrase_file()) {
        if (!security::read_private_file(settings::resolve_path(*file), "the key passphrase file", out, why))
            return false;
        return security::parse_password(out, why);
    }
    if (PassphrasePrompt prompt = g_prompt.load(); prompt && prompt(out)) return true;
    why = "the secret key is protected by a passphrase: set the key passphrase file";
    return false;
}

}  // namespace

void set_passphrase_prompt(PassphrasePrompt prompt) { g_prompt.store(prompt); }

bool read_password_file(const std::string &path, security::Secret &password, std::string &why) {
    if (!security::read_private_file(settings::resolve_path(path), "password_file", password, why,
                                     "is not a readable password file"))
        return false;
    if (security::parse_password(password, why)) return true;
    why = "password_file: " + why;
    return false;
}

bool read_private_key_text(const uint8_t *text, size_t size, security::SigningKey &key, std::string &why,
                           const char *what) {
    bool ok;
    if (security::is_protected_key_text(text, size)) {
        security::Secret phrase;
        ok = passphrase(phrase, why) && security::open_protected_key(text, size, phrase, key, why);
    } else {
        ok = security::parse_signing_key(text, size, key, why);
    }
    if (!ok) why = std::string(what) + ": " + why;
    return ok;
}

bool read_private_key_file(const std::string &path, security::SigningKey &key, std::string &why,
                           const char *what, const char *unopened) {
    security::Secret text;
    if (!security::read_private_file(settings::resolve_path(path), what, text, why, unopened)) return false;
    return read_private_key_text(text.data(), text.size(), key, why, what);
}

bool read_public_keys_file(const std::string &path, std::vector<security::PublicKey> &out, std::string &why,
                           const char *what) {
    if (security::is_secret_key_text(reinterpret_cast<const uint8_t *>(path.data()), path.size())) {
        why = std::string(what) + " is a secret key, where the name of a public keys file is expected";
        return false;
    }
    std::string text;
    if (!read_text_file(settings::resolve_path(path), kMaxKeysFile, text, why)) {
        why = std::string(what) + " is not a readable file (" + why + ")";
        return false;
    }
    bool ok = security::parse_public_keys(text, out, why);
    // A secret key given in the wrong place leaves no copy behind.
    security::wipe(text);
    if (ok) return true;
    why = std::string(what) + ", " + why;
    return false;
}

}  // namespace kval
