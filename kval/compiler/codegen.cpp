#include "compiler/codegen.h"

#include "bim/format.h"

#include <climits>
#include <cstring>
#include <limits>

namespace kval::mc {

namespace {

// The operand type of a binary operator: integers stay integers, a real
// makes both real; `/` is on reals.
uint32_t operand_type(const Expr &e) {
    // Two integers give integer and integer with real gives real, so 7 / 2 has operand type real
    // although both its operands are integers.
    uint32_t opt = e.args[0]->type == e.args[1]->type ? e.args[0]->type : kTyReal;
    return e.op == Tok::Slash ? kTyReal : opt;
}

// An arithmetic or comparison operator, whose operands are read where they
// are (not `and`, `or`, `in` or an operation on sets).
bool is_plain_operator(const Program &p, const Expr &e) {
    // Callers use this to decide whether the left operand may stay in a local's register. `and`,
    // `or`, `in` and set operators need it in the accumulator instead, since they overwrite or
    // convert it there.
    if (e.op == Tok::Kw_and || e.op == Tok::Kw_or || e.op == Tok::Kw_in) return false;
    return p.types[e.type].structure() != KVAL_STRUCT_SET;
}

bool is_relation(Tok op) {
    return op == Tok::Eq || op == Tok::Ne || op == Tok::Lt || op == Tok::Le || op == Tok::Gt || op == Tok::Ge;
}

// Whether any part of e satisfies `test`; a walk with its own stack, as an
// operator chain is a tree as deep as it is long.
template <class Test>
bool any_part(Expr &e, Test test) {
    // The order of the visit does not matter, as the answer is only whether some part matches.
    // Index domains and conditions of aggregates are walked as well as the arguments, so a call or
    // name hidden in a loop's condition is found too.
    std::vector<Expr *> todo{&e};
    while (!todo.empty()) {
        Expr *x = todo.back();
        todo.pop_back();
        if (test(*x)) return true;
        for (ExprPtr &a : x->args)
            if (a) todo.push_back(a.get());
        for (AggIndex &ix : x->over) {
            if (ix.domain) todo.push_back(ix.domain.get());
            if (ix.cond) todo.push_back(ix.cond.get());
        }
    }
    return false;
}

// Evaluating e may call a routine, which may change any entity.
bool calls_routine(Expr &e) {
    // A call with an ival other than Bi::None is a builtin and does not count.
    return any_part(e, [](const Expr &x) {
        return x.kind == ExprKind::Call && x.ival == static_cast<int32_t>(Bi::None);
    });
}

bool reads_symbol(Expr &e, const Symbol *s) {
    return any_part(e, [s](const Expr &x) { return x.kind == ExprKind::Name && x.sym == s; });
}

}  // namespace

// Does not return: the exception leaves generation altogether, and gen_routine's retry does not
// catch it.
void CodeGen::error(Pos at, const std::string &msg) { throw CompileError(KVAL_COMP_SEMANTIC, at, msg); }

// Checked narrowing for indices and counts: a value that does not fit in 16 bits stops the
// compilation, where a plain cast would silently wrap 65536 to 0. The message is placed at cur_.
uint16_t CodeGen::u16(size_t v, const char *what) {
    if (v > 0xFFFF) error(cur_, std::string("model too large: more than 65535 ") + what);
    return static_cast<uint16_t>(v);
}

// Reserves n consecutive registers and returns the first. With top_ at 5, alloc(3) returns 5 and
// leaves top_ at 8. Nothing is freed here; nregs keeps the highest top_ reached, which is the
// frame size the routine needs.
uint16_t CodeGen::alloc(uint32_t n) {
    uint32_t first = top_;
    top_ += n;
    // Checking the new top also covers `first`, which is no larger, so the cast below cannot lose
    // bits.
    u16(top_, "registers in one routine");
    if (top_ > r_->nregs) r_->nregs = top_;
    return static_cast<uint16_t>(first);
}

// Returns the index of the new instruction, which callers keep when it is a jump to be patched.
// The operands are taken as 32 bits wide so that an oversized index is reported here and not cut
// off.
size_t CodeGen::emit(Op op, uint32_t a, uint32_t b, uint32_t c) {
    if (a > 0xFFFF || b > 0xFFFF || c > 0xFFFF)
        error(cur_, "model too large: an operand exceeds 65535 (too many entities, types or arguments)");
    Insn in;
    in.op = static_cast<uint16_t>(op);
    in.a = static_cast<uint16_t>(a);
    in.b = static_cast<uint16_t>(b);
    in.c = static_cast<uint16_t>(c);
    r_->code.push_back(in);
    // One position per instruction, so pos[i] belongs to code[i]; anything that clears or adds to
    // one must do the same to the other.
    r_->pos.push_back({cur_.line, cur_.col});
    // A longer routine would compile and then fail to load: a BIM table
    // holds at most kMaxCount items.
    if (r_->code.size() > bim::kMaxCount) error(cur_, "model too large: routine code too long");
    return r_->code.size() - 1;
}

void CodeGen::patch_jump(size_t jump, size_t target) {
    Insn &in = r_->code[jump];
    // Offsets count from the instruction after the jump: a jump at 10 to target 15 stores 4, and
    // one at 20 back to 12 stores -9.
    int64_t off = int64_t(target) - int64_t(jump + 1);
    if (op_info(in.op)->c != Opnd::Near) return in.set_jump(static_cast<int32_t>(off));
    // The near form has just the 16 bits of operand c. The exception makes gen_routine start the
    // routine afresh, so the half-built code need not be repaired.
    if (off < INT16_MIN || off > INT16_MAX) throw NearJumpTooFar{};
    in.set_near_jump(static_cast<int16_t>(off));
}

// For a target already generated, so the jump can be patched as soon as it is emitted.
void CodeGen::jump_back(Op op, uint32_t a, size_t target) { patch_jump(emit(op, a), target); }

uint16_t CodeGen::k_int(int32_t v) {
    // Equal constants share one pool slot. try_emplace puts in a placeholder index that is
    // replaced at once for a new value; the index is the pool's size before the push.
    auto [it, fresh] = ints_.try_emplace(v, 0);
    if (fresh) {
        it->second = u16(p_.ints.size(), "integer constants");
        p_.ints.push_back(v);
    }
    return it->second;
}

uint16_t CodeGen::k_real(double v) {
    // Keyed by bit pattern, not by value: 0.0 and -0.0 compare equal but need separate slots, and
    // a nan, which is unequal even to itself, can still be found again.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    auto [it, fresh] = reals_.try_emplace(bits, 0);
    if (fresh) {
        it->second = u16(p_.reals.size(), "real constants");
        p_.reals.push_back(v);
    }
    return it->second;
}

uint16_t CodeGen::k_str(const std::string &v) {
    auto [it, fresh] = strings_.try_emplace(v, 0);
    if (fresh) {
        it->second = u16(p_.strings.size(), "string constants");
        p_.strings.push_back(v);
    }
    return it->second;
}

void CodeGen::generate() {
    // Parameter and array defaults go to the pools first, so that every
    // entity's `init` is known before any code refers to the pools (the
    // base type of an array is that of its elements).
    for (auto &d : m_.decls) {
        if (d->kind != DeclKind::Param && !d->fill) continue;
        Expr *v = d->kind == DeclKind::Param ? d->value.get() : d->fill.get();
        bool neg = v->kind == ExprKind::Unary;
        Expr *lit = neg ? v->args[0].get() : v;
        Global &g = p_.globals[d->sym->index];
        cur_ = d->pos;
        switch (p_.types[g.type].base()) {
        case KVAL_BASE_INTEGER: g.init = k_int(neg ? -lit->ival : lit->ival); break;
        case KVAL_BASE_REAL: {
            double x = lit->kind == ExprKind::Int ? lit->ival : lit->rval;
            g.init = k_real(neg ? -x : x);
            break;
        }
        case KVAL_BASE_STRING: g.init = k_str(lit->text); break;
        default: g.init = k_int(lit->bval ? 1 : 0); break;
        }
    }
    gen_routine(p_.routines[0], m_.main, 0);
    for (auto &rd : m_.routines)
        gen_routine(p_.routines[rd->sym->index], rd->body, static_cast<uint32_t>(rd->params.size()));
    if (!keep_positions_)
        for (Routine &r : p_.routines) r.pos.clear();
}

void CodeGen::gen_routine(Routine &r, Block &body, uint32_t nparams) {
    r_ = &r;
    // A fused compare-and-branch reaches 2^15 instructions either way; a
    // routine with a longer one is generated again with plain jumps.
    for (near_ok_ = true;; near_ok_ = false) {
        top_ = nparams;
        walks_.clear();
        r.nregs = nparams;
        r.code.clear();
        r.pos.clear();
        try {
            gen_block(body);
            break;
        } catch (const NearJumpTooFar &) {
        }
    }
    emit(Op::RET0);
    r_ = nullptr;
}

void CodeGen::gen_block(Block &b) {
    uint32_t saved = top_;  // the block's locals end with it
    for (StmtPtr &s : b) {
        cur_ = s->pos;
        // A local is generated outside the Scratch below, because that would release its register
        // at the end of the declaration while later statements still use it.
        if (s->kind == StmtKind::Local) {
            gen_local(*s);
            continue;
        }
        Scratch scratch(*this);
        gen_stmt(*s);
    }
    // Sibling blocks therefore reuse the same registers; nregs still remembers the deepest use.
    top_ = saved;
}

// A local keeps its register until its block ends.
void CodeGen::gen_local(Stmt &s) {
    uint16_t reg = alloc();
    s.sym->index = reg;
    // Opened after the local's register is allocated, so it releases the temporaries of the
    // initial value but not the local.
    Scratch sc(*this);
    if (s.value) gen_value(*s.value, s.sym->type, reg);
    else gen_default(s.sym->type, reg);
}

void CodeGen::gen_stmt(Stmt &s) {
    switch (s.kind) {
    case StmtKind::Assign: return gen_assign(*s.target, *s.value);
    case StmtKind::Call: {
        uint16_t t = alloc();
        if (s.value->ival != static_cast<int32_t>(Bi::None)) return gen_builtin(*s.value, t);
        return gen_call(*s.value, t);
    }
    case StmtKind::If: {
        std::vector<size_t> to_end;
        for (size_t i = 0; i < s.conds.size(); ++i) {
            cur_ = s.conds[i]->pos;
            size_t skip = gen_jump_if(*s.conds[i], false);
            gen_block(s.blocks[i]);
            if (i + 1 < s.blocks.size()) to_end.push_back(emit(Op::JMP));
            patch_to_here(skip);
        }
        if (s.blocks.size() > s.conds.size()) gen_block(s.blocks.back());
        for (size_t j : to_end) patch_to_here(j);
        return;
    }
    case StmtKind::While: {
        // The condition after the body, so that a turn of the loop takes
        // one jump (back to the body while the condition holds), which is
        // the loop's safe point.
        size_t to_test = emit(Op::JMP);
        size_t body = r_->code.size();
        gen_block(s.blocks[0]);
        patch_to_here(to_test);
        cur_ = s.pos;
        patch_jump(gen_jump_if(*s.conds[0], true), body);
        return;
    }
    case StmtKind::For: return gen_for(s);
    case StmtKind::Return: {
        if (!s.value) {
            emit(Op::RET0);
            return;
        }
        uint16_t t = alloc();
        gen_value(*s.value, r_->result, t);
        emit(Op::RET, t);
        return;
    }
    case StmtKind::Init: {
        uint16_t t = alloc();
        gen_expr(*s.value, t);
        for (const Label &l : s.labels) {
            if (l.attr_code < 0) continue;
            if (!l.problem_fact) {
                emit(Op::ATTRGET, l.attr_global, l.sym->index, uint32_t(l.attr_code));
                continue;
            }
            uint16_t fact = alloc();
            emit(Op::PROBATTR, fact, uint32_t(l.attr_code));
            emit(Op::GSET, fact, l.attr_global);
        }
        emit(Op::INITB, t, s.block_index);
        if (!s.to)
            for (const Label &l : s.labels)
                if (l.attr_code >= 0 && !l.problem_fact)
                    emit(Op::ATTRSET, l.sym->index, l.attr_global, uint32_t(l.attr_code));
        return;
    }
    case StmtKind::Decl: return gen_decl(*s.decl);
    case StmtKind::Solve: return gen_solve(s);
    case StmtKind::Local: return;  // handled by gen_block
    }
}

void CodeGen::gen_hidden_ranges(const TypeExpr &t) {
    for (const ArrayIndex &ix : t.indices) {
        // An index without bounds written in place has no hidden range to build. The others are
        // computed when the declaration runs and stored in the global numbered ix.hidden.
        if (!ix.lo) continue;
        Scratch sc(*this);
        uint16_t r = alloc(3);
        gen_value(*ix.lo, kTyInt, r + 1);
        gen_value(*ix.hi, kTyInt, r + 2);
        emit(Op::RANGE, r, r + 1, r + 2);
        emit(Op::GSET, r, ix.hidden);
    }
    // An array whose elements are arrays has index ranges of its own further in.
    if (t.elem) gen_hidden_ranges(*t.elem);
}

void CodeGen::gen_decl(Decl &d) {
    cur_ = d.pos;
    uint32_t g = d.sym->index;
    // The hidden ranges must be stored before ARRINIT, which comes next and works on an array
    // whose type refers to its index sets by global.
    if (d.type) gen_hidden_ranges(*d.type);
    if (p_.types[d.sym->type].structure() == KVAL_STRUCT_ARRAY) emit(Op::ARRINIT, 0, g);
    if (p_.types[d.sym->type].base() == KVAL_BASE_DECISION) gen_variables(d);
    if (!d.value) return;
    uint32_t type = d.sym->type;
    if (has_base(type, KVAL_BASE_CONSTRAINT)) {
        uint16_t row = alloc(3);
        gen_row(*d.value, row);
        emit(Op::CONSETG, row, g);
        return;
    }
    uint16_t t = alloc();
    gen_value(*d.value, type, t);
    // Scalars and unions are stored into the global itself. For sets, lists and arrays the
    // global's reference is fetched and ASSIGN works through it, so the global is not rebound to
    // the temporary.
    if (p_.types[type].structure() == KVAL_STRUCT_SCALAR ||
        p_.types[type].structure() == KVAL_STRUCT_UNION) {
        emit(Op::GSET, t, g);
    } else {
        uint16_t ref = alloc();
        emit(Op::GGET, ref, g);
        emit(Op::ASSIGN, ref, t);
    }
}

void CodeGen::gen_assign(Expr &target, Expr &value) {
    // The order of the cases matters: attributes and constraints have their own code, and then the
    // two update forms are tried. Those emit nothing when they return false, so the general path
    // can follow safely from the same state.
    if (target.kind == ExprKind::Attr) return gen_attr_store(target, value);
    if (has_base(target.type, KVAL_BASE_CONSTRAINT)) return gen_constraint(target, value);
    if (gen_update_entity(target, value) || gen_update_local(target, value)) return;
    uint32_t type = target.type;
    bool container = p_.types[type].structure() == KVAL_STRUCT_SET ||
                     p_.types[type].structure() == KVAL_STRUCT_LIST ||
                     p_.types[type].structure() == KVAL_STRUCT_ARRAY;
    uint16_t v = alloc();
    // The value is computed before the target's reference or index arguments, so a routine called
    // in the value runs before the target is looked up.
    gen_value(value, type, v);
    if (container) {
        uint16_t ref = alloc();
        gen_expr(target, ref);
        emit(Op::ASSIGN, ref, v);
        return;
    }
    gen_store(target, v);
}

// Stores register src into a scalar lvalue.
void CodeGen::gen_store(Expr &target, uint16_t src) {
    if (target.kind == ExprKind::Index) {
        Scratch sc(*this);
        // Array and indices must lie in consecutive registers: ARRSET is given the array in base
        // and the first index in base + 1. A target with two indices takes three registers.
        uint16_t base = alloc(static_cast<uint32_t>(target.args.size()));
        gen_index_args(target, base);
        emit(Op::ARRSET, src, base, base + 1);
        return;
    }
    if (target.sym->kind == SymKind::Local) {
        if (target.sym->index != src) emit(Op::MOVE, target.sym->index, src);
        return;
    }
    emit(Op::GSET, src, target.sym->index);
}

void CodeGen::gen_for(Stmt &s) {
    uint32_t saved = top_;
    // The body is passed as the leaf, so one statement with several indices becomes nested loops
    // around a single copy of the block.
    gen_index_loops(s.over, 0, [&] { gen_block(s.blocks[0]); });
    top_ = saved;
}

// The loop's registers stay allocated until the caller resets top_.
CodeGen::Loop CodeGen::open_loop(Expr &domain, Symbol &var) {
    if (domain.kind == ExprKind::Range) {
        uint16_t a = alloc(2);
        // The loop variable is the counter register itself, with the upper bound beside it in a +
        // 1. Both bounds are computed once, ahead of FORPREP.
        var.index = a;
        gen_value(*domain.args[0], kTyInt, a);
        gen_value(*domain.args[1], kTyInt, a + 1);
        size_t prep = emit(Op::FORPREP, a);
        // The loop's top is the instruction after FORPREP, and FORPREP is the exit jump to patch,
        // so an empty range such as 1..0 can pass over the body.
        return {true, a, r_->code.size(), prep};
    }
    // Iteration over a set or list: the iterator has two registers and the variable one of its
    // own. These are taken before the Scratch below, which frees just the register that held the
    // collection.
    uint16_t it = alloc(2);
    uint16_t v = alloc();
    var.index = v;
    {
        Scratch sc(*this);
        uint16_t c = alloc();
        gen_expr(domain, c);
        emit(Op::ITER, it, c);
    }
    size_t top = emit(Op::NEXT, it, v);
    // This JMP is the way out, patched by close_loop. NEXT has to step over it while there are
    // elements, since the body begins right behind it.
    return {false, it, top, emit(Op::JMP)};
}

void CodeGen::close_loop(const Loop &l) {
    if (l.counted) {
        jump_back(Op::FORLOOP, l.reg, l.top);
    } else if (near_ok_ && Op(r_->code[l.top].op) == Op::NEXT) {
        // The next element and the jump back to the body in one step.
        uint16_t element = r_->code[l.top].b;
        patch_jump(emit(Op::NEXTLOOP, l.reg, element), l.top + 2);
    } else {
        jump_back(Op::JMP, 0, l.top);
    }
    patch_to_here(l.exit);
}

// An aggregate accumulates in its own register, starting from the
// operation's neutral value (0, 1, or the largest / smallest value for min
// and max, which also note in `seen` that a value came, so that an
// aggregate over no values fails).
void CodeGen::gen_aggregate(Expr &e, uint16_t dst) {
    Agg op = static_cast<Agg>(e.ival);
    bool ints = e.type == kTyInt;
    // Of the type of the result: for the minimum of 7 and 3, acc goes from INT32_MAX to 7 and then
    // to 3. The outcome is moved to dst only after the loops.
    uint16_t acc = alloc();
    uint16_t seen = 0;  // no flag; a flag is allocated after acc, so never register 0
    constexpr double kInf = std::numeric_limits<double>::infinity();
    int32_t start_int = 0;
    double start_real = 0.0;
    switch (op) {
    case Agg::Sum: break;
    case Agg::Prod: start_int = 1, start_real = 1.0; break;
    case Agg::Min: start_int = INT32_MAX, start_real = kInf; break;
    case Agg::Max: start_int = INT32_MIN, start_real = -kInf; break;
    }
    if (ints) emit(Op::KINT, acc, k_int(start_int));
    else emit(Op::KREAL, acc, k_real(start_real));
    if (op == Agg::Min || op == Agg::Max) {
        // The start value alone could not tell an empty aggregate from one whose smallest value
        // really is INT32_MAX.
        seen = alloc();
        emit(Op::KBOOL, seen, 0);
    }
    // The leaf is emitted once, inside the innermost loop, and frees its own temporaries each
    // time; acc and seen lie below the loops' registers and so outlive them.
    gen_index_loops(e.over, 0, [&] {
        Scratch sc(*this);
        uint16_t v = alloc();
        gen_expr(*e.args[0], v);
        Op step = Op::NOP;
        switch (op) {
        case Agg::Sum: step = ints ? Op::ADDI : Op::ADDR; break;
        case Agg::Prod: step = ints ? Op::MULI : Op::MULR; break;
        case Agg::Min: step = ints ? Op::MINI : Op::MINR; break;
        case Agg::Max: step = ints ? Op::MAXI : Op::MAXR; break;
        }
        emit(step, acc, acc, v);
        if (seen) emit(Op::KBOOL, seen, 1);
    });
    // Placed after all loops; the last operand tells min (0) from max (1).
    if (seen) emit(Op::NOVALUES, seen, op == Agg::Min ? 0 : 1);
    emit(Op::MOVE, dst, acc);
}

// The loop of index k around the levels inside it; the leaf at the end.
void CodeGen::gen_index_loops(std::vector<AggIndex> &over, size_t k, const std::function<void()> &leaf) {
    if (k == over.size()) return leaf();
    AggIndex &ix = over[k];
    uint32_t saved = top_;
    Loop l = binds_values(ix) ? open_index_loop(ix) : open_loop(*ix.domain, *ix.sym);
    bool walk = walks_members(ix);
    if (walk) walks_.push_back({&ix, l.reg});
    size_t skip = 0;
    if (ix.cond) skip = gen_jump_if(*ix.cond, false);
    gen_index_loops(over, k + 1, leaf);
    if (ix.cond) patch_to_here(skip);
    if (walk) walks_.pop_back();
    close_loop(l);
    top_ = saved;
}

// Gives a local without an initial value a defined start where its type has one; the register may
// still hold what an earlier block left in it.
void CodeGen::gen_default(uint32_t type, uint16_t dst) {
    switch (type) {
    case kTyInt: emit(Op::KINT, dst, k_int(0)); break;
    case kTyReal: emit(Op::KREAL, dst, k_real(0.0)); break;
    case kTyString: emit(Op::KSTR, dst, k_str("")); break;
    case kTyBool: emit(Op::KBOOL, dst, 0); break;
    case kTyText:
        // There is no text constant to load, so an empty string is loaded and converted in place.
        emit(Op::KSTR, dst, k_str(""));
        emit(Op::TOTEXT, dst, dst);
        break;
    default:
        if (has_base(type, KVAL_BASE_LINEAR)) emit(Op::LINNEW, dst);
        break;  // streams and handles start undefined
    }
}

void CodeGen::gen_value(Expr &e, uint32_t want, uint16_t dst) {
    // Linear values have their own path, which takes over any conversion, so gen_convert is not
    // needed after it.
    if (has_base(want, KVAL_BASE_LINEAR)) return gen_linear_value(e, dst);
    gen_expr(e, dst);
    gen_convert(e.type, want, dst);
}

// Converts the value of type `from` in register reg, in place, to `want`.
void CodeGen::gen_convert(uint32_t from, uint32_t want, uint16_t reg) {
    // kNoIndex as the wanted type means that the value is taken as it is.
    if (from == want || want == kNoIndex) return;
    const TypeDesc &w = p_.types[want];
    if (w.structure() == KVAL_STRUCT_UNION) {
        uint32_t member = from;
        bool direct = false;
        for (uint32_t m : w.refs) direct = direct || m == from;
        // An integer going into a union with no integer member is turned into a real first and
        // tagged as such: 3 becomes 3.0. When integer is a member, it keeps its type.
        if (!direct && from == kTyInt) {
            emit(Op::I2R, reg, reg);
            member = kTyReal;
        }
        emit(Op::TOUNION, reg, reg, member);
        return;
    }
    if (want == kTyReal && from == kTyInt) emit(Op::I2R, reg, reg);
    else if (want == kTyText && from == kTyString) emit(Op::TOTEXT, reg, reg);
}

void CodeGen::gen_expr(Expr &e, uint16_t dst) {
    if (has_base(e.type, KVAL_BASE_LINEAR) && e.kind != ExprKind::Name && e.kind != ExprKind::Call)
        return gen_linear_value(e, dst);
    Scratch sc(*this);
    Pos saved = cur_;
    cur_ = e.pos;
    switch (e.kind) {
    case ExprKind::Int: emit(Op::KINT, dst, k_int(e.ival)); break;
    case ExprKind::Real: emit(Op::KREAL, dst, k_real(e.rval)); break;
    case ExprKind::Str: emit(Op::KSTR, dst, k_str(e.text)); break;
    case ExprKind::Bool: emit(Op::KBOOL, dst, e.bval ? 1 : 0); break;
    case ExprKind::Name:
        if (!e.sym) {
            emit(Op::STDSTREAM, dst, e.ival - static_cast<int32_t>(Bi::Stdin));
        } else if (e.sym->kind == SymKind::Local) {
            if (e.sym->index != dst) emit(Op::MOVE, dst, e.sym->index);
        } else {
            emit(Op::GGET, dst, e.sym->index);
        }
        break;
    case ExprKind::Call:
        if (e.ival != static_cast<int32_t>(Bi::None)) gen_builtin(e, dst);
        else gen_call(e, dst);
        break;
    case ExprKind::Index: {
        uint16_t base = alloc(static_cast<uint32_t>(e.args.size()));
        gen_index_args(e, base);
        bool variable = has_base(e.type, KVAL_BASE_DECISION);
        int32_t walk = walk_of(e);
        if (walk >= 0) emit(variable ? Op::DVARGETM : Op::ARRGETM, dst, base, uint32_t(walk));
        else emit(variable ? Op::DVARGET : Op::ARRGET, dst, base, base + 1);
        break;
    }
    case ExprKind::Attr: gen_attr(e, dst); break;
    case ExprKind::Unary:
        gen_expr(*e.args[0], dst);
        if (e.op == Tok::Kw_not) emit(Op::NOT, dst, dst);
        else emit(e.type == kTyInt ? Op::NEGI : Op::NEGR, dst, dst);
        break;
    case ExprKind::Binary: gen_binary(e, dst); break;
    case ExprKind::Aggregate: gen_aggregate(e, dst); break;
    case ExprKind::Range: {
        uint16_t b = alloc(2);
        gen_value(*e.args[0], kTyInt, b);
        gen_value(*e.args[1], kTyInt, b + 1);
        emit(Op::RANGE, dst, b, b + 1);
        break;
    }
    case ExprKind::Tuple:
    case ExprKind::Star:
    case ExprKind::Slice: error(e.pos, "internal: a tuple outside its places");
    case ExprKind::SetLit:
        if (e.args[0]->kind == ExprKind::Tuple) {
            gen_compound_literal(e, dst);
            break;
        }
        [[fallthrough]];
    case ExprKind::ListLit: {
        bool set = e.kind == ExprKind::SetLit;
        // Build in a temporary, so that an element may read the target.
        uint16_t c = alloc();
        uint16_t v = alloc();
        emit(set ? Op::NEWSET : Op::NEWLIST, c, e.type);
        uint32_t elem = set ? e.args[0]->type : p_.types[e.type].elem;
        for (ExprPtr &a : e.args) {
            gen_value(*a, elem, v);
            emit(set ? Op::SETADD : Op::LISTADD, c, v);
        }
        emit(Op::MOVE, dst, c);
        break;
    }
    }
    cur_ = saved;
}

void CodeGen::gen_index_args(Expr &e, uint16_t first) {
    gen_expr(*e.args[0], first);
    std::vector<int32_t> bases = index_bases(p_, p_.types[e.args[0]->type]);
    for (size_t i = 1; i < e.args.size(); ++i) {
        uint32_t want = bases[i - 1] == KVAL_BASE_REAL ? kTyReal : e.args[i]->type;
        gen_value(*e.args[i], want, static_cast<uint16_t>(first + i));
    }
}

// A chain of binary operators a + b - c ... is generated in a loop from the
// innermost operator out. dst accumulates the chain: it holds the left
// operand of each operator and receives its result, so that neither the
// stack nor the registers grow with the chain's length. (As for every
// expression, dst is not a register the expression reads by name.)
void CodeGen::gen_binary(Expr &e, uint16_t dst) {
    std::vector<Expr *> links = binary_chain(e);
    // A local as the first operand of an arithmetic or comparison operator
    // is read in its register.
    Expr &front = *links.front();
    bool tuple_in = front.op == Tok::Kw_in && front.args[0]->kind == ExprKind::Tuple;
    int32_t left = -1;
    if (tuple_in) {
        gen_tuple_in(front, dst);
        left = dst;
    } else if (is_plain_operator(p_, front)) {
        left = local_register(*front.args[0], operand_type(front));
    }
    if (left < 0) {
        gen_expr(*front.args[0], dst);
        left = dst;
    }
    for (Expr *link : links) {
        if (tuple_in && link == &front) continue;
        Scratch sc(*this);
        cur_ = link->pos;
        gen_binary_link(*link, dst, static_cast<uint16_t>(left));
        left = dst;
    }
}

// One operator of a chain: `left` holds the value of its left operand (acc
// but for the chain's first operator), `acc` receives its result.
void CodeGen::gen_binary_link(Expr &e, uint16_t acc, uint16_t left) {
    Expr &l = *e.args[0];
    Expr &r = *e.args[1];
    if (e.op == Tok::Kw_and || e.op == Tok::Kw_or) {
        // Short circuit: when the left value already decides, the jump skips the right operand and
        // acc is the result as it stands. For false and r, r is not evaluated. Otherwise r's value
        // replaces acc and is the result.
        size_t j = emit(e.op == Tok::Kw_and ? Op::JMPF : Op::JMPT, acc);
        gen_expr(r, acc);
        patch_to_here(j);
        return;
    }
    uint16_t dst = acc, a = left;
    if (e.op == Tok::Kw_in) {
        uint16_t b = alloc();
        int32_t base = p_.types[r.type].base();
        // Converting in place is possible because `in` is not a plain operator, so a is the
        // accumulator and not a local. An integer looked for in a set of reals becomes a real
        // first.
        gen_convert(l.type, base == KVAL_BASE_REAL ? kTyReal : l.type, a);
        gen_expr(r, b);
        emit(Op::INSET, dst, a, b);
        return;
    }
    if (p_.types[e.type].structure() == KVAL_STRUCT_SET) {
        uint16_t b = alloc();
        gen_expr(r, b);
        emit(e.op == Tok::Plus ? Op::SETUNION : e.op == Tok::Star ? Op::SETINTER : Op::SETDIFF, dst, a, b);
        return;
    }
    uint32_t opt = operand_type(e);
    gen_convert(l.type, opt, a);  // only acc needs converting (see gen_binary)
    uint16_t k = 0;
    // For integer x, x + 3 becomes ADDIK with the pool index of 3; for real x, x / 2 becomes DIVRK
    // with that of 2.0. The form is chosen first, so a constant is not pooled for an operator that
    // cannot use it.
    Op with_constant = constant_form(e.op, opt, r);
    if (with_constant != Op::NOP && constant_operand(r, opt, k)) {
        emit(with_constant, dst, a, k);
        return;
    }
    if (opt == kTyInt && e.op == Tok::Caret && r.kind == ExprKind::Int && r.ival == 2) {
        emit(Op::MULI, dst, a, a);  // the same product and overflow check as the power
        return;
    }
    // May be a local's own register, which must not be written here; the results below go to dst.
    uint16_t b = operand_register(r, opt);
    auto pick = [&](Op i, Op rl, Op s, Op bo) {
        return opt == kTyInt ? i : opt == kTyReal ? rl : opt == kTyString ? s : bo;
    };
    switch (e.op) {
    case Tok::Plus: emit(pick(Op::ADDI, Op::ADDR, Op::CONCAT, Op::NOP), dst, a, b); break;
    case Tok::Minus: emit(pick(Op::SUBI, Op::SUBR, Op::NOP, Op::NOP), dst, a, b); break;
    case Tok::Star: emit(pick(Op::MULI, Op::MULR, Op::NOP, Op::NOP), dst, a, b); break;
    case Tok::Slash: emit(Op::DIVR, dst, a, b); break;
    case Tok::Caret: emit(pick(Op::POWI, Op::POWR, Op::NOP, Op::NOP), dst, a, b); break;
    case Tok::Kw_div: emit(Op::DIVI, dst, a, b); break;
    case Tok::Kw_mod: emit(Op::MODI, dst, a, b); break;
    case Tok::Eq: emit(pick(Op::EQI, Op::EQR, Op::EQS, Op::EQB), dst, a, b); break;
    case Tok::Ne: emit(pick(Op::NEI, Op::NER, Op::NES, Op::NEB), dst, a, b); break;
    case Tok::Lt: emit(pick(Op::LTI, Op::LTR, Op::LTS, Op::NOP), dst, a, b); break;
    case Tok::Le: emit(pick(Op::LEI, Op::LER, Op::LES, Op::NOP), dst, a, b); break;
    // There are no greater-than instructions: x > y is emitted as y < x, and x >= y as y <= x.
    // Swapping, unlike negating, gives the right answer for nan too.
    case Tok::Gt: emit(pick(Op::LTI, Op::LTR, Op::LTS, Op::NOP), dst, b, a); break;
    case Tok::Ge: emit(pick(Op::LEI, Op::LER, Op::LES, Op::NOP), dst, b, a); break;
    default: error(e.pos, "internal: unknown operator");
    }
}

int32_t CodeGen::local_register(const Expr &e, uint32_t want) const {
    // -1 stands for no usable register. The type must match exactly, since a register read in
    // place cannot be converted without changing the variable.
    if (e.kind != ExprKind::Name || !e.sym || e.sym->kind != SymKind::Local || e.type != want) return -1;
    return static_cast<int32_t>(e.sym->index);
}

// Returns a register holding e as type `want`, without a copy if e is a local of that type. The
// caller must treat it as read-only and provide the Scratch that frees a temporary.
uint16_t CodeGen::operand_register(Expr &e, uint32_t want) {
    int32_t reg = local_register(e, want);
    if (reg >= 0) return static_cast<uint16_t>(reg);
    uint16_t t = alloc(), k = 0;
    int32_t integer = local_register(e, kTyInt);
    // Reads the integer local straight into the conversion, which saves the move that gen_value
    // would make first.
    if (want == kTyReal && integer >= 0) emit(Op::I2R, t, static_cast<uint32_t>(integer));
    else if (constant_operand(e, want, k)) emit(want == kTyInt ? Op::KINT : Op::KREAL, t, k);
    else gen_value(e, want, t);
    return t;
}

// Pools the literal and sets k only on success; an integer literal used as a real is pooled as
// one, 2 as 2.0. A negated literal is a unary node and is not recognised here.
bool CodeGen::constant_operand(const Expr &e, uint32_t opt, uint16_t &k) {
    if (opt == kTyInt && e.kind == ExprKind::Int) k = k_int(e.ival);
    else if (opt == kTyReal && e.kind == ExprKind::Real) k = k_real(e.rval);
    else if (opt == kTyReal && e.kind == ExprKind::Int) k = k_real(double(e.ival));
    else return false;
    return true;
}

Op CodeGen::constant_form(Tok op, uint32_t opt, const Expr &constant) const {
    bool ints = opt == kTyInt;
    if (!ints && opt != kTyReal) return Op::NOP;
    // Integer operations accept just an integer literal, while real ones accept either kind.
    if (constant.kind != ExprKind::Int && (ints || constant.kind != ExprKind::Real)) return Op::NOP;
    double value = constant.kind == ExprKind::Int ? double(constant.ival) : constant.rval;
    // A divisor the instructions refuse keeps the run-time check (and its
    // message) of the register form.
    bool divisor = ints ? value != 0 && value != -1 : value != 0;
    switch (op) {
    case Tok::Plus: return ints ? Op::ADDIK : Op::ADDRK;
    case Tok::Minus: return ints ? Op::SUBIK : Op::SUBRK;
    case Tok::Star: return ints ? Op::MULIK : Op::MULRK;
    case Tok::Slash: return divisor ? Op::DIVRK : Op::NOP;
    case Tok::Kw_div: return divisor ? Op::DIVIK : Op::NOP;
    case Tok::Kw_mod: return divisor ? Op::MODIK : Op::NOP;
    default: return Op::NOP;
    }
}

// Emits code that jumps when cond equals `when` and otherwise falls through. Returns the jump,
// which the caller must patch.
size_t CodeGen::gen_jump_if(Expr &cond, bool when) {
    // `not` turns the jump round.
    Expr *c = &cond;
    bool sense = when;
    // For not (a < b) with `when` false, sense ends up true: the jump is taken if a < b holds.
    while (c->kind == ExprKind::Unary && c->op == Tok::Kw_not) {
        c = c->args[0].get();
        sense = !sense;
    }
    // Off in gen_routine's second attempt, where comparisons go into a register and are followed
    // by a plain jump of longer reach.
    if (near_ok_ && c->kind == ExprKind::Binary && is_relation(c->op)) {
        uint32_t opt = operand_type(*c);
        if (opt == kTyInt || opt == kTyReal) return gen_compare_branch(*c, sense);
    }
    Scratch sc(*this);
    uint16_t reg = alloc();
    // Uses the original cond with `when`, not c with sense: the negations are computed as part of
    // the value here and must not be counted twice.
    gen_expr(cond, reg);
    return emit(when ? Op::JMPT : Op::JMPF, reg);
}

// A comparison of two integers or reals, fused with the jump: reals have
// their own forms for a relation that does not hold, which is not the
// opposite relation when a value is nan.
size_t CodeGen::gen_compare_branch(Expr &cmp, bool when) {
    Scratch sc(*this);
    Pos saved = cur_;
    uint32_t opt = operand_type(cmp);
    uint16_t a = operand_register(*cmp.args[0], opt);
    Expr &right = *cmp.args[1];
    cur_ = cmp.pos;
    Tok rel = cmp.op;
    size_t at;
    uint16_t k = 0;
    if (opt == kTyInt) {
        // For integers a relation that fails is the same as its opposite holding, so the relation
        // is negated. To jump when a < b is false, Lt becomes Ge, emitted below as JLEI b, a.
        if (!when) {
            switch (rel) {
            case Tok::Eq: rel = Tok::Ne; break;
            case Tok::Ne: rel = Tok::Eq; break;
            case Tok::Lt: rel = Tok::Ge; break;
            case Tok::Le: rel = Tok::Gt; break;
            case Tok::Gt: rel = Tok::Le; break;
            default: rel = Tok::Lt; break;  // Ge
            }
        }
        // With a constant on the right the operands cannot be swapped, hence separate JGTIK and
        // JGEIK forms.
        if (constant_operand(right, opt, k)) {
            Op op = rel == Tok::Eq ? Op::JEQIK : rel == Tok::Ne ? Op::JNEIK : rel == Tok::Lt ? Op::JLTIK
                  : rel == Tok::Le ? Op::JLEIK : rel == Tok::Gt ? Op::JGTIK : Op::JGEIK;
            at = emit(op, a, k);
        } else {
            uint16_t b = operand_register(right, opt);
            bool swap = rel == Tok::Gt || rel == Tok::Ge;
            Op op = rel == Tok::Eq ? Op::JEQI : rel == Tok::Ne ? Op::JNEI
                  : (rel == Tok::Lt || rel == Tok::Gt) ? Op::JLTI : Op::JLEI;
            at = swap ? emit(op, b, a) : emit(op, a, b);
        }
    } else {
        uint16_t b = operand_register(right, opt);
        bool swap = rel == Tok::Gt || rel == Tok::Ge;
        bool strict = rel == Tok::Lt || rel == Tok::Gt;
        Op op;
        // Equality needs no special negated form, as a nan is unequal to everything: "not equal"
        // is exactly the failure of "equal". For an ordering it is not so: with a nan, a < b and a
        // >= b are both false, so JNLTR is used where JLER with swapped operands would fail to
        // jump.
        if (rel == Tok::Eq) op = when ? Op::JEQR : Op::JNER;
        else if (rel == Tok::Ne) op = when ? Op::JNER : Op::JEQR;
        else if (strict) op = when ? Op::JLTR : Op::JNLTR;
        else op = when ? Op::JLER : Op::JNLER;
        at = swap ? emit(op, b, a) : emit(op, a, b);
    }
    cur_ = saved;
    return at;
}

// Fuses x := x + e and x := x - e on a global integer or real into one instruction. All the
// refusals come before anything is emitted.
bool CodeGen::gen_update_entity(Expr &target, Expr &value) {
    uint32_t t = target.type;
    if (target.kind != ExprKind::Name || !target.sym || target.sym->kind != SymKind::Global) return false;
    if ((t != kTyInt && t != kTyReal) || value.kind != ExprKind::Binary || value.type != t) return false;
    if (value.op != Tok::Plus && value.op != Tok::Minus) return false;
    Expr &left = *value.args[0], &right = *value.args[1];
    // The entity is read before the right operand is evaluated, which
    // only a routine's call could change it meanwhile.
    if (left.kind != ExprKind::Name || left.sym != target.sym || calls_routine(right)) return false;
    uint32_t g = target.sym->index;
    bool minus = value.op == Tok::Minus;
    Pos saved = cur_;
    cur_ = value.pos;
    // n := n - 5 becomes GADDIK with -5. INT32_MIN is left out because its negation does not fit
    // in 32 bits; that case subtracts through a register.
    if (t == kTyInt && right.kind == ExprKind::Int && !(minus && right.ival == INT32_MIN)) {
        // x - c is x + (-c), with the same overflow.
        emit(Op::GADDIK, g, k_int(minus ? -right.ival : right.ival));
    } else if (t == kTyReal && (right.kind == ExprKind::Int || right.kind == ExprKind::Real)) {
        double v = right.kind == ExprKind::Int ? double(right.ival) : right.rval;
        emit(Op::GADDRK, g, k_real(minus ? -v : v));
    } else {
        // Also converts an integer operand to real when the entity is real.
        uint16_t reg = operand_register(right, t);
        cur_ = value.pos;
        Op op = t == kTyInt ? (minus ? Op::GSUBI : Op::GADDI) : (minus ? Op::GSUBR : Op::GADDR);
        emit(op, g, reg);
    }
    cur_ = saved;
    return true;
}

// A local computed into its own register: when only the first operand of
// the value's operator chain reads it, and reads nothing but it (a run-time
// error may leave the local half updated, but a local is never seen again
// after one).
bool CodeGen::gen_update_local(Expr &target, Expr &value) {
    if (target.kind != ExprKind::Name || !target.sym || target.sym->kind != SymKind::Local) return false;
    // The types must be equal because the result is built in the local's own register, with no
    // conversion afterwards.
    if (value.kind != ExprKind::Binary || value.type != target.type) return false;
    if (p_.types[target.type].structure() != KVAL_STRUCT_SCALAR || has_base(target.type, KVAL_BASE_LINEAR))
        return false;
    const Symbol *x = target.sym;
    std::vector<Expr *> links = binary_chain(value);
    Expr &first = *links.front()->args[0];
    // The first operand may be x itself, or anything that does not read x. x := x * 2 + y can thus
    // run as MULIK x, x, 2 and ADDI x, x, y.
    if (first.kind != ExprKind::Name && reads_symbol(first, x)) return false;
    for (Expr *link : links)
        if (reads_symbol(*link->args[1], x)) return false;
    gen_expr(value, static_cast<uint16_t>(x->index));
    return true;
}

void CodeGen::gen_call(Expr &e, uint16_t dst) {
    Symbol *s = e.sym;
    // Arguments go into consecutive registers, in the order in which the callee finds its
    // parameters from its register 0. A function leaves its result in base, so one register is
    // reserved even without arguments.
    uint16_t base = alloc(std::max<uint32_t>(1, static_cast<uint32_t>(e.args.size())));
    for (size_t i = 0; i < e.args.size(); ++i)
        gen_value(*e.args[i], s->params[i], static_cast<uint16_t>(base + i));
    emit(Op::CALL, base, s->index, e.args.size());
    if (s->is_func && base != dst) emit(Op::MOVE, dst, base);
}

void CodeGen::gen_io(Expr &e, bool reading, bool line) {
    uint16_t st = alloc();
    size_t first = 0;
    // A stream as the first argument replaces the default one and is not itself read or written.
    if (!e.args.empty() && e.args[0]->type == kTyStream) {
        gen_expr(*e.args[0], st);
        first = 1;
    } else {
        emit(Op::STDSTREAM, st, reading ? 0 : 1);
    }
    uint16_t v = alloc();
    for (size_t i = first; i < e.args.size(); ++i) {
        Expr &a = *e.args[i];
        if (reading) {
            emit(Op::READ, st, v, a.type);
            // Stored before the next item is read, and index arguments are computed at that point,
            // so read(i, a(i)) uses the new value of i.
            gen_store(a, v);
        } else {
            gen_expr(a, v);
            emit(Op::WRITE, st, v, a.type);
        }
    }
    if (line) emit(reading ? Op::READNL : Op::WRITENL, st);
}

void CodeGen::gen_builtin(Expr &e, uint16_t dst) {
    Bi b = static_cast<Bi>(e.ival);
    auto call1 = [&](Builtin id, uint32_t arg_type) {
        gen_value(*e.args[0], arg_type, dst);
        emit(Op::BUILTIN, dst, static_cast<uint32_t>(id), 1);
    };
    switch (b) {
    case Bi::Write: return gen_io(e, false, false);
    case Bi::Writeln: return gen_io(e, false, true);
    case Bi::Read: return gen_io(e, true, false);
    case Bi::Readln: return gen_io(e, true, true);
    case Bi::Open: {
        uint16_t n = alloc(2);
        gen_expr(*e.args[0], n);
        gen_expr(*e.args[1], n + 1);
        emit(Op::OPEN, dst, n, n + 1);
        return;
    }
    case Bi::Close:
        gen_expr(*e.args[0], dst);
        emit(Op::CLOSE, dst);
        return;
    case Bi::Exit:
        gen_expr(*e.args[0], dst);
        emit(Op::EXIT, dst);
        return;
    case Bi::Sleep: return call1(Builtin::Sleep, kTyInt);
    case Bi::Exists: return gen_exists(e, dst);
    case Bi::Include:
        if (e.args[1]->kind == ExprKind::Tuple) return gen_include_member(e);
        [[fallthrough]];
    case Bi::Append: {
        uint16_t c = alloc(2);
        gen_expr(*e.args[0], c);
        const TypeDesc &d = p_.types[e.args[0]->type];
        uint32_t elem = b == Bi::Append ? d.elem : (d.base() == KVAL_BASE_REAL ? kTyReal : e.args[1]->type);
        gen_value(*e.args[1], elem, c + 1);
        emit(b == Bi::Append ? Op::LISTADD : Op::SETADD, c, c + 1);
        return;
    }
    case Bi::Size:
        gen_expr(*e.args[0], dst);
        emit(e.args[0]->type == kTyString ? Op::STRLEN : Op::SIZE, dst, dst);
        return;
    case Bi::Str: {
        uint32_t t = e.args[0]->type;
        if (e.args.size() == 3) {
            // A precision writes the number as a real with that many decimals.
            uint16_t digits = alloc();
            gen_value(*e.args[0], kTyReal, dst);
            gen_value(*e.args[2], kTyInt, digits);
            emit(Op::FIXR, dst, dst, digits);
        } else {
            gen_expr(*e.args[0], dst);
            if (t == kTyInt) emit(Op::STRI, dst, dst);
            else if (t == kTyReal) emit(Op::STRR, dst, dst);
            else if (t == kTyBool) emit(Op::STRB, dst, dst);
            else if (t == kTyText) emit(Op::TEXTSTR, dst, dst);
        }
        if (e.args.size() >= 2) {
            uint16_t width = alloc();
            gen_value(*e.args[1], kTyInt, width);
            emit(Op::PAD, dst, dst, width);
        }
        return;
    }
    case Bi::Card:
        gen_expr(*e.args[0], dst);
        emit(Op::SIZE, dst, dst);
        return;
    case Bi::Ceil: return call1(Builtin::Ceil, kTyReal);
    case Bi::Exp: return call1(Builtin::Exp, kTyReal);
    case Bi::Log: return call1(Builtin::Log, kTyReal);
    case Bi::Abs: return call1(e.type == kTyInt ? Builtin::AbsI : Builtin::AbsR, e.type);
    case Bi::Sqrt: return call1(Builtin::Sqrt, kTyReal);
    case Bi::Floor: return call1(Builtin::Floor, kTyReal);
    case Bi::Round: return call1(Builtin::Round, kTyReal);
    case Bi::Stdin:
    case Bi::Stdout:
    case Bi::Stderr:
    case Bi::None: break;
    }
    error(e.pos, "internal: unknown builtin");
}

}  // namespace kval::mc
