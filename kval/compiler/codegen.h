// Code generator: turns the checked syntax tree into register-machine code
// (program/opcodes.h), one routine at a time, and fills the constant pools.
#pragma once

#include "compiler/ast.h"
#include "compiler/check.h"
#include "program/program.h"

#include <functional>
#include <map>
#include <string>

namespace kval::mc {

class CodeGen {
public:
    CodeGen(Module &m, Program &p, bool keep_positions)
        : m_(m), p_(p), keep_positions_(keep_positions) {}
    void generate();

private:
    [[noreturn]] void error(Pos at, const std::string &msg);

    // Registers: parameters first, then locals, then temporaries above `top_`.
    uint16_t alloc(uint32_t n = 1);
    // Frees the temporaries allocated during its lifetime.
    class Scratch {
    public:
        explicit Scratch(CodeGen &g) : g_(g), top_(g.top_) {}
        ~Scratch() { g_.top_ = top_; }
        Scratch(const Scratch &) = delete;
        Scratch &operator=(const Scratch &) = delete;

    private:
        CodeGen &g_;
        uint32_t top_;
    };

    size_t emit(Op op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
    // Jumps of either form: a 32-bit offset, or the 16-bit one of a fused
    // compare-and-branch, which throws NearJumpTooFar when it cannot reach.
    void patch_jump(size_t jump, size_t target);
    void patch_to_here(size_t jump) { patch_jump(jump, r_->code.size()); }
    void jump_back(Op op, uint32_t a, size_t target);
    struct NearJumpTooFar {};
    uint16_t k_int(int32_t v);
    uint16_t k_real(double v);
    uint16_t k_str(const std::string &v);
    uint16_t u16(size_t v, const char *what);

    void gen_routine(Routine &r, Block &body, uint32_t nparams);
    void gen_block(Block &b);
    void gen_stmt(Stmt &s);
    void gen_decl(Decl &d);
    void gen_hidden_ranges(const TypeExpr &t);
    void gen_assign(Expr &target, Expr &value);
    void gen_store(Expr &target, uint16_t src);
    void gen_for(Stmt &s);
    // A loop of `var` over a domain (a range lo..hi, a set, a range or a
    // list): the code between open_loop and close_loop is its body.
    struct Loop {
        bool counted;   // FORPREP/FORLOOP over lo..hi, else ITER/NEXT
        uint16_t reg;   // counter pair or iterator pair
        size_t top;     // where the body (counted) or the NEXT starts
        size_t exit;    // the jump out to patch
    };
    Loop open_loop(Expr &domain, Symbol &var);
    // Compound sets (codegen_tuples.cpp): the loop of an index binding a
    // name per tuple position, or over the entries of an array or a slice.
    Loop open_index_loop(AggIndex &ix);
    bool binds_values(const AggIndex &ix) const;
    void gen_tuple_values(Expr &tuple, const std::vector<uint32_t> &want, uint16_t first);
    void gen_compound_literal(Expr &e, uint16_t dst);
    void gen_tuple_in(Expr &e, uint16_t dst);
    void gen_include_member(Expr &e);
    void gen_exists(Expr &e, uint16_t dst);
    // The loops over members of a compound set (a tuple binding over the
    // set, a slice) around the code being generated, innermost last: the
    // index and its iterator register.
    struct Walk {
        const AggIndex *ix;
        uint16_t it;
    };
    std::vector<Walk> walks_;
    bool walks_members(const AggIndex &ix) const;
    // The iterator of an enclosing loop whose member the index values of
    // `e` (an array's entry) are, position by position, or -1: the entry
    // is then found by that member (ARRGETM, DVARGETM).
    int32_t walk_of(const Expr &e) const;
    void close_loop(const Loop &l);
    // The loops of indices k.. of a loop or an aggregate, each index
    // filtered by its condition, with `leaf` generating the innermost code.
    void gen_index_loops(std::vector<AggIndex> &over, size_t k, const std::function<void()> &leaf);
    void gen_aggregate(Expr &e, uint16_t dst);

    // Optimisation problems (codegen_problem.cpp). A linear expression is
    // built by appending its terms into one accumulator register, each term
    // scaled by a register holding the factor of the part it stands in
    // (`unit` when that factor is known to be 1).
    struct Scale {
        int32_t reg = -1;  // -1: the factor 1, no register yet
        bool unit = true;
    };
    bool has_base(uint32_t t, int32_t base) const {
        return t != kNoIndex && p_.types[t].structure() == KVAL_STRUCT_SCALAR && p_.types[t].base() == base;
    }
    bool is_numeric(uint32_t t) const { return t == kTyInt || t == kTyReal; }
    uint16_t scale_register(Scale &s);
    Scale negated(Scale s);
    Scale times(Expr &factor, Scale s);
    void gen_linear_value(Expr &e, uint16_t dst);
    void gen_linear_into(Expr &e, uint16_t acc, Scale s);
    void gen_linear_chain(Expr &e, uint16_t acc, Scale s);
    void gen_linear_product(Expr &e, uint16_t acc, Scale s);
    void gen_row(Expr &value, uint16_t regs);
    void gen_constraint(Expr &target, Expr &value);
    void gen_variables(Decl &d);
    void gen_attr(Expr &e, uint16_t dst);
    void gen_attr_store(Expr &target, Expr &value);
    void gen_solve(Stmt &s);
    void gen_local(Stmt &s);
    void gen_expr(Expr &e, uint16_t dst);
    // Code that jumps when `cond` is `when`: a fused compare-and-branch for
    // a comparison of numbers. Returns the jump to patch.
    size_t gen_jump_if(Expr &cond, bool when);
    size_t gen_compare_branch(Expr &cmp, bool when);
    // The register of a local that e reads as it is, of type `want`; -1
    // when e is anything else.
    int32_t local_register(const Expr &e, uint32_t want) const;
    // A register holding e as a `want`: the local's own, else a temporary.
    uint16_t operand_register(Expr &e, uint32_t want);
    // The constant-pool index of a literal e as an operand of type `opt`.
    bool constant_operand(const Expr &e, uint32_t opt, uint16_t &k);
    // `x := x + e` and the like, x an integer or real entity (updated in
    // place) or local (computed into its register); false when the
    // assignment is not of that form.
    bool gen_update_entity(Expr &target, Expr &value);
    bool gen_update_local(Expr &target, Expr &value);
    void gen_value(Expr &e, uint32_t want, uint16_t dst);
    void gen_convert(uint32_t from, uint32_t want, uint16_t reg);
    void gen_binary(Expr &e, uint16_t dst);
    // One operator of a chain: its left operand in `left` (a local's
    // register, or acc), its result into acc.
    void gen_binary_link(Expr &e, uint16_t acc, uint16_t left);
    // The constant-operand form of an operator, or NOP.
    Op constant_form(Tok op, uint32_t opt, const Expr &constant) const;
    void gen_index_args(Expr &e, uint16_t first);
    void gen_call(Expr &e, uint16_t dst);
    void gen_builtin(Expr &e, uint16_t dst);
    void gen_io(Expr &e, bool reading, bool line);
    void gen_default(uint32_t type, uint16_t dst);

    Module &m_;
    Program &p_;
    bool keep_positions_;
    Routine *r_ = nullptr;
    bool near_ok_ = true;  // fused compare-and-branch instructions allowed
    uint32_t top_ = 0;
    Pos cur_;
    std::map<int32_t, uint16_t> ints_;
    std::map<uint64_t, uint16_t> reals_;
    std::map<std::string, uint16_t> strings_;
};

}  // namespace kval::mc
