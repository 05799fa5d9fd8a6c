#include "compiler/codegen.h"

#include "bim/format.h"

#include <climits>
#include <cstring>
#include <limits>

namespace kval::mc {

void CodeGen::error(Pos at, const std::string &msg) { throw CompileError(KVAL_COMP_SEMANTIC, at, msg); }

uint16_t CodeGen::u16(size_t v, const char *what) {
    if (v > 0xFFFF) error(cur_, std::string("model too large: more than 65535 ") + what);
    return static_cast<uint16_t>(v);
}

uint16_t CodeGen::alloc(uint32_t n) {
    uint32_t first = top_;
    top_ += n;
    u16(top_, "registers in one routine");
    if (top_ > r_->nregs) r_->nregs = top_;
    return static_cast<uint16_t>(first);
}

size_t CodeGen::emit(Op op, uint32_t a, uint32_t b, uint32_t c) {
    if (a > 0xFFFF || b > 0xFFFF || c > 0xFFFF)
        error(cur_, "model too large: an operand exceeds 65535 (too many entities, types or arguments)");
    Insn in;
    in.op = static_cast<uint16_t>(op);
    in.a = static_cast<uint16_t>(a);
    in.b = static_cast<uint16_t>(b);
    in.c = static_cast<uint16_t>(c);
    r_->code.push_back(in);
    r_->pos.push_back({cur_.line, cur_.col});
    // A longer routine would compile and then fail to load: a BIM table
    // holds at most kMaxCount items.
    if (r_->code.size() > bim::kMaxCount) error(cur_, "model too large: routine code too long");
    return r_->code.size() - 1;
}

void CodeGen::patch_to_here(size_t jump) {
    r_->code[jump].set_jump(static_cast<int32_t>(r_->code.size() - (jump + 1)));
}

void CodeGen::jump_back(Op op, uint32_t a, size_t target) {
    size_t at = emit(op, a);
    r_->code[at].set_jump(static_cast<int32_t>(int64_t(target) - int64_t(at + 1)));
}

uint16_t CodeGen::k_int(int32_t v) {
    auto [it, fresh] = ints_.try_emplace(v, 0);
    if (fresh) {
        it->second = u16(p_.ints.size(), "integer constants");
        p_.ints.push_back(v);
    }
    return it->second;
}

uint16_t CodeGen::k_real(double v) {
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
    // Parameter defaults go to the pools first, so that every parameter's
    // `init` is known before any code refers to the pools.
    for (auto &d : m_.decls) {
        if (d->kind != DeclKind::Param) continue;
        Expr *v = d->value.get();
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
    top_ = nparams;
    r.nregs = nparams;
    gen_block(body);
    emit(Op::RET0);
    r_ = nullptr;
}

void CodeGen::gen_block(Block &b) {
    uint32_t saved = top_;  // the block's locals end with it
    for (StmtPtr &s : b) {
        cur_ = s->pos;
        if (s->kind == StmtKind::Local) {
            gen_local(*s);
            continue;
        }
        Scratch scratch(*this);
        gen_stmt(*s);
    }
    top_ = saved;
}

// A local keeps its register until its block ends.
void CodeGen::gen_local(Stmt &s) {
    uint16_t reg = alloc();
    s.sym->index = reg;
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
            size_t skip;
            {
                Scratch sc(*this);
                uint16_t c = alloc();
                gen_expr(*s.conds[i], c);
                cur_ = s.conds[i]->pos;
                skip = emit(Op::JMPF, c);
            }
            gen_block(s.blocks[i]);
            if (i + 1 < s.blocks.size()) to_end.push_back(emit(Op::JMP));
            patch_to_here(skip);
        }
        if (s.blocks.size() > s.conds.size()) gen_block(s.blocks.back());
        for (size_t j : to_end) patch_to_here(j);
        return;
    }
    case StmtKind::While: {
        size_t top = r_->code.size();
        size_t out;
        {
            Scratch sc(*this);
            uint16_t c = alloc();
            gen_expr(*s.conds[0], c);
            out = emit(Op::JMPF, c);
        }
        gen_block(s.blocks[0]);
        jump_back(Op::JMP, 0, top);
        patch_to_here(out);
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
        emit(Op::INITB, t, s.block_index);
        return;
    }
    case StmtKind::Decl: return gen_decl(*s.decl);
    case StmtKind::Solve: return gen_solve(s);
    case StmtKind::Local: return;  // handled by gen_block
    }
}

void CodeGen::gen_hidden_ranges(const TypeExpr &t) {
    for (const ArrayIndex &ix : t.indices) {
        if (!ix.lo) continue;
        Scratch sc(*this);
        uint16_t r = alloc(3);
        gen_value(*ix.lo, kTyInt, r + 1);
        gen_value(*ix.hi, kTyInt, r + 2);
        emit(Op::RANGE, r, r + 1, r + 2);
        emit(Op::GSET, r, ix.hidden);
    }
    if (t.elem) gen_hidden_ranges(*t.elem);
}

void CodeGen::gen_decl(Decl &d) {
    cur_ = d.pos;
    uint32_t g = d.sym->index;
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
    if (target.kind == ExprKind::Attr) return gen_attr_store(target, value);
    if (has_base(target.type, KVAL_BASE_CONSTRAINT)) return gen_constraint(target, value);
    uint32_t type = target.type;
    bool container = p_.types[type].structure() == KVAL_STRUCT_SET ||
                     p_.types[type].structure() == KVAL_STRUCT_LIST ||
                     p_.types[type].structure() == KVAL_STRUCT_ARRAY;
    uint16_t v = alloc();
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
    gen_index_loops(s.over, 0, [&] { gen_block(s.blocks[0]); });
    top_ = saved;
}

// The loop's registers stay allocated until the caller resets top_.
CodeGen::Loop CodeGen::open_loop(Expr &domain, Symbol &var) {
    if (domain.kind == ExprKind::Range) {
        uint16_t a = alloc(2);
        var.index = a;
        gen_value(*domain.args[0], kTyInt, a);
        gen_value(*domain.args[1], kTyInt, a + 1);
        size_t prep = emit(Op::FORPREP, a);
        return {true, a, r_->code.size(), prep};
    }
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
    return {false, it, top, emit(Op::JMP)};
}

void CodeGen::close_loop(const Loop &l) {
    if (l.counted) jump_back(Op::FORLOOP, l.reg, l.top);
    else jump_back(Op::JMP, 0, l.top);
    patch_to_here(l.exit);
}

// An aggregate accumulates in its own register, starting from the
// operation's neutral value (0, 1, or the largest / smallest value for min
// and max, which also note in `seen` that a value came, so that an
// aggregate over no values fails).
void CodeGen::gen_aggregate(Expr &e, uint16_t dst) {
    Agg op = static_cast<Agg>(e.ival);
    bool ints = e.type == kTyInt;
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
        seen = alloc();
        emit(Op::KBOOL, seen, 0);
    }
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
    if (seen) emit(Op::NOVALUES, seen, op == Agg::Min ? 0 : 1);
    emit(Op::MOVE, dst, acc);
}

// The loop of index k around the levels inside it; the leaf at the end.
void CodeGen::gen_index_loops(std::vector<AggIndex> &over, size_t k, const std::function<void()> &leaf) {
    if (k == over.size()) return leaf();
    AggIndex &ix = over[k];
    uint32_t saved = top_;
    Loop l = open_loop(*ix.domain, *ix.sym);
    size_t skip = 0;
    if (ix.cond) {
        Scratch sc(*this);
        uint16_t c = alloc();
        gen_expr(*ix.cond, c);
        skip = emit(Op::JMPF, c);
    }
    gen_index_loops(over, k + 1, leaf);
    if (ix.cond) patch_to_here(skip);
    close_loop(l);
    top_ = saved;
}

void CodeGen::gen_default(uint32_t type, uint16_t dst) {
    switch (type) {
    case kTyInt: emit(Op::KINT, dst, k_int(0)); break;
    case kTyReal: emit(Op::KREAL, dst, k_real(0.0)); break;
    case kTyString: emit(Op::KSTR, dst, k_str("")); break;
    case kTyBool: emit(Op::KBOOL, dst, 0); break;
    case kTyText:
        emit(Op::KSTR, dst, k_str(""));
        emit(Op::TOTEXT, dst, dst);
        break;
    default:
        if (has_base(type, KVAL_BASE_LINEAR)) emit(Op::LINNEW, dst);
        break;  // streams and handles start undefined
    }
}

void CodeGen::gen_value(Expr &e, uint32_t want, uint16_t dst) {
    if (has_base(want, KVAL_BASE_LINEAR)) return gen_linear_value(e, dst);
    gen_expr(e, dst);
    gen_convert(e.type, want, dst);
}

// Converts the value of type `from` in register reg, in place, to `want`.
void CodeGen::gen_convert(uint32_t from, uint32_t want, uint16_t reg) {
    if (from == want || want == kNoIndex) return;
    const TypeDesc &w = p_.types[want];
    if (w.structure() == KVAL_STRUCT_UNION) {
        uint32_t member = from;
        bool direct = false;
        for (uint32_t m : w.refs) direct = direct || m == from;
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
        emit(has_base(e.type, KVAL_BASE_DECISION) ? Op::DVARGET : Op::ARRGET, dst, base, base + 1);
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
    case ExprKind::SetLit:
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
    const TypeDesc &arr = p_.types[e.args[0]->type];
    for (size_t i = 1; i < e.args.size(); ++i) {
        uint32_t set_type = p_.globals[arr.refs[i - 1]].type;
        int32_t base = p_.types[set_type].base();
        uint32_t want = base == KVAL_BASE_REAL ? kTyReal : e.args[i]->type;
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
    gen_expr(*links.front()->args[0], dst);
    for (Expr *link : links) {
        Scratch sc(*this);
        cur_ = link->pos;
        gen_binary_link(*link, dst);
    }
}

// One operator of a chain: `acc` holds the value of its left operand and
// receives its result.
void CodeGen::gen_binary_link(Expr &e, uint16_t acc) {
    Expr &l = *e.args[0];
    Expr &r = *e.args[1];
    if (e.op == Tok::Kw_and || e.op == Tok::Kw_or) {
        size_t j = emit(e.op == Tok::Kw_and ? Op::JMPF : Op::JMPT, acc);
        gen_expr(r, acc);
        patch_to_here(j);
        return;
    }
    uint16_t dst = acc, a = acc, b = alloc();
    if (e.op == Tok::Kw_in) {
        int32_t base = p_.types[r.type].base();
        gen_convert(l.type, base == KVAL_BASE_REAL ? kTyReal : l.type, a);
        gen_expr(r, b);
        emit(Op::INSET, dst, a, b);
        return;
    }
    if (p_.types[e.type].structure() == KVAL_STRUCT_SET) {
        gen_expr(r, b);
        emit(e.op == Tok::Plus ? Op::SETUNION : e.op == Tok::Star ? Op::SETINTER : Op::SETDIFF, dst, a, b);
        return;
    }
    // Operand type: integers stay integers, a real makes both real.
    uint32_t opt = l.type == r.type ? l.type : kTyReal;
    if (e.op == Tok::Slash) opt = kTyReal;
    gen_convert(l.type, opt, a);
    gen_value(r, opt, b);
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
    case Tok::Gt: emit(pick(Op::LTI, Op::LTR, Op::LTS, Op::NOP), dst, b, a); break;
    case Tok::Ge: emit(pick(Op::LEI, Op::LER, Op::LES, Op::NOP), dst, b, a); break;
    default: error(e.pos, "internal: unknown operator");
    }
}

void CodeGen::gen_call(Expr &e, uint16_t dst) {
    Symbol *s = e.sym;
    uint16_t base = alloc(std::max<uint32_t>(1, static_cast<uint32_t>(e.args.size())));
    for (size_t i = 0; i < e.args.size(); ++i)
        gen_value(*e.args[i], s->params[i], static_cast<uint16_t>(base + i));
    emit(Op::CALL, base, s->index, e.args.size());
    if (s->is_func && base != dst) emit(Op::MOVE, dst, base);
}

void CodeGen::gen_io(Expr &e, bool reading, bool line) {
    uint16_t st = alloc();
    size_t first = 0;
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
    case Bi::Include:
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
