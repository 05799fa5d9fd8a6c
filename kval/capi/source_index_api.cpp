// C interface of the compiler for editors: the source index of a text
// compiled in memory, and the language's tables.
#include "compiler/compile.h"
#include "compiler/options.h"
#include "compiler/source_index.h"
#include "kval.h"
#include "runtime/boundary.h"

#include <string>

using namespace kval;

namespace {

// The same bound as for source files.
constexpr size_t kMaxIndexedSource = 64u << 20;

}  // namespace

extern "C" {

const char *KVALindexsource(const char *options, const char *source, size_t length) {
    return guard(static_cast<const char *>(nullptr), [&]() -> const char * {
        if (!source && length) {
            set_last_error("KVALindexsource: no source text");
            return nullptr;
        }
        if (length > kMaxIndexedSource) {
            set_last_error("KVALindexsource: a source of more than 64 MiB");
            return nullptr;
        }
        std::string_view text(source ? source : "", length);
        mc::SourceIndex index;
        mc::Options opts;
        std::string err = mc::parse_options(options, opts);
        if (!err.empty()) {
            index.diagnostics.push_back({mc::token_span(text, mc::kNoPos), "error", "vordac: " + err});
        } else {
            // Compiled as a file would be, in memory; no output is written.
            (void)mc::compile_source(text, opts.source_name.empty() ? "source.vd" : opts.source_name, opts, &index);
        }
        // The text stays valid until this thread's next call.
        static thread_local std::string json;
        json = mc::source_index_json(index);
        return json.c_str();
    });
}

const char *KVALgetlanguagetables(void) {
    return guard(static_cast<const char *>(nullptr), []() -> const char * {
        static const std::string tables = mc::language_tables_json();
        return tables.c_str();
    });
}

}  // extern "C"
