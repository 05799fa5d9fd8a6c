#include "compiler/compile.h"

#include "compiler/check.h"
#include "compiler/codegen.h"
#include "compiler/parser.h"
#include "runtime/version.h"

#include <ctime>
#include <memory>

namespace kval::mc {

namespace {

// Applies -D NAME=VALUE to the parameter defaults before code generation.
void apply_defines(Module &m, Program &p, const Options &opts) {
    for (const ParamValue &v : opts.defines) {
        Decl *param = nullptr;
        for (auto &d : m.decls)
            if (d->kind == DeclKind::Param && d->name == v.name) param = d.get();
        if (!param) throw CompileError(KVAL_COMP_SEMANTIC, kNoPos, "option -D: no parameter named '" + v.name + "'");
        int32_t base = p.types[param->sym->type].base();
        ParamConverted c;
        if (!convert_param(v, base, c))
            throw CompileError(KVAL_COMP_SEMANTIC, param->pos,
                               "option -D: value '" + v.text + "' does not fit parameter '" + v.name + "'");
        // Read before the default is replaced below, so errors and positions still point at the
        // declaration's own value.
        Pos at = param->value->pos;
        ExprKind kind = base == KVAL_BASE_INTEGER ? ExprKind::Int
                        : base == KVAL_BASE_REAL  ? ExprKind::Real
                        : base == KVAL_BASE_STRING ? ExprKind::Str
                                                   : ExprKind::Bool;
        auto lit = std::make_unique<Expr>(kind, at);
        lit->ival = c.i;
        lit->rval = c.r;
        lit->bval = c.i != 0;
        lit->text = c.s;
        // The checker has already run, so the new literal must carry its type itself.
        lit->type = param->sym->type;
        param->value = std::move(lit);
    }
}

}  // namespace

std::string system_comment() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[32];
    // The text takes 23 characters and a NUL, which fits the 32 bytes. Because of it, two
    // compilations of the same source differ in their comment.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return std::string(kCompilerVersionText) + ", compiled " + date;
}

CompileResult compile_source(std::string_view source, const std::string &path, const Options &opts,
                             SourceIndex *index) {
    // The name the model's messages give its source: the path, or -n NAME.
    const std::string &file = opts.source_name.empty() ? path : opts.source_name;
    CompileResult r;
    Module m;
    std::unique_ptr<Checker> checker;  // its symbols are what the index resolves uses with
    try {
        Parser parser(source);
        m = parser.parse_module();
        checker = std::make_unique<Checker>(m, r.program);
        checker->check();
        apply_defines(m, r.program, opts);
        CodeGen gen(m, r.program, !opts.strip);
        gen.generate();
        r.program.source = file;
        r.program.sys_comment = system_comment();
        std::string bad = verify_program(r.program);
        if (!bad.empty()) throw CompileError(KVAL_COMP_SEMANTIC, kNoPos, "internal: " + bad);
    } catch (const CompileError &e) {
        r.code = e.code();
        r.message = format_error(file, e.pos(), e.what());
        if (index) index->diagnostics.push_back({token_span(source, e.pos()), "error", e.what()});
    }
    if (index) index_module(m, source, checker.get(), r.program, *index);
    if (r.code != KVAL_COMP_OK) r.program = Program{};
    return r;
}

}  // namespace kval::mc
