// Encoding and decoding of BIM files (layout in bim/format.h).
#pragma once

#include "program/program.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kval::bim {

// The complete file image of a program.
std::vector<uint8_t> encode(const Program &program);

// Decodes and fully checks a file image (header, checksum, every field,
// program consistency). Returns "" on success, else what is wrong; `out`
// is then unspecified.
std::string decode(const uint8_t *data, size_t size, Program &out);

// Decodes and checks a payload without the file header (the same checks
// minus magic and checksum); used by decode and by the fuzzer.
std::string decode_payload(const uint8_t *data, size_t size, Program &out);

// Decodes a payload's fields with every length and count check but
// without the program checks: for tools that change programs and encode
// them again (the fuzzers' mutators). What it gives must never run.
std::string decode_fields(const uint8_t *data, size_t size, Program &out);

// CRC-32 (IEEE 802.3 polynomial) of a byte range.
uint32_t crc32(const uint8_t *data, size_t size);

}  // namespace kval::bim
