// Fuzzes the compiler front end and code generator with arbitrary source
// text. Every source that compiles must survive a BIM round trip. The
// source index for editors is made on every run too: it walks what parsing
// and checking left, however far they got, and must name only declarations
// it has, and a message exactly when the compile failed.
#include "bim/bim.h"
#include "compiler/compile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view src(reinterpret_cast<const char *>(data), size);
    kval::mc::Options opts;
    kval::mc::SourceIndex index;
    kval::mc::CompileResult r = kval::mc::compile_source(src, "fuzz.vd", opts, &index);
    if (index.diagnostics.size() != (r.code != 0 ? 1u : 0u)) std::abort();
    for (const kval::mc::IndexRef &ref : index.refs)
        if (ref.decl >= static_cast<int>(index.decls.size())) std::abort();
    if (kval::mc::source_index_json(index).empty()) std::abort();
    if (r.code != 0) {
        if (r.message.rfind("fuzz.vd:", 0) != 0) std::abort();  // every error has a position
        return 0;
    }
    std::vector<uint8_t> image = kval::bim::encode(r.program);
    kval::Program back;
    if (!kval::bim::decode(image.data(), image.size(), back).empty()) std::abort();
    if (kval::bim::encode(back) != image) std::abort();
    return 0;
}
