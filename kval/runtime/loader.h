// Reading BIM images from files and memory blocks into loaded programs.
#pragma once

#include "program/program.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kval {

// A verified program and what its loading cost and found.
struct LoadedProgram {
    Program program;
    uint64_t size = 0;         // bytes of the BIM image it came from
    int security_status = 0;   // KVALgetmodprop 11 (security/image.h)
    std::string fingerprint;   // of the signing key; "" when not signed
};

// What a secured load is given (KVALloadmodsec): the load flags' demands
// and the files with the password and keys (paths as the runtime takes
// them; absent or empty: not given).
struct LoadSecurity {
    bool require_signature = false;   // unsigned or not verified: refuse
    bool require_encryption = false;  // not encrypted: refuse
    std::optional<std::string> password_file, private_key_file, public_keys_file;
};

// Reads the load flags text: words separated by blanks or commas,
// "require-signature" and "require-encryption". False for any other word.
bool parse_load_flags(const std::string &text, LoadSecurity &out);

// Reads and fully checks the BIM image behind a name (a file path, relative
// to the default working directory, or "mem:&0x..."), decrypting it and
// verifying its signature as it asks. Null on failure, with the reason in
// `why`.
std::shared_ptr<LoadedProgram> load_program(const std::string &name, std::string &why);
std::shared_ptr<LoadedProgram> load_program(const std::string &name, const LoadSecurity &sec, std::string &why);

}  // namespace kval
