// The key files a compile or a load is given, read and parsed: paths as
// the runtime takes them (relative to the default working directory).
// Messages name the file, never its secret content.
#pragma once

#include "security/keys.h"

#include <string>
#include <vector>

namespace kval {

bool read_password_file(const std::string &path, security::Secret &password, std::string &why);
bool read_private_key_file(const std::string &path, security::SigningKey &key, std::string &why);
// Appends the file's keys to `out`.
bool read_public_keys_file(const std::string &path, std::vector<security::PublicKey> &out, std::string &why);

}  // namespace kval
