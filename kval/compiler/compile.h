// The compiler pipeline: source text to a verified Program.
#pragma once

#include "compiler/options.h"
#include "compiler/source_index.h"
#include "program/program.h"

#include <string>
#include <string_view>

namespace kval::mc {

struct CompileResult {
    int code = 0;             // KVAL_COMP_...
    std::string message;      // "file:line:column: error: ..." when code != 0
    Program program;
};

// Compiles source text; `file` names it in messages and in the program.
// With `index`, also fills it from the compiler's run (source_index.h):
// its message with the range of the token it names, and the declarations
// and uses as far as parsing and checking got.
CompileResult compile_source(std::string_view source, const std::string &file, const Options &opts,
                             SourceIndex *index = nullptr);

// The comment the compiler puts into every program.
std::string system_comment();

}  // namespace kval::mc
