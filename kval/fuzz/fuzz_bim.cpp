// Fuzzes the BIM reader: whole files (header and checksum checks) and the
// same bytes as a bare payload. The mutator (fuzz/bim_mutator.h) keeps the
// checksum right, so that changed payload bytes and changed program fields
// reach every field check and the verifier.
#include "bim/bim.h"
#include "fuzz/bim_mutator.h"

#include <cstdlib>

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned seed) {
    return kval::fuzz::mutate_bim(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kval::Program p;
    if (kval::bim::decode(data, size, p).empty() && !kval::verify_program(p).empty()) std::abort();
    if (size > 24 && kval::bim::decode_payload(data + 24, size - 24, p).empty()) {
        // A payload that decodes must encode back to the same bytes.
        std::vector<uint8_t> image = kval::bim::encode(p);
        if (image.size() != size || !std::equal(image.begin() + 24, image.end(), data + 24)) std::abort();
    }
    return 0;
}
