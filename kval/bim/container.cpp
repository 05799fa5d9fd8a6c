// Reading and writing the header of a BIM file and locating its sections.
#include "bim/container.h"

#include "bim/bim.h"
#include "bim/format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kval::bim {

namespace {

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot run into the sign
// bit of an int. The bytes 01 02 00 00 give 513 on any host.
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Whether the start of a file reads as a Vorda source: text without
// control characters that holds a word that sources begin with or carry.
bool looks_like_source(const uint8_t *data, size_t size) {
    const size_t probe = std::min<size_t>(size, 4096);
    for (size_t i = 0; i < probe; ++i) {
        uint8_t c = data[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    std::string_view text(reinterpret_cast<const char *>(data), probe);
    for (std::string_view word : {"model ", "public ", "init from", "init to", ":=", "uses "})
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string read_container(const uint8_t *data, size_t size, Container &out) {
    out = Container{};
    if ((size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) && looks_like_source(data, size))
        return "not a BIM file (it looks like Vorda source: compile it first)";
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
