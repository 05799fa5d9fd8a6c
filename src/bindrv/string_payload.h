// The bytes of a string token where they lie in the input.
#pragma once

#include <cstddef>

namespace vordapy::binary {

// The payload of a string token: `length` bytes at `bytes`, a NUL among them
// ending the string, of which the first `readable` (at least `length`) may
// be read.
struct string_payload {
    const char *bytes;
    size_t length;
    size_t readable;
};

}  // namespace vordapy::binary
