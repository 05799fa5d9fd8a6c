#include "compiler/source_index.h"

#include "compiler/check.h"
#include "compiler/language_tables.h"
#include "compiler/source_lines.h"
#include "compiler/written_types.h"
#include "program/attributes.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace kval::mc {

const char *decl_role_name(DeclRole r) {
    switch (r) {
    case DeclRole::Entity: return "entity";
    case DeclRole::Constant: return "constant";
    case DeclRole::Parameter: return "parameter";
    case DeclRole::Routine: return "routine";
    case DeclRole::Argument: return "argument";
    case DeclRole::Local: return "local";
    case DeclRole::Index: return "index";
    }
    return "entity";
}

namespace {

SourceSpan name_span(Pos at, size_t length) {
    return {at, {at.line, at.col + static_cast<uint32_t>(length)}};
}

// Walks the module: declarations first (so that uses anywhere find them),
// then the uses in the order of the program.
class Indexer {
public:
    Indexer(std::string_view source, const Checker *checker, const Program &program, SourceIndex &out)
        : lines_(source), checker_(checker), program_(program), out_(out) {}

    void run(const Module &m) {
        // Bounds per entry were moved by the parser into the loop made
        // for them, right after their declaration.
        for (size_t i = 1; i < m.main.size(); ++i)
            if (m.main[i]->generated && m.main[i - 1]->kind == StmtKind::Decl) entry_bounds_[m.main[i - 1]->decl] = m.main[i].get();
        for (const auto &d : m.decls) declare_global(*d);
        for (const auto &r : m.routines) declare_routine(*r);
        // Uses: declarations' types and values, the main program, the routines.
        // Parameters stand outside the statements; entities at their place.
        for (const auto &d : m.decls)
            if (d->kind == DeclKind::Param) walk_decl(*d);
        walk_block(m.main, Pos{0, 0});
        for (const auto &r : m.routines) {
            routine_ = r.get();
            for (const ParamDecl &p : r->params) walk_type(*p.type);
            if (r->result) walk_type(*r->result);
            walk_block(r->body, r->end_pos);
        }
        routine_ = nullptr;
    }

private:
    int add_decl(IndexDecl d, Pos key) {
        int id = static_cast<int>(out_.decls.size());
        by_place_[{key.line, key.col, d.name}] = id;
        if (routine_) {
            d.container = routine_->name;
            d.scope_end = routine_->end_pos;
        }
        // A local lasts to the end of its block, an index of a loop or an
        // aggregate to the end of its statement (as far as the next
        // statement's place tells; at the end of the main program, the
        // end of the source).
        Pos until = d.role == DeclRole::Local ? block_end_ : d.role == DeclRole::Index ? statement_end_ : Pos{0, 0};
        if (until.line) d.scope_end = until;
        if (d.role == DeclRole::Entity || d.role == DeclRole::Constant || d.role == DeclRole::Parameter ||
            d.role == DeclRole::Routine)
            globals_.emplace(d.name, id);
        else
            named_[d.name].push_back(id);
        out_.decls.push_back(std::move(d));
        return id;
    }
    // The same declaration also under another place: the checker's symbol
    // for it may carry the place of its construct (a tuple binding's '(').
    void alias(int id, Pos key) { by_place_.emplace(std::make_tuple(key.line, key.col, out_.decls[id].name), id); }

    void fill_from_symbol(IndexDecl &d, const Symbol *sym) {
        if (!sym || sym->type == kNoIndex || sym->type >= program_.types.size()) return;
        if (d.type.empty() && checker_) d.type = checker_->type_text(sym->type);
        if (d.element.empty()) {
            const TypeDesc &t = program_.types[sym->type];
            int32_t base = t.structure() == KVAL_STRUCT_ARRAY && t.elem < program_.types.size()
                               ? program_.types[t.elem].base()
                               : t.base();
            if (t.structure() == KVAL_STRUCT_ARRAY || t.structure() == KVAL_STRUCT_SCALAR) d.element = attribute_owner(base);
        }
    }

    std::string with_doc(const std::vector<AnnotationSrc> &annotations, uint32_t line) {
        std::string comment = declaration_comment(lines_, line);
        for (const AnnotationSrc &a : annotations)
            if (a.name == "doc") comment = comment.empty() ? a.value : a.value + "\n" + comment;
        return comment;
    }

    void declare_global(const Decl &d) {
        IndexDecl x;
        x.name = d.name;
        x.role = d.kind == DeclKind::Param ? DeclRole::Parameter
                 : d.kind == DeclKind::Const ? DeclRole::Constant
                                             : DeclRole::Entity;
        x.span = name_span(d.pos, d.name.size());
        x.is_public = d.is_public;
        x.comment = with_doc(d.annotations, d.pos.line);
        if (d.type) {
            x.type = type_expr_text(*d.type);
            auto loop = entry_bounds_.find(&d);
            if (loop != entry_bounds_.end() && !loop->second->blocks.empty()) {
                const Block &sets = loop->second->blocks[0];
                std::string lo = sets.size() > 0 ? simple_expr_text(sets[0]->value.get()) : "";
                std::string hi = sets.size() > 1 ? simple_expr_text(sets[1]->value.get()) : "";
                x.type += " bounds(" + lo + ", " + hi + ")";
            }
            x.element = written_element(d.type.get());
            if (d.type->form == TypeForm::Array)
                for (const ArrayIndex &ix : d.type->indices) x.index_sets.push_back(index_text(ix));
        }
        fill_from_symbol(x, d.sym);
        add_decl(std::move(x), d.pos);
        if (d.type && d.type->form == TypeForm::Array) declare_array_indices(*d.type);
    }

    // array(p in PLANTS, (i, j) in ARCS): names of indices, for bounds per
    // entry. The loop that sets those bounds binds them at the index's set.
    void declare_array_indices(const TypeExpr &t) {
        for (const ArrayIndex &ix : t.indices) {
            std::vector<std::string> names = ix.tuple;
            if (!ix.var.empty()) names.push_back(ix.var);
            for (size_t i = 0; i < names.size() && i < ix.name_pos.size(); ++i) {
                IndexDecl x;
                x.name = names[i];
                x.role = DeclRole::Index;
                x.span = name_span(ix.name_pos[i], names[i].size());
                x.type = "index of " + index_text(ix);
                // Known only in the declaration, for its bounds.
                x.scope_end = {ix.name_pos[i].line,
                               static_cast<uint32_t>(lines_.line(ix.name_pos[i].line).size() + 1)};
                alias(add_decl(std::move(x), ix.name_pos[i]), ix.pos);
            }
        }
    }

    void declare_routine(const RoutineDecl &r) {
        IndexDecl x;
        x.name = r.name;
        x.role = DeclRole::Routine;
        x.span = name_span(r.pos, r.name.size());
        x.scope_end = r.end_pos;
        x.is_public = r.is_public;
        x.comment = with_doc(r.annotations, r.pos.line);
        std::string sig = std::string(r.is_func ? "func " : "proc ") + r.name + "(";
        for (size_t i = 0; i < r.params.size(); ++i)
            sig += (i ? ", " : "") + r.params[i].name + ": " + type_expr_text(*r.params[i].type);
        sig += ")";
        if (r.is_func && r.result) {
            sig += ": " + type_expr_text(*r.result);
            x.element = written_element(r.result.get());
        }
        x.type = sig;
        add_decl(std::move(x), r.pos);
        routine_ = &r;
        for (const ParamDecl &p : r.params) {
            IndexDecl a;
            a.name = p.name;
            a.role = DeclRole::Argument;
            a.span = name_span(p.pos, p.name.size());
            a.type = type_expr_text(*p.type);
            a.element = written_element(p.type.get());
            add_decl(std::move(a), p.pos);
        }
        routine_ = nullptr;
    }

    void declare_indices(const std::vector<AggIndex> &over) {
        for (const AggIndex &ix : over) {
            walk(ix.domain.get());
            if (!ix.var.empty() && ix.var[0] != '#') {
                IndexDecl x;
                x.name = ix.var;
                x.role = DeclRole::Index;
                x.span = name_span(ix.pos, ix.var.size());
                fill_from_symbol(x, ix.sym);
                add_decl(std::move(x), ix.pos);
            }
            for (size_t i = 0; i < ix.tuple.size(); ++i) {
                Pos at = i < ix.tuple_pos.size() ? ix.tuple_pos[i] : ix.pos;
                IndexDecl x;
                x.name = ix.tuple[i];
                x.role = DeclRole::Index;
                x.span = name_span(at, ix.tuple[i].size());
                if (i < ix.tuple_syms.size()) fill_from_symbol(x, ix.tuple_syms[i]);
                alias(add_decl(std::move(x), at), ix.pos);
            }
            walk(ix.cond.get());
        }
    }

    void walk_type(const TypeExpr &t) {
        for (const ArrayIndex &ix : t.indices) {
            if (!ix.set_name.empty()) use_name(ix.set_name, ix.pos, nullptr);
            walk(ix.lo.get());
            walk(ix.hi.get());
        }
        // The bounds of a variable whose bounds are per entry are walked
        // in the loop made for them.
        walk(t.var_lo.get());
        walk(t.var_hi.get());
        if (t.elem) walk_type(*t.elem);
        for (const TypeExprPtr &m : t.members) walk_type(*m);
    }

    void walk_decl(const Decl &d) {
        if (d.type) walk_type(*d.type);
        walk(d.value.get());
        walk(d.fill.get());
    }

    // `end`: where the block ends, the place of what follows it ({0, 0}:
    // the end of the source).
    void walk_block(const Block &b, Pos end) {
        Pos outer_block = block_end_, outer_statement = statement_end_;
        block_end_ = end;
        for (size_t i = 0; i < b.size(); ++i) {
            statement_end_ = i + 1 < b.size() ? b[i + 1]->pos : end;
            walk_stmt(*b[i]);
        }
        block_end_ = outer_block;
        statement_end_ = outer_statement;
    }

    void walk_stmt(const Stmt &s) {
        if (s.generated) {
            // Only the bounds it assigns are the source's own.
            for (const Block &b : s.blocks)
                for (const StmtPtr &a : b) walk(a->value.get());
            return;
        }
        switch (s.kind) {
        case StmtKind::Local: {
            IndexDecl x;
            x.name = s.var;
            x.role = DeclRole::Local;
            x.span = name_span(s.pos, s.var.size());
            if (s.local_type) {
                x.type = type_expr_text(*s.local_type);
                x.element = written_element(s.local_type.get());
                walk_type(*s.local_type);
            }
            fill_from_symbol(x, s.sym);
            walk(s.value.get());
            add_decl(std::move(x), s.pos);
            return;
        }
        case StmtKind::For: declare_indices(s.over); break;
        case StmtKind::Decl:
            if (s.decl) walk_decl(*s.decl);
            return;
        case StmtKind::Init:
            walk(s.value.get());
            for (const Label &l : s.labels) {
                use_name(l.name, l.pos, l.sym);
                if (!l.attr.empty()) {
                    // `ship.sol`: the attribute follows the name and the '.'.
                    Pos at = after_dot(Pos{l.pos.line, l.pos.col + static_cast<uint32_t>(l.name.size())});
                    add_attribute(l.attr, at, l.problem_fact ? "problem" : owner_of_name(l.name, l.sym));
                }
            }
            return;
        default: break;
        }
        walk(s.target.get());
        walk(s.value.get());
        for (const ExprPtr &c : s.conds) walk(c.get());
        for (const Block &b : s.blocks) walk_block(b, statement_end_);
    }

    // The place of the name after a '.' at or after `dot`.
    Pos after_dot(Pos dot) const {
        std::string_view line = lines_.line(dot.line);
        size_t i = dot.col - 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < line.size() && line[i] == '.') ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        return {dot.line, static_cast<uint32_t>(i + 1)};
    }

    std::string owner_of_name(const std::string &name, const Symbol *sym) {
        int id = resolve(name, sym);
        return id >= 0 ? out_.decls[id].element : "";
    }

    void add_attribute(const std::string &name, Pos at, std::string of) {
        if (of == "problem" && find_solver_setting(name) && !find_problem_attr(name)) of = "setting";
        if (of.empty()) {
            // Not resolved (the check stopped before): by the name alone.
            if (find_entity_attr(KVAL_BASE_DECISION, name) >= 0) of = "decision";
            else if (find_entity_attr(KVAL_BASE_CONSTRAINT, name) >= 0) of = "constraint";
        }
        IndexRef r;
        r.span = name_span(at, name.size());
        r.attribute = name;
        r.attribute_of = of;
        out_.refs.push_back(std::move(r));
    }

    // The declaration a use means: the checker's symbol for it; where the
    // check stopped before the use (an error above it), the innermost name
    // of that spelling known at `at` (a local, an index, a routine's
    // parameter), else the model's own.
    int resolve(const std::string &name, const Symbol *sym, Pos at = {0, 0}) const {
        if (sym) {
            auto f = by_place_.find({sym->pos.line, sym->pos.col, sym->name});
            return f != by_place_.end() ? f->second : -1;
        }
        auto named = named_.find(name);
        if (at.line && named != named_.end()) {
            static const std::string kModel;  // the container of the model's own names
            const std::string &container = routine_ ? routine_->name : kModel;
            // The latest first; the innermost name in scope is among the
            // last few of its spelling, so the search stays short.
            const std::vector<int> &ids = named->second;
            for (size_t k = ids.size(), tried = 0; k-- > 0 && tried < kNamedSearch; ++tried) {
                const IndexDecl &d = out_.decls[ids[k]];
                if (d.container != container) continue;
                bool begun = std::tie(d.span.start.line, d.span.start.col) < std::tie(at.line, at.col);
                bool open = d.scope_end.line == 0 ||
                            std::tie(at.line, at.col) < std::tie(d.scope_end.line, d.scope_end.col);
                if (begun && open) return ids[k];
            }
        }
        auto g = globals_.find(name);
        return g != globals_.end() ? g->second : -1;
    }

    void use_name(const std::string &name, Pos at, const Symbol *sym) {
        if (name.empty() || at.line == 0) return;
        IndexRef r;
        r.span = name_span(at, name.size());
        r.decl = resolve(name, sym, at);
        if (r.decl < 0) {
            bool known = find_builtin(name) != Bi::None;
            for (const PredefinedName &p : kPredefinedNames) known = known || name == p.name;
            if (!known) return;
            r.builtin = name;
        }
        out_.refs.push_back(std::move(r));
    }

    void walk(const Expr *e) {
        if (!e) return;
        // Left-associative chains are long and deep: walk them in a loop.
        std::vector<Expr *> chain = binary_chain(const_cast<Expr &>(*e));
        if (!chain.empty()) {
            walk(chain.front()->args[0].get());
            for (Expr *link : chain) walk(link->args[1].get());
            return;
        }
        switch (e->kind) {
        case ExprKind::Name:
        case ExprKind::Call:
        case ExprKind::Slice:
            use_name(e->text, e->pos, e->sym);
            break;
        case ExprKind::Real:
            if (!e->text.empty()) use_name(e->text, e->pos, nullptr);  // `infinity`
            break;
        case ExprKind::Aggregate:
            use_name(e->text, e->pos, nullptr);
            declare_indices(e->over);
            break;
        case ExprKind::Attr: {
            const Expr &base = *e->args[0];
            std::string of;
            if (e->bval || (base.kind == ExprKind::Name && base.text == kProblemName && !base.sym &&
                            resolve(kProblemName, nullptr) < 0)) {
                of = "problem";
            } else if (base.type != kNoIndex && base.type < program_.types.size()) {
                of = attribute_owner(program_.types[base.type].base());
            }
            if (of == "problem") use_name(base.text, base.pos, nullptr);
            else walk(&base);
            add_attribute(e->text, after_dot(e->pos), of);
            return;
        }
        default: break;
        }
        for (const ExprPtr &a : e->args) walk(a.get());
    }

    SourceLines lines_;
    const Checker *checker_;
    const Program &program_;
    SourceIndex &out_;
    const RoutineDecl *routine_ = nullptr;
    Pos block_end_{0, 0}, statement_end_{0, 0};  // of the block and statement being walked
    std::map<std::tuple<uint32_t, uint32_t, std::string>, int> by_place_;
    std::map<std::string, int> globals_;
    std::map<std::string, std::vector<int>> named_;  // locals, indices, parameters by spelling
    // How many names of one spelling a use not checked looks through.
    static constexpr size_t kNamedSearch = 64;
    std::map<const Decl *, const Stmt *> entry_bounds_;
};
}  // namespace

void index_module(const Module &m, std::string_view source, const Checker *checker, const Program &program,
                  SourceIndex &out) {
    Indexer(source, checker, program, out).run(m);
    // Uses in the order of the source, whatever order the walk met them in.
    std::stable_sort(out.refs.begin(), out.refs.end(), [](const IndexRef &a, const IndexRef &b) {
        return std::tie(a.span.start.line, a.span.start.col) < std::tie(b.span.start.line, b.span.start.col);
    });
}

}  // namespace kval::mc
