// BIM reader: mirrors writer.cpp, checking every length and count against
// the bytes that remain before it allocates anything.
#include "bim/bim.h"
#include "bim/codec.h"
#include "bim/container.h"
#include "bim/format.h"

#include <cstring>

namespace kval::bim {

namespace {

// The reading archive for walk. The first error sticks: later reads give 0 and consume nothing, so
// walk can test ok() once per table item instead of after every field. The bytes are borrowed and
// must outlive the reader.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), left_(size) {}

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    size_t left() const { return left_; }
    void fail(const char *why) {
        if (error_.empty()) error_ = why;
    }

    void u8(uint8_t &v) { v = static_cast<uint8_t>(get(1)); }
    void u16(uint16_t &v) { v = static_cast<uint16_t>(get(2)); }
    void u32(uint32_t &v) { v = static_cast<uint32_t>(get(4)); }
    void i32(int32_t &v) { v = static_cast<int32_t>(static_cast<uint32_t>(get(4))); }
    void f64(double &v) {
        uint64_t bits = get(8);
        std::memcpy(&v, &bits, 8);
    }
    void text(std::string &s) {
        uint32_t n = 0;
        u32(n);
        if (!ok()) return;
        if (n > kMaxText || n > left_) return fail("text length out of range");
        if (std::memchr(p_, 0, n)) return fail("NUL byte inside a text");
        s.assign(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        left_ -= n;
    }
    // Runs before table() resizes its vector, so a small file cannot ask for a huge allocation:
    // 1000 routines of at least 26 bytes need 26000 bytes left. The 64-bit product cannot wrap.
    void count(uint32_t &n, uint32_t min_item_bytes) {
        u32(n);
        if (ok() && (n > kMaxCount || uint64_t(n) * min_item_bytes > left_))
            fail("table size out of range");
    }

private:
    uint64_t get(int bytes) {
        if (!ok()) return 0;
        if (left_ < size_t(bytes)) {
            fail("unexpected end of data");
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(p_[i]) << (8 * i);
        p_ += bytes;
        left_ -= size_t(bytes);
        return v;
    }

    const uint8_t *p_;
    size_t left_;
    std::string error_;
};

}  // namespace

// On failure the program keeps whatever was decoded before the error.
std::string decode_fields(const uint8_t *data, size_t size, Program &out) {
    out = Program{};
    Reader r(data, size);
    walk(r, out);
    if (!r.ok()) return r.error();
    // Leftover bytes are an error, so a payload has to be consumed exactly.
    if (r.left() != 0) return "trailing bytes after the program";
    return "";
}

// The program checks run only once every field has decoded.
std::string decode_payload(const uint8_t *data, size_t size, Program &out) {
    std::string e = decode_fields(data, size, out);
    return e.empty() ? verify_program(out) : e;
}

std::string decode(const uint8_t *data, size_t size, Program &out) {
    Container c;
    // The result is held back until the flags are tested, so a signed or encrypted file gets its
    // own message even if, say, its checksum is wrong.
    std::string why = read_container(data, size, c);
    // Signatures and envelopes are opened by the runtime's loader, which
    // then decodes the plain payload inside.
    if (c.flags != 0 && (c.flags & ~(kFlagEncrypted | kFlagSigned)) == 0) return "signed or encrypted model: it is opened by the runtime's loader";
    if (!why.empty()) return why;
    // No flag is set here, so the payload is everything after the header.
    return decode_payload(data + kHeaderSize, c.payload_size, out);
}

}  // namespace kval::bim
