// Semantic checks of optimisation models: decision variables and their
// kinds and bounds, linear expressions, constraints, attributes and the
// objective of a solve. A product of two expressions that visibly hold
// variables is refused here; one through a `linear` value the interpreter
// refuses when it meets it.
#include "compiler/check.h"
#include "compiler/language_tables.h"

namespace kval::mc {

namespace {

template <class Attr, size_t N>
std::string names_of(const Attr (&list)[N]) {
    std::string out;
    for (const Attr &a : list) out += std::string(out.empty() ? "" : ", ") + a.name;
    return out;
}

// The base alone serves as the code of a scalar type; the other fields keep their defaults.
TypeDesc scalar(int32_t base) {
    TypeDesc d;
    d.code = base;
    return d;
}

bool is_comparison(const Expr &e) {
    if (e.kind != ExprKind::Binary) return false;
    switch (e.op) {
    case Tok::Eq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: return true;
    default: return false;
    }
}

}  // namespace

// The result is recognised through has_base, which looks at structure and base, not by comparing
// it with a fixed index as is done for kTyInt and kTyReal.
uint32_t Checker::linear_type() { return intern(scalar(KVAL_BASE_LINEAR)); }

bool Checker::is_problem_type(uint32_t t) const {
    // This must come first, since kNoIndex is not a valid position in p_.types.
    if (t == kNoIndex) return false;
    const TypeDesc &d = p_.types[t];
    bool scalar_or_array = d.structure() == KVAL_STRUCT_SCALAR || d.structure() == KVAL_STRUCT_ARRAY;
    return scalar_or_array && (d.base() == KVAL_BASE_DECISION || d.base() == KVAL_BASE_CONSTRAINT);
}

// The kind and bounds written after `decision` belong to an entity's
// declaration: they are the variables' when the declaration is reached.
void Checker::check_variable_spec(TypeExpr &t) {
    if (!t.var_spec) return;
    if (!declaring_entity_)
        error(t.pos, "the kind and bounds of decision variables are given where an entity is declared");
    if (t.var_kind == VarKind::Binary && (t.var_free || t.var_lo))
        error(t.pos, "a binary variable has the bounds 0 and 1");
    // Only var_lo is tested, so var_hi must be set whenever var_lo is.
    if (t.var_lo) {
        check_value(*t.var_lo, kTyReal, "lower bound");
        check_value(*t.var_hi, kTyReal, "upper bound");
    }
}

void Checker::check_problem_entity(Decl &d, uint32_t type) {
    // Past this line the type is a scalar or array of decisions or constraints, or a scalar linear
    // expression.
    if (!is_problem_type(type) && !is_linear(type)) return;
    const char *what = is_linear(type) ? "a linear expression" : "a decision variable or constraint";
    if (d.kind != DeclKind::Var) error(d.pos, std::string("'") + d.name + "' cannot be a constant holding " + what);
    const TypeDesc &t = p_.types[type];
    // The base of an array is that of its elements, so this refuses a value for a single variable
    // and for an array of them alike.
    if (t.base() == KVAL_BASE_DECISION && d.value)
        error(d.value->pos, "a decision variable has no initial value (its bounds are set with .lb and .ub)");
    // A scalar constraint passes with a value; only the array form is refused.
    if (t.structure() == KVAL_STRUCT_ARRAY && t.base() == KVAL_BASE_CONSTRAINT && d.value)
        error(d.value->pos, "an array of constraints is stated entry by entry");
}

// `ENTITY.ATTR` in an init-to block: the attribute's reals are sent from a
// hidden entity of the entity's shape (one per attribute, shared by every
// block that sends it), which the block fills just before it runs. In an
// init-from block, `x.start` is read into that entity (filled with the
// starts as they stand first, so that entries the data lacks keep theirs)
// and handed to the variables after the block.
void Checker::check_attribute_label(Label &l, bool to) {
    const std::string what = "'" + l.label + "'";
    uint32_t t = l.sym->type;
    if (!to && (l.attr != "start" || p_.types[t].base() != KVAL_BASE_DECISION))
        error(l.pos, "cannot initialise " + what + ": attributes are sent to data, not read from it (but for the "
                     "starting values x.start of variables)");
    if (!is_problem_type(t))
        error(l.pos, what + ": only decision variables and constraints have attributes to send");
    const TypeDesc from = p_.types[t];  // a copy: interning below may move the table
    l.attr_code = find_entity_attr(from.base(), l.attr);
    if (l.attr_code < 0) {
        bool variable = from.base() == KVAL_BASE_DECISION;
        error(l.pos, "unknown attribute '" + l.attr + "' of " + (variable ? "a decision variable" : "a constraint") +
                         " (" + (variable ? names_of(kVariableAttrs) : names_of(kConstraintAttrs)) + ")");
    }
    uint32_t type = kTyReal;
    if (from.structure() == KVAL_STRUCT_ARRAY) {
        TypeDesc reals = from;
        reals.code = KVAL_STRUCT_ARRAY | KVAL_BASE_REAL;
        reals.elem = kTyReal;
        type = intern(reals);
    }
    l.attr_global = attribute_global(l.name + "." + l.attr, type);
}

// `problem.NAME` in an init-to block: a fact of the last solve, sent from
// a hidden entity as the attributes of entities are.
void Checker::check_problem_fact_label(Label &l, bool to) {
    if (!to) error(l.pos, "cannot initialise '" + l.label + "': the problem's facts are sent to data, not read from it");
    const ProblemAttrName *a = find_problem_attr(l.attr);
    if (!a) error(l.pos, "unknown attribute '" + l.attr + "' of the problem (" + names_of(kProblemAttrs) + ")");
    l.problem_fact = true;
    l.attr_code = a->code;
    l.attr_global = attribute_global(l.name + "." + l.attr, intern(scalar(a->base)));
}

uint32_t Checker::attribute_global(const std::string &name, uint32_t type) {
    auto known = attribute_globals_.find(name);
    if (known != attribute_globals_.end()) return known->second;
    Global g;
    g.name = name;
    g.type = type;
    g.flags = kGlobalHidden;
    uint32_t index = static_cast<uint32_t>(p_.globals.size());
    p_.globals.push_back(g);
    attribute_globals_.emplace(name, index);
    return index;
}

void Checker::check_problem_label(const Label &l, uint32_t t, bool to) {
    if (is_linear(t)) error(l.pos, "a linear expression cannot be exchanged as data (write its .sol)");
    // The direction matters here: variables and constraints pass when `to` is set and are refused
    // when it is not.
    if (!to && is_problem_type(t))
        error(l.pos, "cannot initialise '" + l.name + "': decision variables and constraints get their values from a solve");
}

// +, -, *, / and comparisons with a variable or a linear expression on
// either side; the operands are checked.
uint32_t Checker::check_linear_binary(Expr &e) {
    Expr &l = *e.args[0];
    Expr &r = *e.args[1];
    if (e.op == Tok::Star || e.op == Tok::Caret || is_quadratic(l.type) || is_quadratic(r.type))
        if (uint32_t t = check_quadratic_product(e); t != kNoIndex) return t;
    auto operand = [&](Expr &x) {
        if (!is_numeric(x.type) && !is_linear_operand(x.type))
            error(e.pos, "operator " + tok_name(e.op) + " cannot combine " + type_text(l.type) + " and " +
                             type_text(r.type));
    };
    switch (e.op) {
    case Tok::Plus:
    case Tok::Minus: break;
    case Tok::Star:
        if (l.vars && r.vars) error(e.pos, kNonLinearProductText);
        break;
    case Tok::Slash:
        if (r.vars) error(e.pos, "non-linear term: a division by an expression with decision variables");
        break;
    case Tok::Caret: error(e.pos, "non-linear term: a power of an expression with decision variables");
    case Tok::Le:
    case Tok::Ge:
    case Tok::Eq:
        error(e.pos, "a comparison with decision variables is a constraint: assign it to a constraint entity");
    case Tok::Lt:
    case Tok::Gt:
    case Tok::Ne: error(e.pos, "a constraint is written with <=, >= or =");
    default:
        error(e.pos, "operator " + tok_name(e.op) + " cannot combine " + type_text(l.type) + " and " +
                         type_text(r.type));
    }
    operand(l);
    operand(r);
    e.vars = l.vars || r.vars;
    return linear_type();
}

// lhs <= rhs, lhs >= rhs, lhs = rhs (numbers and linear expressions), or
// ranged: lo <= expression <= hi, hi >= expression >= lo (numbers lo, hi).
void Checker::check_constraint(Expr &e) {
    auto side = [&](Expr &x) {
        uint32_t t = x.kind == ExprKind::Range ? kTyRange : check_expr(x);
        if (!is_numeric(t) && !is_linear_operand(t))
            error(x.pos, "a constraint compares numbers and linear expressions, not " + type_text(t));
    };
    if (!is_comparison(e) || (e.op != Tok::Le && e.op != Tok::Ge && e.op != Tok::Eq))
        error(e.pos, "a constraint is written lhs <= rhs, lhs >= rhs, lhs = rhs or lo <= expression <= hi");
    Expr &l = *e.args[0];
    if (is_comparison(l)) {
        if (l.op != e.op || e.op == Tok::Eq)
            error(e.pos, "a ranged constraint is lo <= expression <= hi (or hi >= expression >= lo)");
        check_value(*l.args[0], kTyReal, "bound of a ranged constraint");
        side(*l.args[1]);
        check_value(*e.args[1], kTyReal, "bound of a ranged constraint");
        l.type = intern(scalar(KVAL_BASE_CONSTRAINT));
    } else {
        side(l);
        bool noted = note_ended_aggregate(l, e.op);
        side(*e.args[1]);
        if (noted) ended_.pop_back();
    }
    e.type = intern(scalar(KVAL_BASE_CONSTRAINT));
}

// A constraint is stated on an entity, or an entry of an array of
// constraints (also one passed to a routine), which gives the row its name.
void Checker::check_constraint_target(Expr &target) {
    // Only a bare name is tested, and its symbol must already be resolved. An indexed target
    // passes whatever its symbol is, which admits entries of an array parameter.
    if (target.kind == ExprKind::Name && target.sym->kind != SymKind::Global)
        error(target.pos, "a constraint is stated on an entity or an entry of an array of constraints");
}

uint32_t Checker::check_attr(Expr &e, bool assigning) {
    Expr &base = *e.args[0];
    if (base.kind == ExprKind::Name && base.text == kProblemName && !lookup(kProblemName)) {
        const ProblemAttrName *readable = find_problem_attr(e.text);
        const SolverSetting *setting = find_solver_setting(e.text);
        if (assigning && readable) error(e.pos, "problem." + e.text + " cannot be assigned");
        if (!assigning && setting) error(e.pos, "problem." + e.text + " is a solver setting: it can be assigned, not read");
        if (!readable && !setting)
            error(e.pos, "unknown attribute '" + e.text + "' of the problem (" + names_of(kProblemAttrs) +
                             "; settings " + names_of(kSolverSettings) + ")");
        e.ival = readable ? readable->code : setting->code;
        e.bval = true;
        return e.type = intern(scalar(readable ? readable->base : setting->base));
    }
    uint32_t t = check_expr(base);
    auto find = [&](const auto &list, const char *what) {
        for (const AttrName &a : list)
            if (e.text == a.name) return a.code;
        error(e.pos, "unknown attribute '" + e.text + "' of " + what + " (" + names_of(list) + ")");
    };
    if (is_decision(t)) {
        e.ival = find(kVariableAttrs, "a decision variable");
        if (assigning && !assignable_variable_attr(e.ival))
            error(e.pos, "only the bounds .lb and .ub and the starting value .start of a variable can be assigned");
    } else if (is_constraint(t)) {
        e.ival = find(kConstraintAttrs, "a constraint");
        if (assigning) error(e.pos, "the attributes of a constraint cannot be assigned (state the constraint again)");
    } else if (is_linear(t)) {
        if (e.text != "sol") error(e.pos, "unknown attribute '" + e.text + "' of a linear expression (sol)");
        if (assigning) error(e.pos, "the value of a linear expression cannot be assigned");
        e.ival = 0;
    } else {
        error(e.pos, "a value of type " + type_text(t) +
                         " has no attributes (decision variables, constraints, linear expressions and the problem have)");
    }
    return e.type = kTyReal;
}

void Checker::check_solve(Stmt &s) {
    in_objective_ = true;
    uint32_t t = check_expr(*s.value);
    in_objective_ = false;
    if (!is_numeric(t) && !is_linear_operand(t) && !is_quadratic(t))
        error(s.value->pos, "the objective is a number or a linear expression, not " + type_text(t));
}

}  // namespace kval::mc
