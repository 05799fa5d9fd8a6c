// Fuzzes loading and running BIM files: every input is loaded through
// KVALloadmodsec from a memory block, with the fuzz keys chosen for it
// (fuzz/fuzz_keys.h: a signed or encrypted input is verified and opened
// when the keys fit), and, when the runtime accepts it, run
// with its output going to /dev/null, no input, relative file names in the
// runtime's temporary directory, and a watchdog that terminates runs still
// going after 100 ms. The mutator (fuzz/bim_mutator.h) keeps the checksum
// right, and mutates inside signed and encrypted files. Whatever the
// verifier lets through must run to a clean end.
#include "fuzz/bim_mutator.h"
#include "fuzz/bounded_run.h"
#include "fuzz/fuzz_keys.h"
#include "kval.h"

#include <cstdlib>

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned seed) {
    if (seed % 4 != 0)
        if (size_t n = kval::fuzz::mutate_protected(data, size, max_size, seed)) return n;
    return kval::fuzz::mutate_bim(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kval::fuzz::BoundedRunner &runner = kval::fuzz::fuzz_runner();
    KVALmodel m = kval::fuzz::load_image_with_keys(data, size);
    if (!m) return 0;
    int code = 0;
    if (!kval::fuzz::is_clean_end(runner.run(m, &code))) std::abort();
    if (KVALunloadmod(m) != KVAL_OK) std::abort();
    return 0;
}
