// Fuzzes loading and running BIM files: every input is loaded through
// KVALloadmod from a memory block and, when the runtime accepts it, run
// with its output going to /dev/null, no input, relative file names in the
// runtime's temporary directory, and a watchdog that terminates runs still
// going after 100 ms. The mutator (fuzz/bim_mutator.h) keeps the checksum
// right. Whatever the verifier lets through must run to a clean end.
#include "fuzz/bim_mutator.h"
#include "fuzz/bounded_run.h"
#include "kval.h"

#include <cstdlib>

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned seed) {
    return kval::fuzz::mutate_bim(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kval::fuzz::BoundedRunner &runner = kval::fuzz::fuzz_runner();
    KVALmodel m = kval::fuzz::load_image(std::vector<uint8_t>(data, data + size));
    if (!m) return 0;
    int code = 0;
    if (!kval::fuzz::is_clean_end(runner.run(m, &code))) std::abort();
    if (KVALunloadmod(m) != KVAL_OK) std::abort();
    return 0;
}
