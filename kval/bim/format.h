// Layout constants of BIM (binary model) files, in one place.
//
//   offset  size  field
//   0       8     magic: 89 'V' 'B' 'I' 'M' 0D 0A 1A
//   8       2     format major version (little endian)
//   10      2     format minor version: 0, or 1 for an encrypted file whose
//                 whole header is authenticated (below)
//   12      4     flags (bit 0 encrypted, bit 1 signed)
//   16      4     payload size in bytes
//   20      4     CRC-32 (zlib's) of the payload; of an encrypted file of
//                 version 1.1, of the payload without its last 16 bytes
//   24      ...   payload: the program's fields in the order of bim/codec.h
//
// A signed file (flags 0x02) follows the payload with a signature section:
//   32 bytes  the signer's Ed25519 public key
//   64 bytes  the Ed25519 signature of every byte before it (header,
//             payload and the signer's key), so that no byte can change
//             unnoticed
//
// An encrypted file (flags 0x01, plus 0x02 when the model inside is
// signed) holds an envelope as its payload:
//   4 bytes   number of key slots (1 to kMaxSlots)
//   slots     each a kind byte and its body: kSlotPassword (salt 16,
//             nonce 24, the content key sealed with the password's key 48)
//             or kSlotRecipient (the content key sealed for a public key, 80)
//   24 bytes  nonce of the content
//   ...       XChaCha20-Poly1305 of a complete plain or signed BIM image
//             (its 16-byte tag last), with the header and the envelope's
//             bytes before the content as additional data: the whole
//             24-byte header in version 1.1, which encrypted files are
//             written in; only its first 16 bytes in version 1.0, which
//             they were written in before and which still opens. The
//             checksum of 1.1 leaves the tag out, since the tag depends
//             on the header that holds the checksum.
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
// The minor version of encrypted files whose whole header is authenticated.
inline constexpr uint16_t kFormatMinorWholeHeader = 1;
inline constexpr uint32_t kFlagEncrypted = 0x01;
inline constexpr uint32_t kFlagSigned = 0x02;
inline constexpr size_t kHeaderSize = 24;

// The signature section of a signed file.
inline constexpr size_t kSignerKeySize = 32;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kSignatureSection = kSignerKeySize + kSignatureSize;

// The envelope of an encrypted file.
inline constexpr uint8_t kSlotPassword = 1;
inline constexpr uint8_t kSlotRecipient = 2;
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kContentKeySize = 32;
inline constexpr size_t kPasswordSlotBody = kSaltSize + kNonceSize + kContentKeySize + 16;
inline constexpr size_t kRecipientSlotBody = kContentKeySize + 48;
inline constexpr size_t kTagSize = 16;
inline constexpr uint32_t kMaxSlots = 256;
// Bytes of the header covered as additional data of the content in an
// encrypted file of version 1.0.
inline constexpr size_t kHeaderFixedPart = 16;

// Limits of what a reader accepts. Below them every text and table must
// also fit in the bytes that remain, so what a file asks for grows with
// its size; frames are bounded by their code (program/verify.cpp).
inline constexpr uint32_t kMaxText = 1u << 20;       // bytes in one text
inline constexpr uint32_t kMaxCount = 1u << 22;      // items in one table
inline constexpr uint32_t kMaxPayload = 1u << 28;    // bytes in the payload

// The combined version number reported by the runtime (KVAL_VERSION_BIM).
inline constexpr int kVersionNumber = kFormatMajor * 100 + kFormatMinor;

}  // namespace kval::bim
