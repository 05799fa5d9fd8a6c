#include "compiler/check.h"

#include "compiler/language_tables.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace kval::mc {

namespace {

// Builds a descriptor with only a code; the other fields keep their defaults. It has no table
// index until it goes through intern.
TypeDesc scalar(int32_t code) {
    TypeDesc t;
    t.code = code;
    return t;
}

// elem and refs are compared as indices, which is enough because element types are interned before
// the types that use them. The refs name the index sets themselves: two arrays over the same set S
// share a type, while two arrays over 1..3 differ, as each has its own hidden range.
bool same_desc(const TypeDesc &a, const TypeDesc &b) {
    return a.code == b.code && a.elem == b.elem && a.refs == b.refs && a.sparse == b.sparse;
}

constexpr const char *kSystemModule = "vdsystem";

// Looks through element types too, so a list of arrays over lo..hi is also found.
bool has_inline_range(const TypeExpr &t) {
    for (const ArrayIndex &ix : t.indices)
        if (ix.lo) return true;
    if (t.elem && has_inline_range(*t.elem)) return true;
    return false;
}

}  // namespace

// Always throws. Code after a call to error can therefore rely on the tested condition, and no
// check has to return a failure value.
void Checker::error(Pos at, const std::string &msg) { throw CompileError(KVAL_COMP_SEMANTIC, at, msg); }

// Returns the index of an equal type already in the table, or appends the type. Checks compare
// types by index, so a descriptor added twice would make equal types look different. An append may
// move the table's elements: do not hold a reference into p_.types across a call that can reach
// this.
uint32_t Checker::intern(const TypeDesc &t) {
    for (size_t i = 0; i < p_.types.size(); ++i)
        if (same_desc(p_.types[i], t)) return static_cast<uint32_t>(i);
    p_.types.push_back(t);
    return static_cast<uint32_t>(p_.types.size() - 1);
}

std::string Checker::type_text(uint32_t t) const {
    if (t == kNoIndex) return "nothing";
    const TypeDesc &d = p_.types[t];
    switch (d.structure()) {
    case KVAL_STRUCT_SET:
        if (!(d.code & KVAL_TYPE_RANGE_FLAG)) return "range";
        if (d.base() == KVAL_BASE_TUPLE) return "set of " + components_text(p_.types[d.elem].refs);
        return "set of " + type_text(intern_const(d.base()));
    case KVAL_STRUCT_SCALAR:
        if (d.base() == KVAL_BASE_TUPLE) return "tuple " + components_text(d.refs);
        return base_type_name(d.base());
    case KVAL_STRUCT_LIST: return "list of " + type_text(d.elem);
    case KVAL_STRUCT_ARRAY: return std::string(d.sparse ? "sparse " : "") + "array of " + type_text(d.elem);
    case KVAL_STRUCT_UNION: return "union";
    case KVAL_STRUCT_ROUTINE: return "routine";
    default: return "unknown";
    }
}

// Finds a type without adding it, so that the const type_text can use it. kNoIndex comes back when
// the table has no such type.
uint32_t Checker::intern_const(int32_t base) const {
    for (size_t i = 0; i < p_.types.size(); ++i)
        if (p_.types[i].code == base && p_.types[i].refs.empty()) return static_cast<uint32_t>(i);
    return kNoIndex;
}

// Ranges count as containers, since their structure is that of a set.
bool Checker::is_container(uint32_t t) const {
    int32_t s = structure(t);
    return s == KVAL_STRUCT_SET || s == KVAL_STRUCT_LIST || s == KVAL_STRUCT_ARRAY;
}

// Tells whether a value of type from may go where type to is wanted. The relation has a direction:
// an integer fits a real and a string fits a text, but not the other way round.
bool Checker::assignable(uint32_t to, uint32_t from) const {
    if (to == from) return true;
    if (is_linear(to)) return is_numeric(from) || is_linear_operand(from);
    if (to == kTyReal && from == kTyInt) return true;
    if (to == kTyText && from == kTyString) return true;
    const TypeDesc &d = p_.types[to];
    // A union takes the types of its members, and an integer also through a real member: a union
    // of real and string accepts 3. A union value does not fit a plain member type in return.
    if (d.structure() == KVAL_STRUCT_UNION)
        for (uint32_t m : d.refs)
            if (m == from || (m == kTyReal && from == kTyInt)) return true;
    return false;
}

// ---- declarations -----------------------------------------------------------

Symbol *Checker::add_symbol(Symbol s) {
    // A name the model declares hides a builtin routine of that name in
    // its scope, as it hides `infinity`; elsewhere the builtin stays.
    auto &scope = scopes_.back();
    auto it = scope.find(s.name);
    if (it != scope.end())
        error(s.pos, "duplicate declaration of '" + s.name + "' (first declared at line " +
                         std::to_string(it->second->pos.line) + ")");
    syms_.push_back(std::move(s));
    Symbol *sym = &syms_.back();
    scope[sym->name] = sym;
    return sym;
}

// Searches from the innermost scope outwards, so the nearest declaration wins. Null means
// undeclared; builtins are not found here, and callers try those afterwards.
Symbol *Checker::lookup(const std::string &name) {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        auto f = it->find(name);
        if (f != it->end()) return f->second;
    }
    return nullptr;
}

// Must run before any type is resolved, because resolve_type asks whether the module is in use.
// Naming the module twice is accepted and stores it once.
void Checker::declare_uses() {
    for (auto &[name, pos] : m_.uses) {
        if (name != kSystemModule) error(pos, "unknown module '" + name + "'");
        if (!p_.uses_module(name)) p_.uses.push_back(name);
    }
}

uint32_t Checker::hidden_range(const std::string &owner, size_t dim, Pos pos) {
    Global g;
    g.name = owner + "#" + std::to_string(dim + 1);
    g.type = kTyRange;
    g.flags = kGlobalHidden;
    Symbol s;
    s.kind = SymKind::Global;
    s.name = g.name;
    s.pos = pos;
    s.type = kTyRange;
    s.index = static_cast<uint32_t>(p_.globals.size());
    p_.globals.push_back(g);
    syms_.push_back(s);
    // Known by its name, which no source can write, to the loop that sets
    // bounds per entry (Parser::entry_bounds_loop).
    scopes_.front()[g.name] = &syms_.back();
    return s.index;
}

// Resolves a written type. `owner` names the entity, for the hidden ranges
// of arrays declared over lo..hi.
uint32_t Checker::resolve_type(TypeExpr &t, const std::string &owner, bool allow_container) {
    switch (t.form) {
    case TypeForm::Basic:
        if (t.base == KVAL_BASE_DECISION) check_variable_spec(t);
        return intern(scalar(t.base));
    case TypeForm::Stream: return kTyStream;
    case TypeForm::Named:
        if (t.name == "linear") return linear_type();
        if (t.name == "text" || t.name == "handle") {
            if (!p_.uses_module(kSystemModule))
                error(t.pos, "type '" + t.name + "' needs 'uses vdsystem;'");
            return t.name == "text" ? kTyText : kTyHandle;
        }
        error(t.pos, "unknown type '" + t.name + "'");
    default: break;
    }
    if (!allow_container) error(t.pos, "a set, list, array or union is not allowed here");
    TypeDesc d;
    switch (t.form) {
    case TypeForm::Set:
        if (t.base == KVAL_BASE_TUPLE) return compound_set_type(t);
        d.code = KVAL_STRUCT_SET | t.base | KVAL_TYPE_RANGE_FLAG;
        return intern(d);
    case TypeForm::Range: return kTyRange;
    case TypeForm::List: {
        uint32_t e = resolve_type(*t.elem, owner, true);
        if (e == kTyStream) error(t.elem->pos, "a list cannot hold streams");
        if (is_problem_type(e) || is_linear(e))
            error(t.elem->pos, "a list cannot hold " + type_text(e) + " values");
        d.code = KVAL_STRUCT_LIST | (structure(e) == KVAL_STRUCT_SCALAR ? p_.types[e].base() : 0);
        d.elem = e;
        return intern(d);
    }
    case TypeForm::Array: {
        const TypeExpr *outer = unnamed_bounds_array_;
        unnamed_bounds_array_ = &t;
        uint32_t e = resolve_type(*t.elem, owner, false);
        unnamed_bounds_array_ = outer;
        if (e == kTyStream) error(t.elem->pos, "an array cannot hold streams");
        if (is_linear(e)) error(t.elem->pos, "an array cannot hold linear expressions");
        d.code = KVAL_STRUCT_ARRAY | p_.types[e].base();
        d.elem = e;
        d.sparse = t.sparse;
        for (size_t i = 0; i < t.indices.size(); ++i) {
            ArrayIndex &ix = t.indices[i];
            if (!ix.set_name.empty()) {
                Symbol *s = lookup(ix.set_name);
                if (!s) error(ix.pos, "undeclared index set '" + ix.set_name +
                                          "' (declare it before the array)");
                if (s->kind != SymKind::Global || structure(s->type) != KVAL_STRUCT_SET)
                    error(ix.pos, "'" + ix.set_name + "' is not a set or a range");
                d.refs.push_back(s->index);
            } else {
                // The bounds are evaluated where the declaration stands.
                check_value(*ix.lo, kTyInt, "index range start");
                check_value(*ix.hi, kTyInt, "index range end");
                ix.hidden = hidden_range(owner, i, ix.pos);
                d.refs.push_back(ix.hidden);
            }
        }
        if (index_bases(p_, d).size() > 16) error(t.pos, "an array has at most 16 dimensions");
        return intern(d);
    }
    case TypeForm::Union: {
        d.code = KVAL_STRUCT_UNION;
        for (TypeExprPtr &m : t.members) {
            uint32_t mt = resolve_type(*m, owner, false);
            if (mt > kTyBool) error(m->pos, "a union holds integer, real, string or boolean values");
            if (std::find(d.refs.begin(), d.refs.end(), mt) != d.refs.end())
                error(m->pos, "type " + type_text(mt) + " appears twice in the union");
            d.refs.push_back(mt);
        }
        return intern(d);
    }
    default: break;
    }
    error(t.pos, "unknown type");
}

uint32_t Checker::literal_type(Expr &v) {
    bool neg = v.kind == ExprKind::Unary && v.op == Tok::Minus;
    Expr *lit = neg ? v.args[0].get() : &v;
    uint32_t lt = lit->kind == ExprKind::Int    ? kTyInt
                  : lit->kind == ExprKind::Real ? kTyReal
                  : lit->kind == ExprKind::Str  ? kTyString
                  : lit->kind == ExprKind::Bool ? kTyBool
                                                : kNoIndex;
    if (neg && !is_numeric(lt)) return kNoIndex;
    v.type = lt;
    return lt;
}

// `default` in a declaration: a literal of the elements' type, for arrays
// of integers, reals, strings or booleans.
void Checker::check_array_default(Decl &d, uint32_t type) {
    const TypeDesc *t = type == kNoIndex ? nullptr : &p_.types[type];
    if (!t || t->structure() != KVAL_STRUCT_ARRAY || t->base() < KVAL_BASE_INTEGER ||
        t->base() > KVAL_BASE_LAST_BASIC)
        error(d.fill->pos, "only an array of integer, real, string or boolean has a default");
    uint32_t lt = literal_type(*d.fill);
    if (lt == kNoIndex) error(d.fill->pos, "the default of '" + d.name + "' must be a literal");
    if (!assignable(t->elem, lt))
        error(d.fill->pos, "default of '" + d.name + "' is " + type_text(lt) + ", expected " + type_text(t->elem));
}

void Checker::declare_global(Decl &d) {
    Global g;
    g.name = d.name;
    g.flags = (d.is_public ? kGlobalPublic : 0) |
              (d.kind == DeclKind::Param ? kGlobalParam : 0) |
              (d.kind == DeclKind::Const ? kGlobalConst : 0);
    uint32_t type = kNoIndex;
    declaring_entity_ = d.kind == DeclKind::Var;
    if (d.type) type = resolve_type(*d.type, d.name, d.kind == DeclKind::Var);
    declaring_entity_ = false;
    if (type != kNoIndex) check_problem_entity(d, type);
    if (d.kind == DeclKind::Param) {
        // A parameter's default is a literal, so its type is known here.
        Expr *v = d.value.get();
        uint32_t lt = literal_type(*v);
        if (lt == kNoIndex) error(v->pos, "the default of parameter '" + d.name + "' must be a literal");
        if (type == kNoIndex) type = lt;
        if (type > kTyBool) error(d.pos, "a parameter is integer, real, string or boolean");
        if (!assignable(type, lt))
            error(v->pos, "default of parameter '" + d.name + "' is " + type_text(lt) +
                              ", expected " + type_text(type));
    }
    if (d.fill) check_array_default(d, type);
    Symbol s;
    s.kind = SymKind::Global;
    s.name = d.name;
    s.pos = d.pos;
    s.readonly = d.kind != DeclKind::Var;
    s.index = static_cast<uint32_t>(p_.globals.size());
    if (type == kNoIndex) {
        // Declarations without a written type take their value's type; the
        // value may only use what is declared before it.
        if (d.value->kind == ExprKind::Range)
            check_value(*d.value, kTyRange, "range");
        type = d.value->kind == ExprKind::Range ? kTyRange : check_expr(*d.value);
        if (type == kTyStream || type == kTyRoutine || type == kNoIndex)
            error(d.value->pos, "'" + d.name + "' cannot hold a value of type " + type_text(type));
        if (d.kind == DeclKind::Const && is_container(type))
            error(d.value->pos, "a constant holds a single value, not " + type_text(type));
    }
    s.type = type;
    g.type = type;
    p_.globals.push_back(g);
    d.sym = add_symbol(std::move(s));
}

// Records the signature only; the body waits until all routines are declared, so routines can call
// each other in any order.
void Checker::declare_routine(RoutineDecl &r) {
    Symbol s;
    s.kind = SymKind::Routine;
    s.name = r.name;
    s.pos = r.pos;
    s.type = kTyRoutine;
    s.is_func = r.is_func;
    for (ParamDecl &pd : r.params) {
        // An inline range would give the parameter's array type a hidden range of its own, and no
        // argument's type could ever equal it.
        if (has_inline_range(*pd.type))
            error(pd.pos, "the array type of a parameter must name its index sets");
        s.params.push_back(resolve_type(*pd.type, r.name + "." + pd.name, true));
    }
    if (r.is_func) {
        // Passing false restricts results to single values.
        s.result = resolve_type(*r.result, r.name, false);
        if (is_constraint(s.result)) error(r.result->pos, "a function cannot return a constraint");
        if (s.result == kTyStream) error(r.result->pos, "a function cannot return a stream");
    }
    // Must equal the position at which rt is pushed below. The main routine already holds index 0,
    // so declared routines start at 1.
    s.index = static_cast<uint32_t>(p_.routines.size());
    Routine rt;
    rt.name = r.name;
    rt.kind = r.is_func ? RoutineKind::Func : RoutineKind::Proc;
    rt.is_public = r.is_public;
    rt.result = s.result;
    rt.params = s.params;
    p_.routines.push_back(rt);
    r.sym = add_symbol(std::move(s));
}

// Refuses a name given twice for one target; different targets may use the same one. An empty
// target stands for the model itself. A name is enough to tell the others apart, because globals
// and routines share one scope.
void Checker::attach_annotations(const std::string &target, const std::vector<AnnotationSrc> &list) {
    std::set<std::string> seen;
    for (const AnnotationSrc &a : list) {
        if (!seen.insert(a.name).second) error(a.pos, "annotation '" + a.name + "' given twice");
        p_.annotations.push_back({target, a.name, a.value});
    }
}


// ---- the whole module --------------------------------------------------------

void Checker::check() {
    // The fixed types below are pushed directly, in an order the type constants depend on, so
    // nothing may be interned before them.
    p_.has_name = m_.has_name;
    p_.name = m_.name;
    p_.version = m_.version;
    // Types every program has, at fixed indices.
    for (int32_t code : std::initializer_list<int32_t>{KVAL_BASE_INTEGER, KVAL_BASE_REAL, KVAL_BASE_STRING, KVAL_BASE_BOOLEAN,
                         KVAL_BASE_STREAM, KVAL_BASE_TEXT, KVAL_BASE_HANDLE, KVAL_STRUCT_ROUTINE,
                         KVAL_STRUCT_SET | KVAL_BASE_INTEGER})
        p_.types.push_back(scalar(code));
    Routine main;
    main.name = "main";
    main.kind = RoutineKind::Main;
    p_.routines.push_back(main);

    // The global scope, which stays open to the end so that main and all routines see it.
    scopes_.emplace_back();
    declare_uses();
    // Globals come before routines because the types of parameters may name index sets declared as
    // globals.
    for (auto &d : m_.decls) declare_global(*d);
    for (auto &r : m_.routines) declare_routine(*r);
    attach_annotations("", m_.annotations);
    for (auto &d : m_.decls) attach_annotations(d->name, d->annotations);
    for (auto &r : m_.routines) attach_annotations(r->name, r->annotations);

    scopes_.emplace_back();
    check_block(m_.main);
    scopes_.pop_back();
    for (auto &r : m_.routines) {
        // check_return reads this to find the expected result; it stays null while the main block
        // is checked.
        routine_ = r->sym;
        // Parameters get a scope of their own around the body's scope, so a local in the body may
        // hide a parameter. Their index is their position in the parameter list.
        scopes_.emplace_back();
        for (size_t i = 0; i < r->params.size(); ++i) {
            Symbol s;
            s.kind = SymKind::Local;
            s.name = r->params[i].name;
            s.pos = r->params[i].pos;
            s.type = r->sym->params[i];
            s.index = static_cast<uint32_t>(i);
            add_symbol(std::move(s));
        }
        check_block(r->body);
        scopes_.pop_back();
    }
    // Back to the state that means "outside a routine".
    routine_ = nullptr;
}

// ---- statements -----------------------------------------------------------------

void Checker::check_block(Block &b) {
    // Every block opens a scope, so locals end with the block they are declared in.
    scopes_.emplace_back();
    for (StmtPtr &s : b) check_stmt(*s);
    scopes_.pop_back();
}

// Passes each statement to the check for its kind. A function may also be called as a statement;
// its result type is then ignored.
void Checker::check_stmt(Stmt &s) {
    switch (s.kind) {
    case StmtKind::Assign: return check_assign(s);
    case StmtKind::Call: check_call(*s.value, true); return;
    case StmtKind::If:
        for (ExprPtr &c : s.conds) check_value(*c, kTyBool, "condition");
        // The blocks have a loop of their own because there is one more block than conditions when
        // an else is present.
        for (Block &b : s.blocks) check_block(b);
        return;
    case StmtKind::While:
        check_value(*s.conds[0], kTyBool, "condition");
        check_block(s.blocks[0]);
        return;
    case StmtKind::For: return check_for(s);
    case StmtKind::Return: return check_return(s);
    case StmtKind::Init: return check_init(s);
    case StmtKind::Local: return check_local(s);
    case StmtKind::Decl: return check_decl_init(*s.decl);
    case StmtKind::Solve: return check_solve(s);
    }
}

// Runs at the declaration's place in the main block. Parameters were fully checked in
// declare_global, and so were values without a written type, which already carry one. By now all
// globals and routines are declared, so a value with a written type may call functions.
void Checker::check_decl_init(Decl &d) {
    if (!d.value || d.kind == DeclKind::Param) return;
    if (d.value->type == kNoIndex) {
        // Typed declaration: the value is checked here, where it runs.
        if (is_constraint(d.sym->type)) check_constraint(*d.value);
        else check_value(*d.value, d.sym->type, ("value of '" + d.name + "'").c_str());
    }
}

// The target is checked before the value, because its type decides what the value must be.
// Variables and whole arrays of problem types are refused, and constraints take a separate path,
// since their right side is not an ordinary value.
void Checker::check_assign(Stmt &s) {
    if (s.target->kind == ExprKind::Attr) {
        check_value(*s.value, check_attr(*s.target, true), "assigned value");
        return;
    }
    check_lvalue(*s.target);
    uint32_t t = s.target->type;
    if (is_decision(t))
        error(s.target->pos, "cannot assign to a decision variable (its bounds are set with .lb and .ub)");
    if (is_problem_type(t) && structure(t) == KVAL_STRUCT_ARRAY)
        error(s.target->pos, "cannot assign to an array of " + type_text(p_.types[t].elem) +
                                 " values (state its entries one by one)");
    if (is_constraint(t)) {
        check_constraint_target(*s.target);
        check_constraint(*s.value);
        return;
    }
    check_value(*s.value, t, "assigned value");
}

// Accepts an array element or the name of a writable entity, and sets the type that callers read
// from the node.
void Checker::check_lvalue(Expr &e) {
    if (e.kind == ExprKind::Index) {
        check_index(e);
        return;
    }
    if (e.kind != ExprKind::Name) error(e.pos, "cannot assign to this expression");
    check_expr(e);
    // stdin or the predefined infinity gets a type from check_expr but no symbol, so it stops
    // here. A function without arguments has become a call that carries its routine's symbol, and
    // the next test refuses it.
    if (!e.sym) error(e.pos, "cannot assign to '" + e.text + "'");
    if (e.sym->kind == SymKind::Routine) error(e.pos, "cannot assign to routine '" + e.text + "'");
    if (e.sym->readonly) error(e.pos, "cannot assign to '" + e.text + "' (it is read-only)");
}

// The type of the values a loop or an aggregate index takes from its
// domain: integers of a range lo..hi, the elements of a set or a list.
uint32_t Checker::element_type(Expr &domain, const char *what) {
    // A written range is typed directly and its bounds must be integers. Otherwise the domain is
    // any expression that yields a set, a range or a list.
    if (domain.kind == ExprKind::Range) {
        check_value(*domain.args[0], kTyInt, "loop start");
        check_value(*domain.args[1], kTyInt, "loop end");
        domain.type = kTyRange;
        return kTyInt;
    }
    uint32_t t = check_expr(domain);
    const TypeDesc &d = p_.types[t];
    if (d.structure() == KVAL_STRUCT_SET) return intern(scalar(d.base()));
    // List elements keep their full type, so an index over a list of lists is itself a list.
    if (d.structure() == KVAL_STRUCT_LIST) return d.elem;
    error(domain.pos, std::string(what) + " runs over a range, a set or a list, not over " + type_text(t));
}

// A loop variable or an aggregate index, in the innermost scope.
Symbol *Checker::add_readonly_local(const std::string &name, Pos pos, uint32_t type) {
    // The readonly mark makes check_lvalue refuse an assignment to the index. The name must still
    // be new in its scope, so two indices of one loop cannot share it.
    Symbol v;
    v.kind = SymKind::Local;
    v.name = name;
    v.pos = pos;
    v.type = type;
    v.readonly = true;
    return add_symbol(std::move(v));
}

// Opens the scope of a loop's or an aggregate's indices: read-only locals,
// each of which may use the ones before it in its domain and its condition.
void Checker::open_index_scope(std::vector<AggIndex> &indices, const char *what) {
    scopes_.emplace_back();
    for (AggIndex &ix : indices) {
        bind_index(ix, what);
        if (ix.cond) check_value(*ix.cond, kTyBool, "condition");
    }
}

// The indices of a loop are those of an aggregate.
void Checker::check_for(Stmt &s) {
    open_index_scope(s.over, "a loop");
    // The block opens a further scope, so a local in the body may hide a loop index.
    check_block(s.blocks[0]);
    scopes_.pop_back();
}

// In a function a value is required and must fit the result type; in a procedure a value is an
// error.
void Checker::check_return(Stmt &s) {
    if (!routine_) error(s.pos, "'return' outside a routine (use exit(code) to end the model)");
    if (routine_->is_func) {
        if (!s.value) error(s.pos, "function '" + routine_->name + "' must return a value");
        check_value(*s.value, routine_->result, "returned value");
    } else if (s.value) {
        error(s.value->pos, "procedure '" + routine_->name + "' cannot return a value");
    }
}

void Checker::check_init(Stmt &s) {
    check_value(*s.value, kTyString, "stream name");
    std::set<std::string> labels;
    InitBlock blk;
    blk.to = s.to;
    for (Label &l : s.labels) {
        if (!l.attr.empty() && l.name == kProblemName && !lookup(kProblemName)) {
            check_problem_fact_label(l, s.to);
            if (!labels.insert(l.label).second) error(l.pos, "label '" + l.label + "' appears twice");
            blk.labels.push_back({l.label, l.attr_global});
            continue;
        }
        Symbol *sym = lookup(l.name);
        if (!sym) error(l.pos, "undeclared entity '" + l.name + "'");
        if (sym->kind != SymKind::Global) error(l.pos, "'" + l.name + "' is not an entity of the model");
        if (sym->type == kTyStream) error(l.pos, "a stream cannot be initialised");
        if (!s.to && sym->readonly) error(l.pos, "cannot initialise read-only '" + l.name + "'");
        l.sym = sym;
        if (!l.attr.empty()) check_attribute_label(l, s.to);
        else check_problem_label(l, sym->type, s.to);
        if (!labels.insert(l.label).second) error(l.pos, "label '" + l.label + "' appears twice");
        blk.labels.push_back({l.label, l.attr.empty() ? sym->index : l.attr_global});
    }
    s.block_index = static_cast<uint32_t>(p_.blocks.size());
    p_.blocks.push_back(std::move(blk));
}

// With a written type the value is optional; without one the value must be there, since the type
// comes from it. The symbol is added last, so a local named x whose value uses x reads the outer
// x.
void Checker::check_local(Stmt &s) {
    uint32_t t;
    if (s.local_type) {
        t = resolve_type(*s.local_type, s.var, false);
        if (s.value) check_value(*s.value, t, "initial value");
    } else {
        t = check_expr(*s.value);
        if (is_container(t) || t == kTyRoutine)
            error(s.value->pos, "a local holds a single value, not " + type_text(t));
    }
    // Such a local can only stand for an existing variable or constraint, so it has to be given
    // one.
    if (!s.value && (is_decision(t) || is_constraint(t)))
        error(s.pos, "a local " + type_text(t) + " needs a value (local v = x[i];)");
    Symbol v;
    v.kind = SymKind::Local;
    v.name = s.var;
    v.pos = s.pos;
    v.type = t;
    s.sym = add_symbol(std::move(v));
}

// ---- expressions ------------------------------------------------------------------

void Checker::check_value(Expr &e, uint32_t want, const char *what) {
    // Checks an expression and that its type fits the wanted one; what begins the error message.
    // The node keeps its own type: an integer passed where a real is wanted stays typed as
    // integer.
    uint32_t t;
    // Ranges must be handled here and not through check_expr, which sends them back to this
    // method: the two would call each other without end.
    if (e.kind == ExprKind::Range) {
        check_value(*e.args[0], kTyInt, "range start");
        check_value(*e.args[1], kTyInt, "range end");
        t = e.type = kTyRange;
    } else {
        t = check_expr(e);
    }
    if (!assignable(want, t))
        error(e.pos, std::string(what) + " is " + type_text(t) + ", expected " + type_text(want));
}

uint32_t Checker::check_expr(Expr &e) {
    if (in_objective_ && !objective_part_) return check_objective_part(e);
    objective_part_ = false;
    switch (e.kind) {
    case ExprKind::Int: return e.type = kTyInt;
    case ExprKind::Real: return e.type = kTyReal;
    case ExprKind::Str: return e.type = kTyString;
    case ExprKind::Bool: return e.type = kTyBool;
    case ExprKind::Name: {
        Symbol *s = lookup(e.text);
        if (!s) {
            Bi b = find_builtin(e.text);
            if (b == Bi::Stdin || b == Bi::Stdout || b == Bi::Stderr) {
                e.ival = static_cast<int32_t>(b);
                return e.type = kTyStream;
            }
            if (e.text == kInfinityName) {
                // A predefined real, hidden by an entity of that name.
                e.kind = ExprKind::Real;
                e.rval = std::numeric_limits<double>::infinity();
                return e.type = kTyReal;
            }
            if (e.text == kProblemName)
                error(e.pos, "'problem' has attributes only (problem.status, problem.objval, problem.time_limit...)");
            undeclared_name(e);
        }
        if (s->kind == SymKind::Routine) {
            if (s->is_func && s->params.empty()) {
                // A function without arguments may be called without parentheses.
                e.kind = ExprKind::Call;
                return check_call(e, false);
            }
            error(e.pos, "'" + e.text + "' is a routine, not a value");
        }
        e.sym = s;
        e.vars = is_decision(s->type);
        return e.type = s->type;
    }
    case ExprKind::Call: return check_call(e, false);
    case ExprKind::Index:
        check_index(e);
        e.vars = is_decision(e.type);
        return e.type;
    case ExprKind::Unary: {
        uint32_t t = check_expr(*e.args[0]);
        if (e.op == Tok::Kw_not) {
            if (t != kTyBool) error(e.pos, "'not' needs a boolean, found " + type_text(t));
        } else if (is_linear_operand(t)) {
            e.vars = e.args[0]->vars;
            return e.type = linear_type();
        } else if (is_quadratic(t)) {
            e.vars = e.args[0]->vars;
            return e.type = t;
        } else if (!is_numeric(t)) {
            error(e.pos, "'-' needs a number, found " + type_text(t));
        }
        return e.type = t;
    }
    case ExprKind::Attr: return check_attr(e, false);
    case ExprKind::Binary: return check_chain(e);
    case ExprKind::Aggregate: return check_aggregate(e);
    case ExprKind::Range:
        check_value(e, kTyRange, "range");
        return e.type;
    case ExprKind::Tuple:
        error(e.pos, "a tuple (a, b) is a member of a compound set: it is written in a set literal, "
                     "before 'in', or in include(S, (a, b))");
    case ExprKind::Star:
        error(e.pos, "'*' stands for a free position of a slice S(i, *) of a compound set");
    case ExprKind::Slice:
        error(e.pos, "a slice S(i, *) is the domain of a loop or an aggregate");
    case ExprKind::SetLit:
        if (e.args[0]->kind == ExprKind::Tuple) return check_compound_literal(e);
        [[fallthrough]];
    case ExprKind::ListLit: {
        uint32_t first = check_expr(*e.args[0]);
        for (size_t i = 1; i < e.args.size(); ++i) check_value(*e.args[i], first, "element");
        TypeDesc d;
        if (e.kind == ExprKind::SetLit) {
            if (first > kTyBool) error(e.pos, "a set holds integer, real, string or boolean values");
            d.code = KVAL_STRUCT_SET | p_.types[first].base() | KVAL_TYPE_RANGE_FLAG;
        } else {
            if (first == kTyStream) error(e.pos, "a list cannot hold streams");
            d.code = KVAL_STRUCT_LIST | (structure(first) == KVAL_STRUCT_SCALAR ? p_.types[first].base() : 0);
            d.elem = first;
        }
        return e.type = intern(d);
    }
    }
    error(e.pos, "unknown expression");
}

// A chain of binary operators is checked in a loop from the innermost
// operator out: its length never becomes depth of recursion.
uint32_t Checker::check_chain(Expr &e) {
    std::vector<Expr *> links = binary_chain(e);
    Expr &front = *links.front();
    bool tuple_in = front.op == Tok::Kw_in && front.args[0]->kind == ExprKind::Tuple;
    if (tuple_in) check_tuple_in(front);
    else check_expr(*front.args[0]);
    for (Expr *link : links) {
        if (link == &front && tuple_in) continue;
        check_right_operand(*link);
        link->type = check_binary(*link);
    }
    return e.type;
}

namespace {
// An operator's text without its quotes ('+' gives +).
std::string operator_text(Tok op) {
    std::string quoted = tok_name(op);
    return quoted.size() > 2 && quoted.front() == '\'' ? quoted.substr(1, quoted.size() - 2) : quoted;
}

// The aggregate a left operand ends with (`a + sum(i in S) b` ends with the
// sum), or null.
const Expr *trailing_aggregate(const Expr *e) {
    while (e) {
        if (e->kind == ExprKind::Aggregate) return e;
        if (e->kind == ExprKind::Binary) e = e->args[1].get();
        else if (e->kind == ExprKind::Unary) e = e->args[0].get();
        else return nullptr;
    }
    return nullptr;
}
}  // namespace

// Checks the right operand of a binary operation, knowing the aggregate
// its left operand ends with, for the hint of undeclared_name.
void Checker::check_right_operand(Expr &link) {
    bool noted = note_ended_aggregate(*link.args[0], link.op);
    check_expr(*link.args[1]);
    if (noted) ended_.pop_back();
}

// Notes the aggregate `left` ends with, if any, for the right operand of
// `op`; true when one was noted (the caller pops it after that operand).
bool Checker::note_ended_aggregate(const Expr &left, Tok op) {
    const Expr *agg = trailing_aggregate(&left);
    if (agg) ended_.push_back({agg, op});
    return agg != nullptr;
}

// A name that is not declared; when it is an index of an aggregate that
// ended just before, the message says where its body ended.
void Checker::undeclared_name(const Expr &e) {
    for (auto it = ended_.rbegin(); it != ended_.rend(); ++it)
        for (const AggIndex &ix : it->aggregate->over)
            if (ix.var == e.text) {
                std::string head = "'" + e.text + "' is an index of the '" + it->aggregate->text + "' before it, ";
                if (it->op != Tok::Plus && it->op != Tok::Minus)
                    error(e.pos, head + "which ends before " + tok_name(it->op));
                error(e.pos, head + "whose body ends at " + tok_name(it->op) +
                                 ": write a longer body in parentheses, " + it->aggregate->text + "(" +
                                 e.text + " in ...) (... " + operator_text(it->op) + " ...)");
            }
    if (unnamed_bounds_array_ && !unnamed_bounds_array_->indices.empty()) {
        // How the first index would be named: `p in P`, `(a, b) in ARCS`.
        const ArrayIndex &first = unnamed_bounds_array_->indices.front();
        std::string named = e.text + " in " + (first.set_name.empty() ? std::string("lo..hi") : first.set_name);
        if (const Symbol *set = first.set_name.empty() ? nullptr : lookup(first.set_name))
            if (is_compound(set->type)) named = "(a, b) in " + first.set_name;
        error(e.pos, "undeclared name '" + e.text + "': bounds that depend on the entry name the indices "
                     "in the declaration, array(" + named + ", ...) of decision bounds(LO, HI)");
    }
    error(e.pos, "undeclared name '" + e.text + "'");
}

// The type of one binary operation whose operands are checked.
uint32_t Checker::check_binary(Expr &e) {
    uint32_t l = e.args[0]->type;
    uint32_t r = e.args[1]->type;
    auto mismatch = [&]() -> uint32_t {
        error(e.pos, "operator " + tok_name(e.op) + " cannot combine " + type_text(l) + " and " +
                         type_text(r));
    };
    bool set_operator = e.op == Tok::Plus || e.op == Tok::Minus || e.op == Tok::Star;
    if (set_operator && (structure(l) == KVAL_STRUCT_SET || structure(r) == KVAL_STRUCT_SET))
        return check_set_operation(e, l, r);
    if (is_compound(r) && e.op == Tok::Kw_in)
        error(e.pos, "a member of a " + type_text(r) + " is a tuple: (a, b) in S");
    if (is_linear_operand(l) || is_linear_operand(r) || is_quadratic(l) || is_quadratic(r))
        return check_linear_binary(e);
    switch (e.op) {
    case Tok::Kw_and:
    case Tok::Kw_or:
        if (l != kTyBool || r != kTyBool) mismatch();
        return kTyBool;
    case Tok::Plus:
        if (l == kTyString && r == kTyString) return kTyString;
        [[fallthrough]];
    case Tok::Minus:
    case Tok::Star:
        if (!is_numeric(l) || !is_numeric(r)) mismatch();
        return l == kTyInt && r == kTyInt ? kTyInt : kTyReal;
    case Tok::Slash:
        if (!is_numeric(l) || !is_numeric(r)) mismatch();
        return kTyReal;
    case Tok::Caret:
        if (!is_numeric(l) || !is_numeric(r)) mismatch();
        return l == kTyInt && r == kTyInt ? kTyInt : kTyReal;
    case Tok::Kw_div:
    case Tok::Kw_mod:
        if (l != kTyInt || r != kTyInt) mismatch();
        return kTyInt;
    case Tok::Eq:
    case Tok::Ne:
        if (l == kTyBool && r == kTyBool) return kTyBool;
        [[fallthrough]];
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge:
        if (!(is_numeric(l) && is_numeric(r)) && !(l == kTyString && r == kTyString)) mismatch();
        return kTyBool;
    case Tok::Kw_in: {
        if (structure(r) != KVAL_STRUCT_SET) mismatch();
        uint32_t elem = intern(scalar(p_.types[r].base()));
        if (!assignable(elem, l)) mismatch();
        return kTyBool;
    }
    default: break;
    }
    return mismatch();
}

// S + R (union), S * R (intersection) and S - R (difference) of two sets
// or ranges with the same element type give a new set of that type.
uint32_t Checker::check_set_operation(Expr &e, uint32_t l, uint32_t r) {
    if (is_compound(l) || is_compound(r))
        error(e.pos, "operator " + tok_name(e.op) + " does not combine compound sets (build the set in a loop)");
    if (structure(l) != KVAL_STRUCT_SET || structure(r) != KVAL_STRUCT_SET ||
        p_.types[l].base() != p_.types[r].base())
        error(e.pos, "operator " + tok_name(e.op) + " cannot combine " + type_text(l) + " and " +
                         type_text(r));
    TypeDesc d;
    d.code = KVAL_STRUCT_SET | p_.types[l].base() | KVAL_TYPE_RANGE_FLAG;
    return intern(d);
}

// sum / prod / min / max over the combinations of its indices that pass
// their conditions. The indices are read-only locals of the aggregate; an
// index may use the indices before it in its domain and condition.
uint32_t Checker::check_aggregate(Expr &e) {
    // Only its body is a part of an objective, not its domains and conditions.
    bool objective = std::exchange(in_objective_, false);
    open_index_scope(e.over, "an aggregate");
    in_objective_ = objective;
    uint32_t body = check_expr(*e.args[0]);
    scopes_.pop_back();
    if (is_linear_operand(body) || is_quadratic(body)) {
        if (static_cast<Agg>(e.ival) != Agg::Sum)
            error(e.pos, "non-linear term: '" + e.text + "' of an expression with decision variables");
        e.vars = e.args[0]->vars;
        return e.type = is_quadratic(body) ? body : linear_type();
    }
    if (!is_numeric(body)) error(e.args[0]->pos, "'" + e.text + "' needs numbers, found " + type_text(body));
    return e.type = body;
}

uint32_t Checker::check_index(Expr &e) {
    uint32_t t = check_expr(*e.args[0]);
    const TypeDesc &d = p_.types[t];
    if (d.structure() != KVAL_STRUCT_ARRAY) error(e.pos, "only arrays can be indexed, not " + type_text(t));
    uint32_t elem = d.elem;
    std::vector<uint32_t> wanted = index_types(t);
    if (e.args.size() - 1 != wanted.size())
        error(e.pos, "array needs " + std::to_string(wanted.size()) + " indices, found " +
                         std::to_string(e.args.size() - 1));
    for (size_t i = 0; i < wanted.size(); ++i) check_value(*e.args[i + 1], wanted[i], "index");
    return e.type = elem;
}

uint32_t Checker::check_call(Expr &e, bool as_statement) {
    Symbol *s = lookup(e.text);
    if (!s) {
        Bi b = find_builtin(e.text);
        if (b == Bi::None) error(e.pos, "undeclared routine '" + e.text + "'");
        e.ival = static_cast<int32_t>(b);
        return e.type = check_builtin(e, b, as_statement);
    }
    if (s->kind != SymKind::Routine) {
        if (is_compound(s->type)) error(e.pos, "a slice " + e.text + "(i, *) is the domain of a loop or an aggregate");
        error(e.pos, "'" + e.text + "' is not a routine");
    }
    e.sym = s;
    e.ival = static_cast<int32_t>(Bi::None);
    if (e.args.size() != s->params.size())
        error(e.pos, "'" + e.text + "' takes " + std::to_string(s->params.size()) +
                         " arguments, found " + std::to_string(e.args.size()));
    for (size_t i = 0; i < e.args.size(); ++i) {
        uint32_t pt = s->params[i];
        check_value(*e.args[i], pt, "argument");
        // Containers are passed by reference and must match exactly.
        if (is_container(pt) && e.args[i]->type != pt)
            error(e.args[i]->pos, "argument is " + type_text(e.args[i]->type) + ", expected " + type_text(pt));
    }
    if (!as_statement && !s->is_func) error(e.pos, "procedure '" + e.text + "' has no value");
    return e.type = s->is_func ? s->result : kNoIndex;
}

// Checks the arguments of read and write, where the first may be a stream. With no arguments, or
// just a stream, there is nothing more to check.
void Checker::check_io_args(Expr &e, bool reading) {
    size_t first = 0;
    if (!e.args.empty() && check_expr(*e.args[0]) == kTyStream) first = 1;
    for (size_t i = first; i < e.args.size(); ++i) {
        Expr &a = *e.args[i];
        uint32_t t;
        if (reading) {
            check_lvalue(a);
            t = a.type;
        } else {
            // The first argument was already checked above to see whether it is a stream, so its
            // type is simply read.
            t = i == 0 ? a.type : check_expr(a);
        }
        // Numbers, strings, booleans and texts go both ways. A union can only be written.
        bool ok = t <= kTyBool || t == kTyText || (!reading && structure(t) == KVAL_STRUCT_UNION);
        if (!ok) error(a.pos, std::string("cannot ") + (reading ? "read" : "write") + " a value of type " + type_text(t));
    }
}

uint32_t Checker::check_builtin(Expr &e, Bi b, bool as_statement) {
    auto nargs = [&](size_t n) {
        if (e.args.size() != n)
            error(e.pos, "'" + e.text + "' takes " + std::to_string(n) + " argument" +
                             (n == 1 ? "" : "s") + ", found " + std::to_string(e.args.size()));
    };
    auto procedure = [&]() -> uint32_t {
        if (!as_statement) error(e.pos, "'" + e.text + "' has no value");
        return kNoIndex;
    };
    // The set (not a range) or list that include / append add to.
    auto container_arg = [&](int32_t s) -> const TypeDesc & {
        uint32_t t = check_expr(*e.args[0]);
        bool general = s == KVAL_STRUCT_LIST || (p_.types[t].code & KVAL_TYPE_RANGE_FLAG);
        if (structure(t) != s || !general)
            error(e.args[0]->pos, "'" + e.text + "' needs a " +
                                      (s == KVAL_STRUCT_SET ? "set" : "list") + ", found " + type_text(t));
        return p_.types[t];
    };
    switch (b) {
    case Bi::Write:
    case Bi::Writeln:
        check_io_args(e, false);
        return procedure();
    case Bi::Read:
    case Bi::Readln:
        check_io_args(e, true);
        return procedure();
    case Bi::Open:
        nargs(2);
        check_value(*e.args[0], kTyString, "stream name");
        check_value(*e.args[1], kTyString, "open mode");
        if (e.args[1]->kind == ExprKind::Str) {
            const std::string &m = e.args[1]->text;
            if (m != "r" && m != "w" && m != "a") error(e.args[1]->pos, "open mode is \"r\", \"w\" or \"a\"");
        }
        return kTyStream;
    case Bi::Close:
        nargs(1);
        check_value(*e.args[0], kTyStream, "argument of close");
        return procedure();
    case Bi::Exit:
    case Bi::Sleep:
        nargs(1);
        check_value(*e.args[0], kTyInt, "argument");
        return procedure();
    case Bi::Include: {
        nargs(2);
        const TypeDesc &d = container_arg(KVAL_STRUCT_SET);
        if (d.base() == KVAL_BASE_TUPLE) {
            uint32_t set_type = e.args[0]->type;
            if (e.args[1]->kind != ExprKind::Tuple)
                error(e.args[1]->pos, "a member of a " + type_text(set_type) + " is a tuple: include(S, (a, b))");
            check_tuple(*e.args[1], components(set_type));
            return procedure();
        }
        check_value(*e.args[1], intern(scalar(d.base())), "element");
        return procedure();
    }
    case Bi::Exists:
        nargs(1);
        return check_exists(e);
    case Bi::Append: {
        nargs(2);
        uint32_t elem = container_arg(KVAL_STRUCT_LIST).elem;
        check_value(*e.args[1], elem, "element");
        if (is_container(elem) && e.args[1]->type != elem)
            error(e.args[1]->pos, "element is " + type_text(e.args[1]->type) + ", expected " + type_text(elem));
        return procedure();
    }
    case Bi::Size: {
        nargs(1);
        uint32_t t = check_expr(*e.args[0]);
        if (!is_container(t) && t != kTyString)
            error(e.args[0]->pos, "'size' needs a set, list, array or string");
        return kTyInt;
    }
    case Bi::Str: {
        // str(x), str(x, width), str(x, width, precision)
        if (e.args.empty() || e.args.size() > 3)
            error(e.pos, "'str' takes 1 to 3 arguments, found " + std::to_string(e.args.size()));
        uint32_t t = check_expr(*e.args[0]);
        if (t > kTyBool && t != kTyText) error(e.args[0]->pos, "'str' cannot convert " + type_text(t));
        if (e.args.size() >= 2) check_value(*e.args[1], kTyInt, "field width");
        if (e.args.size() == 3) {
            if (!is_numeric(t)) error(e.args[0]->pos, "a precision needs a number, found " + type_text(t));
            check_value(*e.args[2], kTyInt, "precision");
        }
        return kTyString;
    }
    case Bi::Card: {
        nargs(1);
        uint32_t t = check_expr(*e.args[0]);
        if (structure(t) != KVAL_STRUCT_SET) error(e.args[0]->pos, "'card' needs a set or a range, found " + type_text(t));
        return kTyInt;
    }
    case Bi::Abs: {
        nargs(1);
        uint32_t t = check_expr(*e.args[0]);
        if (!is_numeric(t)) error(e.args[0]->pos, "'abs' needs a number");
        return t;
    }
    case Bi::Sqrt:
    case Bi::Exp:
    case Bi::Log:
        nargs(1);
        check_value(*e.args[0], kTyReal, "argument");
        return kTyReal;
    case Bi::Floor:
    case Bi::Ceil:
    case Bi::Round:
        nargs(1);
        check_value(*e.args[0], kTyReal, "argument");
        return kTyInt;
    case Bi::Stdin:
    case Bi::Stdout:
    case Bi::Stderr:
    case Bi::None:
        break;
    }
    error(e.pos, "'" + e.text + "' is not a routine");
}

}  // namespace kval::mc
