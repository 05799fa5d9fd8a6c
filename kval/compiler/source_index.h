// The source index: what an editor needs to know of a source, taken from
// the compiler's own run over it (parse and check): its messages with
// their ranges, every declaration with its place, type and comment, and
// every use of a name with the declaration, builtin or attribute it means.
// Nothing is parsed a second time: the index walks the syntax tree the
// parser built and the symbols the checker resolved, as far as it got.
#pragma once

#include "compiler/ast.h"
#include "compiler/source_lines.h"

#include <string>
#include <string_view>
#include <vector>

namespace kval::mc {

class Checker;

struct IndexDiagnostic {
    SourceSpan span;
    const char *severity = "error";
    std::string message;
};

enum class DeclRole { Entity, Constant, Parameter, Routine, Argument, Local, Index };
const char *decl_role_name(DeclRole r);

struct IndexDecl {
    std::string name;
    DeclRole role = DeclRole::Entity;
    SourceSpan span;           // the name where it is declared
    // Where the name stops being known: a routine's 'end' for it and its
    // parameters; for a local the end of its block, for an index the end
    // of its statement (the place of what follows); {0, 0}: the source's end.
    Pos scope_end{0, 0};
    std::string type;          // as written, or as the checker inferred it
    std::vector<std::string> index_sets;  // arrays: one per index as written
    std::string element;       // decision, constraint, linear... for attributes; else ""
    bool is_public = false;
    std::string comment;       // the @doc annotation and the comments at the declaration
    std::string container;     // the routine a name belongs to ("" for the model)
};

struct IndexRef {
    SourceSpan span;
    int decl = -1;             // a declaration of the index, or -1
    std::string builtin;       // a builtin routine or predefined name
    std::string attribute;     // an attribute's name ...
    std::string attribute_of;  // ... of "decision", "constraint", "linear", "problem", "setting"
};

struct SourceIndex {
    std::vector<IndexDiagnostic> diagnostics;
    std::vector<IndexDecl> decls;
    std::vector<IndexRef> refs;
};

// Indexes the module; `checker` is the checker that ran over it (its
// symbols resolve the uses), or null when parsing failed.
void index_module(const Module &m, std::string_view source, const Checker *checker, const Program &program,
                  SourceIndex &out);

// JSON text: {"diagnostics": [...], "declarations": [...], "references": [...]}.
std::string source_index_json(const SourceIndex &index);

// JSON text of the language's tables (language_tables.h).
std::string language_tables_json();

}  // namespace kval::mc
