#include "transfer.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vordapy::binary {

size_t vector_sink(void *buffer, size_t size, size_t count, void *vector) noexcept {
    auto &sink = *static_cast<byte_vector *>(vector);
    const auto *first = static_cast<const uint8_t *>(buffer);
    size_t n = size * count;
    try {
        if (n == 1) {
            sink.bytes.push_back(*first);  // headers: the common case
        } else {
            sink.bytes.insert(sink.bytes.end(), first, first + n);
        }
    } catch (const std::bad_alloc &) {
        sink.out_of_memory = true;
        return 0;
    }
    return count;
}

size_t file_sink(void *buffer, size_t size, size_t count, void *file) noexcept {
    return std::fwrite(buffer, size, count, static_cast<std::FILE *>(file));
}

size_t file_source(void *buffer, size_t size, size_t count, void *file) noexcept {
    return std::fread(buffer, size, count, static_cast<std::FILE *>(file));
}

size_t memory_source(void *buffer, size_t size, size_t count, void *state) noexcept {
    auto &source = *static_cast<memory_source_state *>(state);
    if (size == 0) return 0;
    uint64_t wanted = uint64_t(size) * count;
    uint64_t remaining = source.position < source.size ? uint64_t(source.size - source.position) : 0;
    uint64_t n = wanted < remaining ? wanted : remaining;
    if (n) std::memcpy(buffer, source.data + source.position, size_t(n));
    source.position += int64_t(n);
    return size_t(n / size);
}

}  // namespace vordapy::binary
