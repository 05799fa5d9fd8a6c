// BIM writer: the header of bim/format.h followed by the payload that
// bim/codec.h describes.
#include "bim/bim.h"
#include "bim/codec.h"
#include "bim/container.h"
#include "bim/format.h"

#include <cstring>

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
    static const auto table = [] {
        struct T { uint32_t v[256]; } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table.v[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace kval::bim
