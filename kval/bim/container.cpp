// Reading and writing the header of a BIM file and locating its sections.
#include "bim/container.h"

#include "bim/bim.h"
#include "bim/format.h"

#include <cstring>

namespace kval::bim {

namespace {

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string read_container(const uint8_t *data, size_t size, Container &out) {
    out = Container{};
    if (size < kHeaderSize) return "file too short for a BIM header";
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return "not a BIM file (bad magic)";
    uint16_t major = uint16_t(data[8] | data[9] << 8);
    uint16_t minor = uint16_t(data[10] | data[11] << 8);
    out.flags = le32(data + 12);
    // Version 1.1 is that of encrypted files only.
    bool known_minor = minor <= kFormatMinor || (minor == kFormatMinorWholeHeader && (out.flags & kFlagEncrypted));
    if (major != kFormatMajor || !known_minor)
        return "unsupported BIM format version " + std::to_string(major) + "." + std::to_string(minor);
    if (out.flags & ~(kFlagEncrypted | kFlagSigned)) return "unknown BIM flags";
    out.minor = minor;
    uint32_t payload = le32(data + 16);
    // Only a signed file that is not encrypted carries a signature section
    // of its own; an encrypted file's signature is inside its content.
    size_t trailer = out.flags == kFlagSigned ? kSignatureSection : 0;
    if (payload > kMaxPayload || size - kHeaderSize < trailer || payload != size - kHeaderSize - trailer ||
        (minor == kFormatMinorWholeHeader && payload < kTagSize))
        return "payload size does not match the file size";
    if (crc32(data + kHeaderSize, checked_size(minor, out.flags, payload)) != le32(data + 20))
        return "checksum mismatch (damaged file)";
    out.payload_size = payload;
    if (trailer) {
        out.signer_offset = kHeaderSize + payload;
        out.signature_offset = out.signer_offset + kSignerKeySize;
    }
    return "";
}

size_t checked_size(uint16_t minor, uint32_t flags, size_t payload_size) {
    if (minor == kFormatMinorWholeHeader && (flags & kFlagEncrypted) && payload_size >= kTagSize)
        return payload_size - kTagSize;
    return payload_size;
}

std::vector<uint8_t> make_header(uint32_t flags, const uint8_t *payload, size_t size, uint16_t minor) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    out.push_back(uint8_t(kFormatMajor));
    out.push_back(uint8_t(kFormatMajor >> 8));
    out.push_back(uint8_t(minor));
    out.push_back(uint8_t(minor >> 8));
    put32(out, flags);
    put32(out, static_cast<uint32_t>(size));
    put32(out, crc32(payload, checked_size(minor, flags, size)));
    return out;
}

}  // namespace kval::bim
