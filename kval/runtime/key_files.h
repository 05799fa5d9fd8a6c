// The key files a compile or a load is given, read and parsed: paths as
// the runtime takes them (relative to the default working directory).
// Messages name the argument that gave the file ("private_key_file"),
// never the name given (which might be a secret in the wrong place) nor
// the content.
#pragma once

#include "security/keys.h"

#include <string>
#include <vector>

namespace kval {

bool read_password_file(const std::string &path, security::Secret &password, std::string &why);

// A secret key file, plain or protected by a passphrase; `what` names the
// argument in messages, `unopened` what a file that cannot be opened is not.
bool read_private_key_file(const std::string &path, security::SigningKey &key, std::string &why,
                           const char *what = "private_key_file", const char *unopened = "is not a readable key file");
// A secret key given as its text (plain or protected).
bool read_private_key_text(const uint8_t *text, size_t size, security::SigningKey &key, std::string &why,
                           const char *what);

// Appends the file's keys to `out`.
bool read_public_keys_file(const std::string &path, std::vector<security::PublicKey> &out, std::string &why,
                           const char *what = "public_keys_file");

// Where the passphrase of a protected secret key comes from when the key
// passphrase file setting names none: a prompt that a program with a
// terminal installs (vordac); false when it cannot ask.
using PassphrasePrompt = bool (*)(security::Secret &passphrase);
void set_passphrase_prompt(PassphrasePrompt prompt);

}  // namespace kval
