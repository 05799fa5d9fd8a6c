// Layout constants of BIM (binary model) files, in one place.
//
//   offset  size  field
//   0       8     magic: 89 'V' 'B' 'I' 'M' 0D 0A 1A
//   8       2     format major version (little endian)
//   10      2     format minor version
//   12      4     flags (bit 0 encrypted, bit 1 signed; both reserved, 0)
//   16      4     payload size in bytes
//   20      4     CRC-32 of the payload
//   24      ...   payload: the program's fields in the order of bim/codec.h
//
// All integers are little endian; texts are a 32-bit length and that many
// bytes (no terminator, no NUL inside); counts are 32-bit. Every length
// and count is checked against the bytes that remain and the limits below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kval::bim {

inline constexpr uint8_t kMagic[8] = {0x89, 'V', 'B', 'I', 'M', 0x0D, 0x0A, 0x1A};
inline constexpr uint16_t kFormatMajor = 1;
inline constexpr uint16_t kFormatMinor = 0;
inline constexpr uint32_t kFlagEncrypted = 0x01;
inline constexpr uint32_t kFlagSigned = 0x02;
inline constexpr size_t kHeaderSize = 24;

// Limits of what a reader accepts. Below them every text and table must
// also fit in the bytes that remain, so what a file asks for grows with
// its size; frames are bounded by their code (program/verify.cpp).
inline constexpr uint32_t kMaxText = 1u << 20;       // bytes in one text
inline constexpr uint32_t kMaxCount = 1u << 22;      // items in one table
inline constexpr uint32_t kMaxPayload = 1u << 28;    // bytes in the payload

// The combined version number reported by the runtime (KVAL_VERSION_BIM).
inline constexpr int kVersionNumber = kFormatMajor * 100 + kFormatMinor;

}  // namespace kval::bim
