// The mutations the BIM fuzzers make (LLVMFuzzerCustomMutator): changed
// bytes of the payload, or changed fields of the decoded program encoded
// again; either way with the header's size and checksum made to match, so
// that a mutation reaches the field checks, the verifier and the runtime
// instead of stopping at the checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kval::fuzz {

// Mutates the image in data[0, size) in place (at most max_size bytes);
// returns its new size.
size_t mutate_bim(uint8_t *data, size_t size, size_t max_size, unsigned seed);

}  // namespace kval::fuzz
