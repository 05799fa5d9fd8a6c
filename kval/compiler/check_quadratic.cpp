// Semantic checks of quadratic objectives. Within the objective of a solve
// (the sums, differences, products, quotients by numbers and sum
// aggregates it is made of) a product of two expressions with variables,
// and the square x^2 of one, is a quadratic expression; a quadratic one
// times a number stays quadratic. Anywhere else, in the index, argument or
// condition of an objective's part as well, such a product is refused as
// non-linear. A product of two `linear` values in an objective is typed
// quadratic too: the interpreter makes it (QUADMUL) whether or not both
// hold variables, and refuses a product of three expressions with
// variables. For a quadratic expression, Expr::vars says that it visibly
// holds a product of variables (or variables besides its products): a
// product of it with an expression that visibly holds variables is refused
// here.
#include "compiler/check.h"

namespace kval::mc {

namespace {
TypeDesc scalar_of(int32_t base) {
    TypeDesc d;
    d.code = base;
    return d;
}
}  // namespace

uint32_t Checker::quadratic_type() { return intern(scalar_of(KVAL_BASE_QUADRATIC)); }

// In an objective: its parts are checked as anywhere else with their
// operands as parts again; every other expression with the objective left.
uint32_t Checker::check_objective_part(Expr &e) {
    bool part = e.kind == ExprKind::Binary || e.kind == ExprKind::Unary || e.kind == ExprKind::Aggregate;
    if (part) {
        objective_part_ = true;
        return check_expr(e);
    }
    in_objective_ = false;
    uint32_t t = check_expr(e);
    in_objective_ = true;
    return t;
}

// A binary operation of check_linear_binary that makes or takes a
// quadratic expression; kNoIndex when it is linear (or refused as such).
uint32_t Checker::check_quadratic_product(Expr &e) {
    Expr &l = *e.args[0];
    Expr &r = *e.args[1];
    bool lq = is_quadratic(l.type), rq = is_quadratic(r.type);
    auto operands = [&] {
        for (Expr *x : {&l, &r})
            if (!is_numeric(x->type) && !is_linear_operand(x->type) && !is_quadratic(x->type))
                error(e.pos, "operator " + tok_name(e.op) + " cannot combine " + type_text(l.type) + " and " +
                                 type_text(r.type));
    };
    auto quadratic = [&](bool visible) {
        operands();
        e.vars = visible;
        return quadratic_type();
    };
    switch (e.op) {
    case Tok::Plus:
    case Tok::Minus: return quadratic(l.vars || r.vars);  // a side is quadratic
    case Tok::Star:
        if (lq || rq) {
            if ((lq && rq) || (l.vars && r.vars))
                error(e.pos, "non-linear term: a product of a quadratic expression and an expression with decision variables");
            return quadratic(l.vars || r.vars);
        }
        if (!in_objective_ || is_numeric(l.type) || is_numeric(r.type)) return kNoIndex;
        return quadratic(l.vars && r.vars);
    case Tok::Slash:
        if (rq || r.vars) error(e.pos, "non-linear term: a division by an expression with decision variables");
        return quadratic(l.vars);  // the left side is quadratic
    case Tok::Caret:
        if (lq) error(e.pos, "non-linear term: a power of a quadratic expression");
        if (in_objective_ && r.kind == ExprKind::Int && r.ival == 2) return quadratic(l.vars);
        return kNoIndex;
    default:
        if (lq || rq)
            error(e.pos, "operator " + tok_name(e.op) + " cannot take a quadratic expression (it is allowed only as "
                                                      "the objective of minimise or maximise)");
        return kNoIndex;
    }
}

}  // namespace kval::mc
