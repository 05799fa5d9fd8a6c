// Code of optimisation models: decision variables, linear expressions,
// constraints, attributes and solves.
//
// A linear expression is built in one accumulator (LINNEW): every variable
// of it becomes one LINTERM that appends coefficient and column, every
// number one LINCONST, and a sum aggregate appends its terms from inside
// its loops. So a sum over a million index combinations makes one object,
// not one per term or partial sum. Factors (c * x, -x, x / 4) are carried
// down as the register of the scale of the part being appended.
//
// An objective may be quadratic: a product of two expressions with
// variables, or a square x^2, is made from its two sides' values by
// QUADMUL and added to the accumulator like a linear value.
#include "compiler/codegen.h"

#include <limits>

namespace kval::mc {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

bool is_linear_op(const Expr &e) {
    return e.kind == ExprKind::Binary && (e.op == Tok::Plus || e.op == Tok::Minus);
}
bool is_comparison(const Expr &e) {
    return e.kind == ExprKind::Binary && (e.op == Tok::Le || e.op == Tok::Ge || e.op == Tok::Eq ||
                                          e.op == Tok::Lt || e.op == Tok::Gt || e.op == Tok::Ne);
}
}  // namespace

// The register holding the scale (made, holding 1, when there is none).
uint16_t CodeGen::scale_register(Scale &s) {
    if (s.reg < 0) {
        s.reg = alloc();
        emit(Op::KREAL, uint32_t(s.reg), k_real(1.0));
    }
    return uint16_t(s.reg);
}

CodeGen::Scale CodeGen::negated(Scale s) {
    uint16_t r = alloc();
    if (s.reg < 0) emit(Op::KREAL, r, k_real(-1.0));
    else emit(Op::NEGR, r, uint32_t(s.reg));
    return {r, false};
}

// The scale times a number.
CodeGen::Scale CodeGen::times(Expr &factor, Scale s) {
    uint16_t r = alloc();
    gen_value(factor, kTyReal, r);
    if (!s.unit) emit(Op::MULR, r, r, uint32_t(s.reg));
    return {r, false};
}

// A linear value in dst: a plain linear name or call as it is (linear
// values never change once built), anything else built in a new one.
void CodeGen::gen_linear_value(Expr &e, uint16_t dst) {
    if (has_base(e.type, KVAL_BASE_LINEAR) && (e.kind == ExprKind::Name || e.kind == ExprKind::Call)) {
        gen_expr(e, dst);
        return;
    }
    Pos saved = cur_;
    cur_ = e.pos;
    emit(Op::LINNEW, dst);
    gen_linear_into(e, dst, Scale{});
    cur_ = saved;
}

// Appends s times the value of e (a number, a variable or a linear
// expression) to the linear expression in acc.
void CodeGen::gen_linear_into(Expr &e, uint16_t acc, Scale s) {
    Scratch sc(*this);
    Pos saved = cur_;
    cur_ = e.pos;
    if (is_numeric(e.type)) {
        uint16_t v = alloc();
        gen_value(e, kTyReal, v);
        if (!s.unit) emit(Op::MULR, v, v, uint32_t(s.reg));
        emit(Op::LINCONST, acc, v);
    } else if (has_base(e.type, KVAL_BASE_DECISION)) {
        uint16_t v = alloc();
        gen_expr(e, v);
        uint16_t k = scale_register(s);
        // An entry of a decision array read by its index values just now
        // becomes one instruction that appends its term.
        Insn &last = r_->code.back();
        if (e.kind == ExprKind::Index && last.op == uint16_t(Op::DVARGET) && last.a == v && last.c == last.b + 1) {
            last = Insn{uint16_t(Op::LINDVTERM), acc, last.b, k};
        } else {
            emit(Op::LINTERM, acc, v, k);
        }
    } else if (e.kind == ExprKind::Unary) {
        gen_linear_into(*e.args[0], acc, negated(s));
    } else if (is_linear_op(e)) {
        gen_linear_chain(e, acc, s);
    } else if (e.kind == ExprKind::Binary) {
        gen_linear_product(e, acc, s);
    } else if (e.kind == ExprKind::Aggregate) {
        // The scale's register is made before the loops, not in them.
        scale_register(s);
        gen_index_loops(e.over, 0, [&] { gen_linear_into(*e.args[0], acc, s); });
    } else {
        // A linear value (an entity, a local, a function's result).
        uint16_t v = alloc();
        gen_expr(e, v);
        emit(Op::LINADD, acc, v, scale_register(s));
    }
    cur_ = saved;
}

// a + b - c ...: the left edge of linear sums walked in a loop, so that a
// long chain is no depth of recursion.
void CodeGen::gen_linear_chain(Expr &e, uint16_t acc, Scale s) {
    std::vector<Expr *> links;
    for (Expr *at = &e; is_linear_op(*at) && (has_base(at->type, KVAL_BASE_LINEAR) || has_base(at->type, KVAL_BASE_QUADRATIC));
         at = at->args[0].get())
        links.push_back(at);
    gen_linear_into(*links.back()->args[0], acc, s);
    Scale minus;
    bool have_minus = false;
    for (size_t i = links.size(); i-- > 0;) {
        Expr &link = *links[i];
        cur_ = link.pos;
        if (link.op == Tok::Minus && !have_minus) {
            minus = negated(s);
            have_minus = true;
        }
        gen_linear_into(*link.args[1], acc, link.op == Tok::Minus ? minus : s);
    }
}

// c * x, x * c, x / c; and a product or quotient of two linear values,
// which the interpreter makes when one of them holds no variable.
void CodeGen::gen_linear_product(Expr &e, uint16_t acc, Scale s) {
    Expr &l = *e.args[0];
    Expr &r = *e.args[1];
    if (e.op == Tok::Star && is_numeric(l.type)) return gen_linear_into(r, acc, times(l, s));
    if (e.op == Tok::Star && is_numeric(r.type)) return gen_linear_into(l, acc, times(r, s));
    if (e.op == Tok::Slash && is_numeric(r.type)) {
        uint16_t q = alloc();
        uint16_t d = alloc();
        if (s.unit) emit(Op::KREAL, q, k_real(1.0));
        else emit(Op::MOVE, q, uint32_t(s.reg));
        gen_value(r, kTyReal, d);
        cur_ = e.pos;
        emit(Op::DIVR, q, q, d);
        return gen_linear_into(l, acc, Scale{q, false});
    }
    uint16_t a = alloc();
    if (e.op == Tok::Caret) {
        // x^2 of an objective
        gen_linear_value(l, a);
        cur_ = e.pos;
        emit(Op::QUADMUL, a, a, a);
        emit(Op::LINADD, acc, a, scale_register(s));
        return;
    }
    uint16_t b = alloc();
    gen_linear_value(l, a);
    gen_linear_value(r, b);
    cur_ = e.pos;
    bool quadratic = has_base(e.type, KVAL_BASE_QUADRATIC) && e.op == Tok::Star;
    emit(quadratic ? Op::QUADMUL : e.op == Tok::Star ? Op::LINMUL : Op::LINDIV, a, a, b);
    emit(Op::LINADD, acc, a, scale_register(s));
}

// The row of a constraint in regs: lower side, upper side, and the linear
// expression between them.
void CodeGen::gen_row(Expr &value, uint16_t regs) {
    uint16_t lo = regs, hi = uint16_t(regs + 1), lin = uint16_t(regs + 2);
    Pos saved = cur_;
    cur_ = value.pos;
    emit(Op::LINNEW, lin);
    Expr &left = *value.args[0];
    if (is_comparison(left)) {
        // lo <= e <= hi, or hi >= e >= lo
        gen_linear_into(*left.args[1], lin, Scale{});
        bool up = value.op == Tok::Le;
        gen_value(up ? *left.args[0] : *value.args[1], kTyReal, lo);
        gen_value(up ? *value.args[1] : *left.args[0], kTyReal, hi);
    } else {
        // lhs - rhs compared with 0
        gen_linear_into(left, lin, Scale{});
        gen_linear_into(*value.args[1], lin, negated(Scale{}));
        emit(Op::KREAL, lo, k_real(value.op == Tok::Le ? -kInf : 0.0));
        emit(Op::KREAL, hi, k_real(value.op == Tok::Ge ? kInf : 0.0));
    }
    cur_ = saved;
}

void CodeGen::gen_constraint(Expr &target, Expr &value) {
    uint16_t row = alloc(3);
    gen_row(value, row);
    cur_ = target.pos;
    if (target.kind == ExprKind::Name) {
        emit(Op::CONSETG, row, target.sym->index);
        return;
    }
    uint16_t base = alloc(static_cast<uint32_t>(target.args.size()));
    gen_index_args(target, base);
    emit(Op::CONSETA, row, base);
}

// The variables of a decision entity where its declaration stands: one
// column (a scalar), or a column per entry of a dense array, with the
// kind and the bounds of the declaration.
void CodeGen::gen_variables(Decl &d) {
    const TypeExpr &t = d.type->form == TypeForm::Array ? *d.type->elem : *d.type;
    uint16_t b = alloc(2);
    if (t.var_lo) {
        gen_value(*t.var_lo, kTyReal, b);
        gen_value(*t.var_hi, kTyReal, uint16_t(b + 1));
    } else {
        cur_ = d.pos;
        emit(Op::KREAL, b, k_real(t.var_free ? -kInf : 0.0));
        emit(Op::KREAL, b + 1, k_real(t.var_kind == VarKind::Binary ? 1.0 : kInf));
    }
    cur_ = d.pos;
    bool array = p_.types[d.sym->type].structure() == KVAL_STRUCT_ARRAY;
    emit(array ? Op::DVARRAY : Op::DVNEW, b, d.sym->index, static_cast<uint32_t>(t.var_kind));
}

void CodeGen::gen_attr(Expr &e, uint16_t dst) {
    if (e.bval) {
        emit(Op::PROBATTR, dst, uint32_t(e.ival));
        return;
    }
    Expr &base = *e.args[0];
    gen_expr(base, dst);
    cur_ = e.pos;
    if (has_base(base.type, KVAL_BASE_DECISION)) emit(Op::DVATTR, dst, dst, uint32_t(e.ival));
    else if (has_base(base.type, KVAL_BASE_CONSTRAINT)) emit(Op::CONATTR, dst, dst, uint32_t(e.ival));
    else emit(Op::LINVAL, dst, dst);
}

// x.lb := v, x.ub := v, problem.SETTING := v
void CodeGen::gen_attr_store(Expr &target, Expr &value) {
    uint16_t v = alloc();
    gen_value(value, target.type, v);
    cur_ = target.pos;
    if (target.bval) {
        emit(Op::PROBSET, v, uint32_t(target.ival - kSetTimeLimit));
        return;
    }
    uint16_t x = alloc();
    gen_expr(*target.args[0], x);
    cur_ = target.pos;
    emit(Op::DVSETB, x, v, uint32_t(target.ival));
}

void CodeGen::gen_solve(Stmt &s) {
    uint16_t objective = alloc();
    gen_linear_value(*s.value, objective);
    cur_ = s.pos;
    emit(Op::SOLVE, objective, s.to ? 1 : 0);
}

}  // namespace kval::mc
