// Semantic checks: resolves every name, computes and checks the type of
// every expression, and lays out the program's types, entities, routines,
// init blocks and annotations. The code generator works on its result.
#pragma once

#include "compiler/ast.h"
#include "program/attributes.h"
#include "program/program.h"

#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kval::mc {

// Builtin routines and names, resolved by the checker (Expr::ival holds the
// id for a call or name that designates one).
enum class Bi : int32_t {
    None = -1,
    Write, Writeln, Read, Readln, Open, Close, Exit, Sleep, Include, Append,
    Size, Str, Abs, Sqrt, Floor, Round, Stdin, Stdout, Stderr,
    Card, Ceil, Exp, Log, Exists
};

enum class SymKind { Global, Local, Routine };

struct Symbol {
    SymKind kind = SymKind::Global;
    std::string name;
    Pos pos;
    uint32_t type = kNoIndex;       // value type (entities, locals)
    uint32_t index = 0;             // global index, register, routine index
    bool readonly = false;          // constants, parameters, loop variables
    // Routines
    bool is_func = false;
    std::vector<uint32_t> params;
    uint32_t result = kNoIndex;
};

// Names predefined by the language and hidden by an entity of that name:
// the real `infinity` and the pseudo-entity `problem`, whose attributes are
// the problem's state and the solver's settings.
inline constexpr char kInfinityName[] = "infinity";
inline constexpr char kProblemName[] = "problem";

// The attributes of `problem` (Expr::ival of an Attr with bval set): the
// readable ones are PROBATTR's codes (program/attributes.h), the settings
// PROBSET's codes + 100.
enum : int32_t {
    kSetTimeLimit = 100, kSetMipGap = 101, kSetThreads = 102, kSetPresolve = 103, kSetLog = 104, kSetSolve = 105,
    kSetOutcomeHandled = 106, kSetWarmStart = 107, kSetNodeLimit = 108,
};

// Indices of the types every program starts with.
enum : uint32_t {
    kTyInt, kTyReal, kTyString, kTyBool, kTyStream, kTyText, kTyHandle, kTyRoutine, kTyRange
};

class Checker {
public:
    Checker(Module &m, Program &p) : m_(m), p_(p) {}
    void check();

    std::deque<Symbol> &symbols() { return syms_; }
    // A type as messages and editors write it ("array of real", "set of string").
    std::string type_text(uint32_t t) const;

private:
    [[noreturn]] void error(Pos at, const std::string &msg);

    uint32_t intern(const TypeDesc &t);
    uint32_t resolve_type(TypeExpr &t, const std::string &owner, bool allow_container);
    uint32_t hidden_range(const std::string &owner, size_t dim, Pos pos);
    // The hidden entity an init-to block's `ENTITY.ATTR` is sent from.
    void check_attribute_label(Label &l, bool to);
    void check_problem_fact_label(Label &l, bool to);
    uint32_t attribute_global(const std::string &name, uint32_t type);
    std::map<std::string, uint32_t> attribute_globals_;
    void declare_uses();
    void declare_global(Decl &d);
    void declare_routine(RoutineDecl &r);
    void attach_annotations(const std::string &target, const std::vector<AnnotationSrc> &list);
    Symbol *add_symbol(Symbol s);
    Symbol *lookup(const std::string &name);
    uint32_t intern_const(int32_t base) const;

    void check_block(Block &b);
    void check_stmt(Stmt &s);
    void check_assign(Stmt &s);
    void open_index_scope(std::vector<AggIndex> &indices, const char *what);
    void check_for(Stmt &s);
    void check_init(Stmt &s);
    void check_return(Stmt &s);
    void check_local(Stmt &s);
    void check_decl_init(Decl &d);
    uint32_t check_expr(Expr &e);
    void check_value(Expr &e, uint32_t want, const char *what);
    uint32_t check_chain(Expr &e);
    void check_right_operand(Expr &link);
    bool note_ended_aggregate(const Expr &left, Tok op);
    [[noreturn]] void undeclared_name(const Expr &e);
    uint32_t check_binary(Expr &e);
    uint32_t check_set_operation(Expr &e, uint32_t l, uint32_t r);
    uint32_t check_aggregate(Expr &e);
    uint32_t element_type(Expr &domain, const char *what);
    Symbol *add_readonly_local(const std::string &name, Pos pos, uint32_t type);
    uint32_t check_call(Expr &e, bool as_statement);
    uint32_t check_builtin(Expr &e, Bi b, bool as_statement);
    uint32_t check_index(Expr &e);
    void check_lvalue(Expr &e);
    void check_io_args(Expr &e, bool reading);

    // Compound sets, tuples, slices and the entries of arrays
    // (check_tuples.cpp).
    uint32_t tuple_type(const std::vector<uint32_t> &components);
    uint32_t compound_set_type(const TypeExpr &t);
    bool is_compound(uint32_t t) const {
        return t != kNoIndex && structure(t) == KVAL_STRUCT_SET && p_.types[t].base() == KVAL_BASE_TUPLE;
    }
    std::vector<uint32_t> components(uint32_t compound) const;
    std::vector<uint32_t> index_types(uint32_t array);
    std::string components_text(const std::vector<uint32_t> &types) const;
    uint32_t check_tuple(Expr &e, const std::vector<uint32_t> &want);
    uint32_t check_tuple_in(Expr &e);
    uint32_t check_compound_literal(Expr &e);
    std::vector<uint32_t> domain_values(Expr &domain, const char *what);
    void check_slice(Expr &e, uint32_t set_type);
    void bind_index(AggIndex &ix, const char *what);
    uint32_t check_exists(Expr &e);

    // Optimisation problems (check_problem.cpp).
    uint32_t linear_type();
    uint32_t quadratic_type();
    bool has_base(uint32_t t, int32_t base) const {
        return t != kNoIndex && p_.types[t].structure() == KVAL_STRUCT_SCALAR && p_.types[t].base() == base;
    }
    bool is_decision(uint32_t t) const { return has_base(t, KVAL_BASE_DECISION); }
    bool is_constraint(uint32_t t) const { return has_base(t, KVAL_BASE_CONSTRAINT); }
    bool is_linear(uint32_t t) const { return has_base(t, KVAL_BASE_LINEAR); }
    bool is_linear_operand(uint32_t t) const { return is_decision(t) || is_linear(t); }
    // Quadratic expressions: a product of two expressions with variables,
    // typed so only within an objective (check_quadratic.cpp).
    bool is_quadratic(uint32_t t) const { return has_base(t, KVAL_BASE_QUADRATIC); }
    uint32_t check_quadratic_product(Expr &e);
    uint32_t check_objective_part(Expr &e);
    // A decision or constraint (entry) type: scalar or an array's element.
    bool is_problem_type(uint32_t t) const;
    void check_variable_spec(TypeExpr &t);
    void check_problem_entity(Decl &d, uint32_t type);
    void check_problem_label(const Label &l, uint32_t type, bool to);
    uint32_t check_linear_binary(Expr &e);
    void check_constraint(Expr &e);
    void check_constraint_target(Expr &target);
    uint32_t check_attr(Expr &e, bool assigning);
    void check_solve(Stmt &s);

    // The type of a literal (a number, string or boolean; a negative
    // number), kNoIndex for any other expression; sets its type.
    uint32_t literal_type(Expr &v);
    void check_array_default(Decl &d, uint32_t type);
    bool assignable(uint32_t to, uint32_t from) const;
    bool is_numeric(uint32_t t) const { return t == kTyInt || t == kTyReal; }
    bool is_container(uint32_t t) const;
    int32_t structure(uint32_t t) const { return p_.types[t].structure(); }

    Module &m_;
    Program &p_;
    std::deque<Symbol> syms_;
    std::vector<std::unordered_map<std::string, Symbol *>> scopes_;
    Symbol *routine_ = nullptr;  // routine being checked; null for the main program
    bool declaring_entity_ = false;  // resolving the type of an entity's declaration
    // The array whose declaration's bounds are being checked, when it names
    // no index: a name undeclared there is likely meant as an index.
    const TypeExpr *unnamed_bounds_array_ = nullptr;
    // Checking the sums, differences, products and aggregates an
    // objective is made of, where products of variables are quadratic.
    bool in_objective_ = false;
    bool objective_part_ = false;  // the expression being checked is one of those parts
    // Aggregates whose body ended just before the right operand being
    // checked (`sum(p in P) c[p] * x[p] + h[p]`), with the operator there:
    // a name of their indices in that operand is a body that ended early.
    struct EndedAggregate {
        const Expr *aggregate;
        Tok op;
    };
    std::vector<EndedAggregate> ended_;
};

}  // namespace kval::mc
