// Transfer functions that bind a bindrv context to a byte sink or source.
// Each has the fread/fwrite contract: (buffer, size, count, user data) and the
// number of whole items moved as result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vordapy::binary {

// A growable byte vector. Exceptions must not cross the token library, so
// running out of memory is recorded here and reported by the caller.
struct byte_vector {
    std::vector<uint8_t> bytes;
    bool out_of_memory = false;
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
