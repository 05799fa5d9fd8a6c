// Semantic checks of compound sets (sets of tuples of basic values): their
// types, tuples in literals, `in` and include, loops binding a name per
// tuple position (over a compound set, a slice S(i, *) or the entries of
// an array), and exists(a[i, j]).
#include "compiler/check.h"

namespace kval::mc {

namespace {
constexpr size_t kMaxArity = 8;

TypeDesc scalar_desc(int32_t code) {
    TypeDesc t;
    t.code = code;
    return t;
}
}  // namespace

uint32_t Checker::tuple_type(const std::vector<uint32_t> &components) {
    TypeDesc t;
    t.code = KVAL_BASE_TUPLE;
    t.refs = components;
    return intern(t);
}

// set of (T1, T2, ...): the set type's elem is the members' tuple type.
uint32_t Checker::compound_set_type(const TypeExpr &t) {
    if (t.members.size() < 2 || t.members.size() > kMaxArity)
        error(t.pos, "a compound set has 2 to 8 positions");
    std::vector<uint32_t> parts;
    for (const TypeExprPtr &m : t.members) parts.push_back(intern(scalar_desc(m->base)));
    TypeDesc d;
    d.code = KVAL_STRUCT_SET | KVAL_BASE_TUPLE | KVAL_TYPE_RANGE_FLAG;
    d.elem = tuple_type(parts);
    return intern(d);
}

std::vector<uint32_t> Checker::components(uint32_t compound) const {
    return p_.types[p_.types[compound].elem].refs;
}

std::string Checker::components_text(const std::vector<uint32_t> &types) const {
    std::string out = "(";
    for (size_t i = 0; i < types.size(); ++i) out += (i ? ", " : "") + type_text(types[i]);
    return out + ")";
}

// The type of each index value of an array: one per basic index set, one
// per tuple position of a compound one.
std::vector<uint32_t> Checker::index_types(uint32_t array) {
    std::vector<uint32_t> out;
    for (int32_t base : index_bases(p_, p_.types[array])) out.push_back(intern(scalar_desc(base)));
    return out;
}

// A tuple whose positions take values of the types `want` (an integer
// where a real is wanted is converted).
uint32_t Checker::check_tuple(Expr &e, const std::vector<uint32_t> &want) {
    if (e.args.size() != want.size())
        error(e.pos, "a tuple of " + std::to_string(e.args.size()) + " values, expected " +
                         std::to_string(want.size()) + " " + components_text(want));
    for (size_t i = 0; i < want.size(); ++i) check_value(*e.args[i], want[i], "tuple value");
    return e.type = tuple_type(want);
}

// (a, b) in S
uint32_t Checker::check_tuple_in(Expr &e) {
    uint32_t set = check_expr(*e.args[1]);
    if (!is_compound(set))
        error(e.args[1]->pos, "a tuple is a member of a compound set, not of " + type_text(set));
    check_tuple(*e.args[0], components(set));
    return e.type = kTyBool;
}

// {(a, b), (c, d), ...}: the positions' types are those of the first
// member's values.
uint32_t Checker::check_compound_literal(Expr &e) {
    Expr &first = *e.args[0];
    std::vector<uint32_t> parts;
    for (ExprPtr &v : first.args) {
        if (v->kind == ExprKind::Tuple) error(v->pos, "a tuple holds basic values, not tuples");
        uint32_t t = check_expr(*v);
        if (t > kTyBool) error(v->pos, "a tuple holds integer, real, string or boolean values, not " + type_text(t));
        parts.push_back(t);
    }
    if (parts.size() > kMaxArity) error(first.pos, "a compound set has 2 to 8 positions");
    for (ExprPtr &m : e.args) {
        if (m->kind != ExprKind::Tuple) error(m->pos, "every member of a compound set is a tuple " + components_text(parts));
        check_tuple(*m, parts);
    }
    TypeDesc d;
    d.code = KVAL_STRUCT_SET | KVAL_BASE_TUPLE | KVAL_TYPE_RANGE_FLAG;
    d.elem = tuple_type(parts);
    return e.type = intern(d);
}

// S(i, *, k): the members of compound set S with the given values at the
// positions written, binding the positions written `*`.
void Checker::check_slice(Expr &e, uint32_t set_type) {
    std::vector<uint32_t> parts = components(set_type);
    if (e.args.size() != parts.size())
        error(e.pos, "a slice of " + e.text + " names its " + std::to_string(parts.size()) +
                         " positions, a value or '*' each");
    size_t stars = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (e.args[i]->kind == ExprKind::Star) ++stars;
        else check_value(*e.args[i], parts[i], "slice value");
    }
    if (stars == 0) error(e.pos, "a slice leaves at least one position free ('*'); (a, b) in S tests a member");
    if (stars == parts.size()) error(e.pos, "a slice fixes at least one position; loop over the set itself");
    e.kind = ExprKind::Slice;
    e.type = set_type;
}

// The types of the values a domain gives each turn: one for a range, a set
// of basic values or a list; a value per position for a compound set, per
// free position for a slice, per index for the entries of an array.
std::vector<uint32_t> Checker::domain_values(Expr &domain, const char *what) {
    if (domain.kind == ExprKind::Call) {
        Symbol *s = lookup(domain.text);
        if (s && s->kind != SymKind::Routine && is_compound(s->type)) {
            auto name = std::make_unique<Expr>(ExprKind::Name, domain.pos);
            name->text = domain.text;
            check_expr(*name);
            check_slice(domain, s->type);
            // The set itself is the slice's last argument.
            domain.args.push_back(std::move(name));
            std::vector<uint32_t> parts = components(s->type), free;
            for (size_t i = 0; i < parts.size(); ++i)
                if (domain.args[i]->kind == ExprKind::Star) free.push_back(parts[i]);
            return free;
        }
    }
    if (domain.kind != ExprKind::Range) {
        uint32_t t = check_expr(domain);
        if (is_compound(t)) return components(t);
        if (structure(t) == KVAL_STRUCT_ARRAY) return index_types(t);
    }
    return {element_type(domain, what)};
}

// The names an index binds: one, or one per value of a tuple domain.
void Checker::bind_index(AggIndex &ix, const char *what) {
    std::vector<uint32_t> values = domain_values(*ix.domain, what);
    if (ix.tuple.empty()) {
        // An index the declaration of bounds per entry left unnamed.
        if (values.size() != 1 && !ix.var.empty() && ix.var[0] == '#')
            error(ix.pos, "with bounds per entry, name the positions of a compound index too: (a, b) in " +
                              ix.domain->text);
        if (values.size() != 1)
            error(ix.pos, std::string(what) + " over " + type_text(ix.domain->type) + " binds a name per position " +
                              components_text(values) + ": (a, b) in ...");
        ix.sym = add_readonly_local(ix.var, ix.pos, values[0]);
        return;
    }
    if (ix.tuple.size() != values.size())
        error(ix.pos, std::string(what) + " binds " + std::to_string(ix.tuple.size()) + " names, but its domain gives " +
                          std::to_string(values.size()) + " " + (values.size() == 1 ? "value" : "values") + " " +
                          components_text(values));
    // The loop's iterator has elements of this tuple type (the code
    // verifier finds their kinds in the program's types).
    tuple_type(values);
    for (size_t i = 0; i < values.size(); ++i) ix.tuple_syms.push_back(add_readonly_local(ix.tuple[i], ix.pos, values[i]));
}

// exists(a[i, j]): whether the array has that entry (an entry assigned, of
// a sparse array; a member of its compound index sets).
uint32_t Checker::check_exists(Expr &e) {
    Expr &a = *e.args[0];
    if (a.kind != ExprKind::Index) error(a.pos, "'exists' takes an array entry, exists(a[i, j]); (a, b) in S tests a member");
    check_index(a);
    return kTyBool;
}

}  // namespace kval::mc
