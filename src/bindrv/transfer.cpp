#include "bindrv/transfer.h"

#include <cstdio>
#include <cstring>

namespace vordapy::binary {

bool byte_vector::grow(size_t n) noexcept {
    size_t wanted = size_ + n;
    size_t capacity = capacity_ ? capacity_ : 256;
    while (capacity < wanted) capacity *= 2;
    auto *bigger = static_cast<uint8_t *>(std::realloc(data_, capacity));
    if (!bigger) {
        out_of_memory_ = true;
        return false;
    }
    data_ = bigger;
    capacity_ = capacity;
    return true;
}

size_t vector_sink(void *buffer, size_t size, size_t count, void *vector) noexcept {
    return static_cast<byte_vector *>(vector)->append(buffer, size * count) ? count : 0;
}

size_t file_sink(void *buffer, size_t size, size_t count, void *file) noexcept {
    return std::fwrite(buffer, size, count, static_cast<std::FILE *>(file));
}

size_t file_source(void *buffer, size_t size, size_t count, void *file) noexcept {
    return std::fread(buffer, size, count, static_cast<std::FILE *>(file));
}

size_t memory_source(void *buffer, size_t size, size_t count, void *state) noexcept {
    auto &source = *static_cast<memory_source_state *>(state);
    if (size == 1 && count == 1) {  // token headers: the common case, without a division
        if (source.position >= source.size) return 0;
        *static_cast<uint8_t *>(buffer) = source.data[source.position++];
        return 1;
    }
    if (size == 0) return 0;
    uint64_t wanted = uint64_t(size) * count;
    uint64_t remaining = source.position < source.size ? uint64_t(source.size - source.position) : 0;
    uint64_t n = wanted < remaining ? wanted : remaining;
    const uint8_t *from = source.data + source.position;
    if (n <= 8) {  // token payloads: too short to be worth a call to memcpy
        for (uint64_t i = 0; i < n; ++i) static_cast<uint8_t *>(buffer)[i] = from[i];
    } else {
        std::memcpy(buffer, from, size_t(n));
    }
    source.position += int64_t(n);
    if (n == wanted) return count;  // the usual case, without a division
    return size_t(n / size);
}

}  // namespace vordapy::binary
