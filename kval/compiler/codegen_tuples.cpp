// Code of compound sets: literals, `(a, b) in S`, include(S, (a, b)),
// loops binding a name per tuple position (over a compound set, the
// entries of an array, a slice S(i, *)) and exists(a[i, j]).
#include "compiler/codegen.h"

namespace kval::mc {

namespace {
std::vector<uint32_t> tuple_parts(const Program &p, uint32_t compound) {
    return p.types[p.types[compound].elem].refs;
}
}  // namespace

// The values of a tuple, as the types `want`, into the registers from first.
void CodeGen::gen_tuple_values(Expr &tuple, const std::vector<uint32_t> &want, uint16_t first) {
    for (size_t i = 0; i < want.size(); ++i) gen_value(*tuple.args[i], want[i], static_cast<uint16_t>(first + i));
}

void CodeGen::gen_compound_literal(Expr &e, uint16_t dst) {
    // Built in a temporary, so that a member may read the target.
    std::vector<uint32_t> parts = tuple_parts(p_, e.type);
    uint16_t c = alloc();
    uint16_t v = alloc(static_cast<uint32_t>(parts.size()));
    emit(Op::NEWSET, c, e.type);
    for (ExprPtr &m : e.args) {
        gen_tuple_values(*m, parts, v);
        emit(Op::TSETADD, c, v);
    }
    emit(Op::MOVE, dst, c);
}

void CodeGen::gen_tuple_in(Expr &e, uint16_t dst) {
    Scratch sc(*this);
    std::vector<uint32_t> parts = tuple_parts(p_, e.args[1]->type);
    uint16_t set = alloc();
    uint16_t v = alloc(static_cast<uint32_t>(parts.size()));
    gen_expr(*e.args[1], set);
    gen_tuple_values(*e.args[0], parts, v);
    emit(Op::TINSET, dst, v, set);
}

void CodeGen::gen_include_member(Expr &e) {
    Scratch sc(*this);
    std::vector<uint32_t> parts = tuple_parts(p_, e.args[0]->type);
    uint16_t set = alloc();
    uint16_t v = alloc(static_cast<uint32_t>(parts.size()));
    gen_expr(*e.args[0], set);
    gen_tuple_values(*e.args[1], parts, v);
    emit(Op::TSETADD, set, v);
}

void CodeGen::gen_exists(Expr &e, uint16_t dst) {
    Scratch sc(*this);
    Expr &entry = *e.args[0];
    uint16_t base = alloc(static_cast<uint32_t>(entry.args.size()));
    gen_index_args(entry, base);
    emit(Op::EXISTS, dst, base, base + 1);
}

// An index whose loop is not that of a range, a set of basic values or a
// list: a tuple binding, an array's entries or a slice.
bool CodeGen::binds_values(const AggIndex &ix) const {
    if (!ix.tuple.empty() || ix.domain->kind == ExprKind::Slice) return true;
    return ix.domain->kind != ExprKind::Range && p_.types[ix.domain->type].structure() == KVAL_STRUCT_ARRAY;
}

// TITER or TSLICE, then NEXT (one value) or NEXTN (the values of the
// names, in consecutive registers) at the top of each turn.
CodeGen::Loop CodeGen::open_index_loop(AggIndex &ix) {
    Expr &domain = *ix.domain;
    size_t width = ix.tuple.empty() ? 1 : ix.tuple.size();
    uint16_t it = alloc(2);
    uint16_t v = alloc(static_cast<uint32_t>(width));
    if (ix.tuple.empty()) ix.sym->index = v;
    for (size_t i = 0; i < ix.tuple_syms.size(); ++i) ix.tuple_syms[i]->index = static_cast<uint32_t>(v + i);
    {
        Scratch sc(*this);
        if (domain.kind == ExprKind::Slice) {
            // The set is the slice's last argument; the fixed values follow
            // the iterator pair, in the order of their positions.
            Expr &set = *domain.args.back();
            std::vector<uint32_t> parts = tuple_parts(p_, set.type);
            uint32_t mask = 0;
            size_t fixed = 0;
            for (size_t i = 0; i < parts.size(); ++i)
                if (domain.args[i]->kind != ExprKind::Star) ++fixed;
            uint16_t slice = alloc(static_cast<uint32_t>(2 + fixed));
            uint16_t s = alloc();
            uint16_t at = static_cast<uint16_t>(slice + 2);
            for (size_t i = 0; i < parts.size(); ++i) {
                if (domain.args[i]->kind == ExprKind::Star) continue;
                mask |= 1u << i;
                gen_value(*domain.args[i], parts[i], at++);
            }
            gen_expr(set, s);
            emit(Op::TSLICE, slice, s, mask);
            emit(Op::MOVE, it, slice);
            emit(Op::MOVE, it + 1, slice + 1);
        } else {
            uint16_t c = alloc();
            gen_expr(domain, c);
            emit(Op::TITER, it, c);
        }
    }
    size_t top = width == 1 ? emit(Op::NEXT, it, v) : emit(Op::NEXTN, it, v, static_cast<uint32_t>(width));
    return {false, it, top, emit(Op::JMP)};
}

// A loop over the members of a compound set: a tuple binding over the set
// itself (not over an array's entries), or a slice.
bool CodeGen::walks_members(const AggIndex &ix) const {
    if (ix.domain->kind == ExprKind::Slice) return true;
    return !ix.tuple.empty() && p_.types[ix.domain->type].structure() == KVAL_STRUCT_SET;
}

// Each index value of e must be, at its tuple position, the name a loop
// binds there, or for a position a slice fixes, the same read-only name
// (a loop index of an enclosing loop, a constant or a parameter) the slice
// was given: then the values are the member's without being compared.
int32_t CodeGen::walk_of(const Expr &e) const {
    for (size_t w = walks_.size(); w-- > 0;) {
        const AggIndex &ix = *walks_[w].ix;
        const Expr &domain = *ix.domain;
        bool slice = domain.kind == ExprKind::Slice;
        size_t arity = slice ? domain.args.size() - 1 : ix.tuple_syms.size();
        if (e.args.size() != arity + 1) continue;
        size_t bound = 0;
        bool same = true;
        for (size_t p = 0; p < arity && same; ++p) {
            const Expr &arg = *e.args[p + 1];
            if (arg.kind != ExprKind::Name || !arg.sym) {
                same = false;
            } else if (slice && domain.args[p]->kind != ExprKind::Star) {
                const Expr &fixed = *domain.args[p];
                same = fixed.kind == ExprKind::Name && fixed.sym == arg.sym && arg.sym->readonly;
            } else {
                const Symbol *name = ix.tuple_syms.empty() ? ix.sym : bound < ix.tuple_syms.size() ? ix.tuple_syms[bound] : nullptr;
                ++bound;
                same = name && arg.sym == name;
            }
        }
        if (same) return walks_[w].it;
    }
    return -1;
}

}  // namespace kval::mc
