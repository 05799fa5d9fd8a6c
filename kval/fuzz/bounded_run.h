// Loading BIM images from memory through the runtime's own load path, and
// runs with a time bound, for the fuzzers and the tests that feed the
// runtime damaged or hostile models.
#pragma once

#include "kval.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kval::fuzz {

// Writes the payload size and checksum of a BIM image into its header, so
// that whatever was changed in the payload reaches the field checks and
// the verifier. Images shorter than a header are left alone.
void seal(std::vector<uint8_t> &image);
void seal(uint8_t *image, size_t size);

// Loads an image with KVALloadmod from a memory block ("mem:&0x...");
// null when the runtime refuses it.
KVALmodel load_image(const std::vector<uint8_t> &image);

// The results a run may end with: done, a run-time error of a documented
// kind, or stopped.
bool is_clean_end(int result);

// Runs models on the calling thread; a watchdog thread terminates a run
// still going after `limit`, so that an endless loop ends with
// KVAL_RT_STOP instead of a hang.
class BoundedRunner {
public:
    explicit BoundedRunner(std::chrono::milliseconds limit);
    ~BoundedRunner();
    BoundedRunner(const BoundedRunner &) = delete;
    BoundedRunner &operator=(const BoundedRunner &) = delete;

    // KVALdbg_runmod with no parameters; its result.
    int run(KVALmodel model, int *exit_code);

private:
    void watch();

    const std::chrono::milliseconds limit_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Runs are numbered; `started_` is the one being watched once it is
    // greater than `ended_`. Later runs may begin and end before the
    // watchdog looks again, so it waits for `ended_` to reach its run.
    uint64_t started_ = 0, ended_ = 0;
    KVALmodel current_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool terminating_ = false;  // the watchdog is ending run `started_`
    bool quit_ = false;
    std::thread thread_;
};

// The runner of a fuzzer's process, made on first use: the runtime
// initialised, runs' output and every message (load failures too) going to
// /dev/null, no input, relative file names in the runtime's temporary
// directory, runs terminated after 100 ms.
BoundedRunner &fuzz_runner();

}  // namespace kval::fuzz
