// BIM writer: the header of bim/format.h followed by the payload that
// bim/codec.h describes.
#include "bim/bim.h"
#include "bim/codec.h"
#include "bim/container.h"
#include "bim/format.h"

#include <cstring>
#include <zlib.h>

namespace kval::bim {

namespace {

class Writer {
public:
    std::vector<uint8_t> out;

    bool ok() const { return true; }
    void fail(const char *) {}
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put(bits, 8);
    }
    void text(std::string &s) {
        u32(static_cast<uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void count(uint32_t &n, uint32_t) { u32(n); }

    void put(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

}  // namespace

std::vector<uint8_t> encode(const Program &program) {
    Writer payload;
    // The walk is shared with the reader and takes the fields by reference;
    // it does not change them when writing.
    walk(payload, const_cast<Program &>(program));

    std::vector<uint8_t> file = make_header(0, payload.out.data(), payload.out.size());
    file.insert(file.end(), payload.out.begin(), payload.out.end());
    return file;
}

uint32_t crc32(const uint8_t *data, size_t size) {
    // zlib's CRC-32 (the same polynomial and conditioning) works on
    // several bytes a step; an empty range gives 0, as before.
    return uint32_t(::crc32_z(0, data, size));
}

}  // namespace kval::bim
