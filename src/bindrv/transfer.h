// Transfer functions that bind a bindrv context to a byte sink or source.
// Each has the fread/fwrite contract: (buffer, size, count, user data) and the
// number of whole items moved as result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vordapy::binary {

// A growable byte buffer. Exceptions must not cross the token library, so
// running out of memory is recorded here and reported by the caller.
class byte_vector {
public:
    byte_vector() = default;
    ~byte_vector() { std::free(data_); }
    byte_vector(const byte_vector &) = delete;
    byte_vector &operator=(const byte_vector &) = delete;

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool out_of_memory() const { return out_of_memory_; }
    std::vector<uint8_t> to_vector() const { return {data_, data_ + size_}; }

    // False (and out_of_memory() true) when the buffer cannot grow.
    bool append(const void *bytes, size_t n) noexcept {
        if (n > capacity_ - size_ && !grow(n)) return false;
        const auto *from = static_cast<const uint8_t *>(bytes);
        if (n <= 8) {  // headers and number payloads: too short for a memcpy call
            for (size_t i = 0; i < n; ++i) data_[size_ + i] = from[i];
        } else {
            std::memcpy(data_ + size_, from, n);
        }
        size_ += n;
        return true;
    }

private:
    bool grow(size_t n) noexcept;
    uint8_t *data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    bool out_of_memory_ = false;
};

// Appends to a byte_vector (the user data); 0 items only when out of memory.
size_t vector_sink(void *buffer, size_t size, size_t count, void *vector) noexcept;

// fwrite / fread on a FILE* (the user data).
size_t file_sink(void *buffer, size_t size, size_t count, void *file) noexcept;
size_t file_source(void *buffer, size_t size, size_t count, void *file) noexcept;

// Reading from a byte buffer through a cursor.
struct memory_source_state {
    const uint8_t *data;
    int64_t size;
    int64_t position;
};

// Copies what remains up to size*count bytes and moves the cursor by that
// much; a request the remaining bytes cannot fully satisfy reports 0 items.
size_t memory_source(void *buffer, size_t size, size_t count, void *state) noexcept;

}  // namespace vordapy::binary
