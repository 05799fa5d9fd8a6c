// Syntax tree of a Vorda source, as the parser builds it. The checker
// fills in the `type` and symbol fields; the code generator reads them.
#pragma once

#include "compiler/diag.h"
#include "compiler/lexer.h"
#include "program/program.h"

#include <memory>
#include <string>
#include <vector>

namespace kval::mc {

struct Symbol;

// ---- types as written --------------------------------------------------
struct TypeExpr;
using TypeExprPtr = std::unique_ptr<TypeExpr>;
struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class TypeForm { Basic, Named, Set, Range, List, Array, Union, Stream };

// The kind of a decision variable (the codes of the DVNEW and DVARRAY
// instructions).
enum class VarKind : int32_t { Continuous = 0, Integer = 1, Binary = 2 };

struct ArrayIndex {
    std::string var;           // array(p in S): the index's name, for bounds per entry
    std::vector<std::string> tuple;  // array((i, j) in ARCS): a name per tuple position
    std::vector<Pos> name_pos;       // where var, or each name of tuple, is written
    std::string set_name;      // array(S): a set or range entity
    ExprPtr lo, hi;            // array(lo..hi): a hidden range
    Pos pos;
    uint32_t hidden = kNoIndex;  // checker: the hidden range entity
};

struct TypeExpr {
    TypeForm form = TypeForm::Basic;
    Pos pos;
    int32_t base = 0;                   // Basic, Set: base type code
    std::string name;                   // Named: "text", "handle"
    TypeExprPtr elem;                   // List, Array: element type
    std::vector<ArrayIndex> indices;    // Array
    bool sparse = false;                // Array
    std::vector<TypeExprPtr> members;   // Union; Set of tuples: the positions' types
    // Basic `decision`: its kind and bounds as written (`free`, or
    // `bounds(lo, hi)`; neither: 0 and infinity).
    VarKind var_kind = VarKind::Continuous;
    bool var_spec = false;              // a kind or bounds were written
    bool var_free = false;
    ExprPtr var_lo, var_hi;
};

// ---- expressions --------------------------------------------------------
enum class ExprKind {
    Int, Real, Str, Bool, Name, Call, Index, Unary, Binary, Range, SetLit, ListLit,
    Aggregate,  // sum/prod/min/max(i in S, ... | cond) body
    Attr,       // args[0].NAME: an attribute of a variable, a constraint or the problem
    Tuple,      // (a, b, ...): a member of a compound set
    Star,       // `*`: a free position of a slice S(i, *)
    Slice       // S(i, *): the checker's form of such a call; args are the positions
};

// The operation of an aggregate (Expr::ival).
enum class Agg : int32_t { Sum, Prod, Min, Max };

// One index of an aggregate: `var in domain [| cond]`. The condition is
// tested for every value of this index (after the indices before it).
struct AggIndex {
    std::string var;
    // `(i, j) in S`: a name per tuple position (var is empty), with the
    // checker's locals.
    std::vector<std::string> tuple;
    std::vector<Symbol *> tuple_syms;
    std::vector<Pos> tuple_pos;  // where each name of tuple is written
    Pos pos;
    ExprPtr domain;   // a range lo..hi, a set, a range or a list
    ExprPtr cond;     // optional
    Symbol *sym = nullptr;  // checker: the index variable
};

struct Expr {
    ExprKind kind;
    Pos pos;
    int32_t ival = 0;
    double rval = 0;
    bool bval = false;
    std::string text;              // Str: value; Name, Call: the name
    Tok op = Tok::Eof;             // Unary, Binary
    std::vector<ExprPtr> args;     // operands, call arguments, index base + indices, elements;
                                   // Aggregate: the body
    std::vector<AggIndex> over;    // Aggregate: its indices, outermost first

    // Filled by the checker.
    uint32_t type = kNoIndex;
    Symbol *sym = nullptr;
    // The expression visibly holds decision variables (a variable, or an
    // operation on one); a `linear` value may hold some without it.
    bool vars = false;

    Expr(ExprKind k, Pos p) : kind(k), pos(p) {}
    ~Expr();  // without recursion: a long operator chain is a tree as deep as it is long
    Expr(const Expr &) = delete;
    Expr &operator=(const Expr &) = delete;
};

// The binary operators along the left edge of e, innermost first: for
// `a + b - c` the nodes `a + b` and `(a + b) - c`; empty when e is not a
// binary operation. A left-associative chain of any length is handled in a
// loop over this list, recursing only into right operands, so that the
// chain's length never becomes depth of recursion.
std::vector<Expr *> binary_chain(Expr &e);

// ---- statements -----------------------------------------------------------
struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

enum class StmtKind { Assign, Call, If, For, While, Return, Init, Local, Decl, Solve };

struct Label {
    std::string name, label;
    std::string attr;               // `ship.sol`: the attribute sent instead of the entity
    Pos pos;
    Symbol *sym = nullptr;
    // Filled by the checker for an attribute: the hidden entity that holds
    // it while the block runs, and the attribute's code.
    uint32_t attr_global = 0xFFFFFFFFu;
    int32_t attr_code = -1;
    bool problem_fact = false;      // `problem.NAME`: attr_code is PROBATTR's
};

struct Decl;

struct Stmt {
    StmtKind kind;
    Pos pos;
    ExprPtr target;               // Assign: the left side
    ExprPtr value;                // Assign: right side; Return, Call, Init stream; Solve: the objective
    std::vector<ExprPtr> conds;   // If: conditions of if/elif; While: the condition
    std::vector<Block> blocks;    // If: one per condition (+ else); For, While: the body
    std::string var;              // Local: name
    std::vector<AggIndex> over;   // For: its indices with their conditions, outermost first
    bool to = false;              // Init: to (write) rather than from; Solve: maximise
    std::vector<Label> labels;    // Init
    TypeExprPtr local_type;       // Local
    Decl *decl = nullptr;         // Decl: a global declaration at its place in the program
    // Made by the parser, not written: the loop that sets the bounds per
    // entry after an array's declaration (its bounds are the source's).
    bool generated = false;

    // Filled by the checker.
    Symbol *sym = nullptr;        // Local: the local
    uint32_t block_index = kNoIndex;  // Init

    Stmt(StmtKind k, Pos p) : kind(k), pos(p) {}
};

// ---- declarations ----------------------------------------------------------
struct AnnotationSrc {
    std::string name, value;
    Pos pos;
};

enum class DeclKind { Var, Const, Param };

struct Decl {
    DeclKind kind = DeclKind::Var;
    bool is_public = false;
    std::string name;
    Pos pos;
    TypeExprPtr type;   // may be null for Const and Param (taken from the value)
    ExprPtr value;      // initial value / default
    ExprPtr fill;       // Var: an array's `default` (a literal), or null
    std::vector<AnnotationSrc> annotations;
    Symbol *sym = nullptr;
};

struct ParamDecl {
    std::string name;
    TypeExprPtr type;
    Pos pos;
};

struct RoutineDecl {
    bool is_func = false;
    bool is_public = false;
    std::string name;
    Pos pos;
    std::vector<ParamDecl> params;
    TypeExprPtr result;
    Block body;
    Pos end_pos;        // its closing 'end'
    std::vector<AnnotationSrc> annotations;
    Symbol *sym = nullptr;
};

struct Module {
    bool has_header = false;
    bool has_name = false;
    std::string name;
    int32_t version = 0;
    std::vector<AnnotationSrc> annotations;   // of the model
    std::vector<std::pair<std::string, Pos>> uses;
    std::vector<std::unique_ptr<Decl>> decls;
    std::vector<std::unique_ptr<RoutineDecl>> routines;
    Block main;                               // statements and Decl markers in order
};

}  // namespace kval::mc
