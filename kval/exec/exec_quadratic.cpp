// Quadratic objectives: the product of two expressions with variables,
// which only an objective may hold, and the texts of the solves that the
// solver cannot do.
#include "exec/exec_problem.h"

#include "exec/exec_heap.h"
#include "optim/hessian.h"

namespace kval::exec {

namespace {
inline constexpr char kCubicProduct[] =
    "non-linear term: a product of a quadratic expression and an expression with decision variables";
inline constexpr char kQuadraticTooLong[] = "a quadratic expression of more than 2^24 terms";

void check_quadratic_terms(size_t terms) {
    if (terms > kMaxLinearTerms) fail_error(kQuadraticTooLong);
}
}  // namespace

void add_quadratic(LinObj &acc, const LinObj &src, double scale) {
    check_quadratic_terms(acc.quadratic.size() + src.quadratic.size());
    reserve_more(acc.quadratic, src.quadratic.size());
    for (const optim::QuadTerm &t : src.quadratic) acc.quadratic.push_back({t.first, t.second, t.coefficient * scale});
}

// (cx + Lx)(cy + Ly) = cx cy + cx Ly + cy Lx + Lx Ly, where Lx Ly gives a
// quadratic term per pair of terms (merged later, by the problem).
Cell quadratic_product(Heap &heap, Cell a, Cell b) {
    static const LinObj kEmpty;
    const LinObj *x = a.p ? static_cast<const LinObj *>(a.p) : &kEmpty;
    const LinObj *y = b.p ? static_cast<const LinObj *>(b.p) : &kEmpty;
    if ((!x->quadratic.empty() && !y->terms.empty()) || (!y->quadratic.empty() && !x->terms.empty()) ||
        (!x->quadratic.empty() && !y->quadratic.empty()))
        fail_error(kCubicProduct);
    auto *out = heap.make<LinObj>();
    add_linear(*out, x, y->constant);
    add_linear(*out, y, x->constant);
    out->constant = x->constant * y->constant;
    size_t pairs = x->terms.size() * y->terms.size();
    if (!x->terms.empty() && pairs / x->terms.size() != y->terms.size()) fail_error(kQuadraticTooLong);
    check_quadratic_terms(out->quadratic.size() + pairs);
    out->quadratic.reserve(out->quadratic.size() + pairs);
    for (const optim::Term &s : x->terms)
        for (const optim::Term &t : y->terms)
            out->quadratic.push_back({s.column, t.column, s.coefficient * t.coefficient});
    return cell_ptr(out);
}

std::string refusal_text(optim::SolveRefusal refusal, bool maximise) {
    switch (refusal) {
    case optim::SolveRefusal::QuadraticWithIntegers:
        return "a quadratic objective with integer or binary variables: the solver solves quadratic objectives of "
               "continuous variables only";
    case optim::SolveRefusal::QuadraticNotConvex:
        return maximise ? "the quadratic objective is not concave: the solver maximises concave quadratic objectives "
                          "only"
                        : "the quadratic objective is not convex: the solver minimises convex quadratic objectives "
                          "only";
    case optim::SolveRefusal::QuadraticTooLarge:
        return "a quadratic objective over more than " + std::to_string(optim::kMaxCheckedQuadraticColumns) +
               " variables: too large to check that it is convex";
    case optim::SolveRefusal::None: break;
    }
    return {};
}

}  // namespace kval::exec
