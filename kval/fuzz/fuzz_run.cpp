// Fuzzes the interpreter: every source that compiles is run, with its
// output going to /dev/null, no input, relative file names in the
// runtime's temporary directory, and a watchdog that terminates runs
// still going after 100 ms. A run may fail in any way but must end
// cleanly with one of the documented run results.
#include "capi/store.h"
#include "compiler/compile.h"
#include "kval.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = [] {
        KVALinit();
        // Files the inputs open go to the runtime's temporary directory.
        if (const char *tmp = KVALgettmpdir()) KVALsetdefworkdir(tmp);
        KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT, "/dev/null");
        KVALsetdefstream(nullptr, KVAL_STREAM_ERROR, "/dev/null");
        KVALsetdefstream(nullptr, KVAL_STREAM_INPUT, "mem:fuzz-no-input");
        return true;
    }();
    (void)started;
    std::string_view src(reinterpret_cast<const char *>(data), size);
    kval::mc::Options opts;
    kval::mc::CompileResult r = kval::mc::compile_source(src, "fuzz.vd", opts);
    if (r.code != 0) return 0;
    auto prog = std::make_shared<kval::LoadedProgram>();
    prog->program = std::move(r.program);
    std::shared_ptr<kval::ModelInstance> m = kval::ModelStore::the().add(prog, "*");
    if (!m) std::abort();

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
            lock.unlock();
            // The run may end between the wait and the request.
            while (KVALtermrunmod(m->handle()) != KVAL_OK && KVALisrunmod(m->handle())) std::this_thread::yield();
        }
    });
    int code = 0;
    int result = KVALdbg_runmod(m->handle(), &code, nullptr, nullptr, nullptr);
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    switch (result) {
    case KVAL_RT_OK:
    case KVAL_RT_MATHERR:
    case KVAL_RT_ERROR:
    case KVAL_RT_IOERR:
    case KVAL_RT_NULLREF:
    case KVAL_RT_STOP: break;
    default: std::abort();
    }
    if (KVALunloadmod(m->handle()) != KVAL_OK) std::abort();
    return 0;
}
