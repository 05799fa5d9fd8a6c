// Fuzzes the interpreter: every source that compiles is run, with its
// output going to /dev/null, no input, relative file names in the
// runtime's temporary directory, and a watchdog that terminates runs
// still going after 100 ms. A run may fail in any way but must end
// cleanly with one of the documented run results.
#include "capi/store.h"
#include "compiler/compile.h"
#include "fuzz/bounded_run.h"
#include "kval.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kval::fuzz::BoundedRunner &runner = kval::fuzz::fuzz_runner();
    std::string_view src(reinterpret_cast<const char *>(data), size);
    kval::mc::Options opts;
    kval::mc::CompileResult r = kval::mc::compile_source(src, "fuzz.vd", opts);
    if (r.code != 0) return 0;
    auto prog = std::make_shared<kval::LoadedProgram>();
    prog->program = std::move(r.program);
    std::shared_ptr<kval::ModelInstance> m = kval::ModelStore::the().add(prog, "*");
    if (!m) std::abort();
    int code = 0;
    if (!kval::fuzz::is_clean_end(runner.run(m->handle(), &code))) std::abort();
    if (KVALunloadmod(m->handle()) != KVAL_OK) std::abort();
    return 0;
}
