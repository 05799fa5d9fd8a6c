// The outer structure of a BIM file (bim/format.h): the header, where the
// payload lies, and the signature section of a signed file. The contents
// of signatures and envelopes are the security layer's.
#pragma once

#include "bim/format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kval::bim {

struct Container {
    uint16_t minor = 0;        // format minor version
    uint32_t flags = 0;        // kFlagEncrypted | kFlagSigned
    size_t payload_size = 0;   // starts at kHeaderSize
    // Signed, not encrypted: the signer's key and the signature follow the
    // payload; everything before signature_offset is what was signed.
    size_t signer_offset = 0;
    size_t signature_offset = 0;
};

// Checks magic, version, flags, the sizes against the file size and the
// payload's checksum. "" on success, else what is wrong.
std::string read_container(const uint8_t *data, size_t size, Container &out);

// How many bytes from the payload's start the checksum covers: the whole
// payload, but for an encrypted file of version 1.1 without its final tag.
size_t checked_size(uint16_t minor, uint32_t flags, size_t payload_size);

// A header for a payload, with its size and checksum.
std::vector<uint8_t> make_header(uint32_t flags, const uint8_t *payload, size_t size,
                                 uint16_t minor = kFormatMinor);

}  // namespace kval::bim
