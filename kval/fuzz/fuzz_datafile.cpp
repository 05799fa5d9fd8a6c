// Fuzzes the reader of text data blocks: the input is the content of a
// memory block that a model with entities of every kind reads with
// "init from". Any input must end the run with OK or an I/O error.
#include "capi/store.h"
#include "compiler/compile.h"
#include "kval.h"
#include "runtime/memblk.h"

#include <cstdio>
#include <cstdlib>

namespace {

KVALmemblk g_record{};

kval::ModelInstance &model() {
    static std::shared_ptr<kval::ModelInstance> m = [] {
        KVALinit();
        KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT, "/dev/null");
        KVALsetdefstream(nullptr, KVAL_STREAM_ERROR, "/dev/null");
        char name[64];
        std::snprintf(name, sizeof name, "mem:&%#llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&g_record)));
        std::string src = std::string(
            "uses vdsystem;\n"
            "public i: integer; public r: real; public s: string; public b: boolean; public t: text;\n"
            "public names: set of string; public nums: set of real; public idx: range;\n"
            "public cost: sparse array(names, idx) of real; public dense: array(1..3) of integer;\n"
            "public ll: list of list of integer; public tags: array(names) of text;\n"
            "public arcs: set of (string, integer); public flow: array(arcs) of real;\n"
            "init from \"") + name + "\" i, r, s, b, t, names, nums, idx, cost, dense, ll, tags, arcs, flow end\n"
            "init to \"mem:fuzz-copy\" i, r, s, b, t, names, nums, idx, cost, dense, ll, tags, arcs, flow end\n";
        kval::mc::Options opts;
        kval::mc::CompileResult r = kval::mc::compile_source(src, "fuzz.vd", opts);
        if (r.code != 0) std::abort();
        auto prog = std::make_shared<kval::LoadedProgram>();
        prog->program = std::move(r.program);
        return kval::ModelStore::the().add(prog, "*");
    }();
    return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kval::ModelInstance &m = model();
    kval::memblk::store(&g_record, std::vector<uint8_t>(data, data + size));
    int code = 0;
    int result = KVALdbg_runmod(m.handle(), &code, nullptr, nullptr, nullptr);
    if (result != KVAL_RT_OK && result != KVAL_RT_IOERR) std::abort();
    return 0;
}
