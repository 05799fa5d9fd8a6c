#include "fuzz/bounded_run.h"

#include "bim/bim.h"
#include "bim/container.h"
#include "bim/format.h"
#include "runtime/memblk.h"

#include <cstdio>

namespace kval::fuzz {

namespace {

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void seal(uint8_t *image, size_t size) {
    if (size < bim::kHeaderSize) return;
    size_t payload = size - bim::kHeaderSize;
    put_le32(image + 16, uint32_t(payload));
    uint16_t minor = uint16_t(image[10] | image[11] << 8);
    uint32_t flags = uint32_t(image[12]) | uint32_t(image[13]) << 8 | uint32_t(image[14]) << 16 |
                     uint32_t(image[15]) << 24;
    put_le32(image + 20, bim::crc32(image + bim::kHeaderSize, bim::checked_size(minor, flags, payload)));
}

void seal(std::vector<uint8_t> &image) { seal(image.data(), image.size()); }

KVALmodel load_image(const std::vector<uint8_t> &image) {
    KVALmemblk record{};
    memblk::store(&record, image);
    char name[64];
    std::snprintf(name, sizeof name, "mem:&%#llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&record)));
    KVALmodel m = KVALloadmod(name, "*");
    KVALfreememblk(&record);  // a loaded model keeps its own program
    return m;
}

bool is_clean_end(int result) {
    switch (result) {
    case KVAL_RT_OK:
    case KVAL_RT_MATHERR:
    case KVAL_RT_ERROR:
    case KVAL_RT_IOERR:
    case KVAL_RT_NULLREF:
    case KVAL_RT_STOP: return true;
    default: return false;
    }
}

// The watchdog starts inside the constructor. It may use the other members at once because thread_
// is declared last and is therefore initialised after them.
BoundedRunner::BoundedRunner(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { watch(); }) {}

BoundedRunner::~BoundedRunner() {
    {
        // Setting the flag under the mutex keeps the watchdog from missing it between its test and
        // its wait.
        std::lock_guard lock(mu_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

int BoundedRunner::run(KVALmodel model, int *exit_code) {
    uint64_t number;
    {
        std::lock_guard lock(mu_);
        // The number, model and deadline change together under the lock, so the watchdog cannot
        // pair one run with the deadline of another.
        number = ++started_;
        current_ = model;
        deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    cv_.notify_all();
    int result = KVALdbg_runmod(model, exit_code, nullptr, nullptr, nullptr);
    // The model may be unloaded once we return: wait until the watchdog no
    // longer refers to it.
    std::unique_lock lock(mu_);
    // Once this is set the watchdog can no longer begin a termination for this run; one already
    // begun is waited for below.
    ended_ = number;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !terminating_; });
    return result;
}

void BoundedRunner::watch() {
    std::unique_lock lock(mu_);
    while (!quit_) {
        if (started_ == ended_) {
            cv_.wait(lock);
            continue;
        }
        const uint64_t number = started_;
        const KVALmodel watched = current_;
        // True means the run ended or the runner is closing; only a timeout goes on to terminate.
        if (cv_.wait_until(lock, deadline_, [&] { return quit_ || ended_ >= number; })) continue;
        terminating_ = true;
        // The mutex is released while asking, so that run() can record the end of the run, which
        // the loop below tests for.
        lock.unlock();
        // A request fails before the run has begun: ask again until it is
        // taken or the run has ended by itself.
        for (;;) {
            if (KVALtermrunmod(watched) == KVAL_OK) break;
            lock.lock();
            bool ended = ended_ >= number;
            lock.unlock();
            if (ended) break;
            std::this_thread::yield();
        }
        lock.lock();
        terminating_ = false;
        cv_.notify_all();
        // Without this wait the loop would find the same run still unfinished and past its
        // deadline, and would terminate it again.
        cv_.wait(lock, [&] { return quit_ || ended_ >= number; });
    }
}

BoundedRunner &fuzz_runner() {
    static BoundedRunner &runner = []() -> BoundedRunner & {
        KVALinit();
        if (const char *tmp = KVALgettmpdir()) KVALsetdefworkdir(tmp);
        KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT, "/dev/null");
        KVALsetdefstream(nullptr, KVAL_STREAM_ERROR, "/dev/null");
        KVALsetdefstream(nullptr, KVAL_STREAM_INPUT, "mem:fuzz-no-input");
        // Never destroyed: the watchdog thread lives as long as the process.
        return *new BoundedRunner(std::chrono::milliseconds(100));
    }();
    return runner;
}

}  // namespace kval::fuzz
