// The verifier's rules, one crafted program each: a small compiled model
// whose main program (or function f) is replaced by the code of the case.
#include "bim/bim.h"
#include "fuzz/bounded_run.h"
#include "tests/support.h"

#include <gtest/gtest.h>

namespace kval {
namespace {

const char *const kBase =
    "uses vdsystem;\n"
    "public n: integer; public s: string; public t: text; public l: list of integer;\n"
    "public names: set of string; public a: array(names) of real; public u: union(integer, string);\n"
    "func f(x: real): real return x; end\n"
    "public x: decision; public xs: array(names) of decision; public c: constraint;\n"
    "public cs: array(names) of constraint; public r: real;\n"
    "init to \"f\" xs.sol end\n"
    "public ARCS: set of (string, integer); public w: array(ARCS) of real;\n"
    "for (i, k) in ARCS do end\n";

// Compiled once, on the first call, and shared as a constant; each case changes a copy of its own.
const Program &base() {
    static const Program p = [] {
        mc::CompileResult r = test::compile(kBase);
        EXPECT_EQ(r.code, 0) << r.message;
        // Each pool has exactly one entry, so operand 0 is in range and operand 1 is the first
        // that is not: KSTR 0, 0 loads "x", while KSTR 0, 1 is refused.
        r.program.ints = {7};
        r.program.reals = {1.5};
        r.program.strings = {"x"};
        // The main program's own code used the pools replaced above.
        r.program.routines[0].code = {Insn{uint16_t(Op::RET0), 0, 0, 0}};
        r.program.routines[0].pos.clear();
        return r.program;
    }();
    return p;
}

// Gives the index of the entity in the compiled program, the form in which instructions such as
// GGET name it. An unknown name is reported as a failure, but the 0 returned is a usable index, so
// the case goes on with the wrong entity.
uint16_t global(const char *name) {
    for (size_t g = 0; g < base().globals.size(); ++g)
        if (base().globals[g].name == name) return uint16_t(g);
    ADD_FAILURE() << "no entity " << name;
    return 0;
}

// For types without a fixed number, such as the list type of l; the basic ones have constants
// below.
uint16_t type_of(const char *name) { return uint16_t(base().globals[global(name)].type); }

// An operand left out is 0, which is also a valid register and pool index, so leaving out one that
// the instruction reads names entry 0.
Insn I(Op op, uint16_t a = 0, uint16_t b = 0, uint16_t c = 0) { return Insn{uint16_t(op), a, b, c}; }
// The offset counts from the instruction after the jump: the target is index + 1 + offset. JMP
// with -4 at index 5 goes to 2, and an offset of 0 goes on with the next instruction.
Insn J(Op op, uint16_t a, int32_t offset) {
    Insn in = I(op, a);
    in.set_jump(offset);
    return in;
}
// A fused compare-and-branch: operands a and b, the 16-bit offset.
Insn B(Op op, uint16_t a, uint16_t b, int16_t offset) {
    Insn in = I(op, a, b);
    // The offset counts as in J: JLEIK at index 2 with -2 goes back to index 1.
    in.set_near_jump(offset);
    return in;
}

constexpr uint16_t kF = 1;         // routine f(x: real): real
constexpr uint16_t kIntType = 0;   // the types every program starts with
constexpr uint16_t kRealType = 1;
constexpr uint16_t kStringType = 2;

struct CodeCase {
    const char *name;
    std::vector<Insn> code;
    // Size of the frame: the code may use registers 0 to nregs - 1. Operands an instruction reads
    // without naming them count too, such as the upper bound that DVNEW takes from the register
    // after the lower one.
    uint32_t nregs;
    const char *fault;  // a part of the message; "" for a sound program
    // Index of the routine that gets the code: 0 is the main program, kF the function f.
    size_t routine = 0;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the bytes
// of the struct.
std::ostream &operator<<(std::ostream &o, const CodeCase &c) { return o << c.name; }

// Puts the code of the case into a copy of the base program and returns the verifier's message,
// which is empty when the program is accepted. The rest of the program, the other routine
// included, stays as in the base, so a message stems from the new code or its frame.
std::string verify_with(const CodeCase &c) {
    Program p = base();
    Routine &r = p.routines[c.routine];
    r.code = c.code;
    // pos came with the compiled code and does not fit the new instructions.
    r.pos.clear();
    r.nregs = c.nregs;
    return verify_program(p);
}

class VerifyCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(VerifyCode, RefusesExactlyTheFault) {
    const CodeCase &c = GetParam();
    std::string why = verify_with(c);
    // An empty fault needs a branch of its own: find("") succeeds in any message, so the check
    // below would also pass a sound program that was refused. The other way round, a faulty
    // program that is accepted fails there, as its empty message contains no fault text.
    if (*c.fault == 0) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_NE(why.find(c.fault), std::string::npos) << why;
    }
}

std::vector<CodeCase> code_cases() {
    const uint16_t n = global("n"), s = global("s"), l = global("l"), names = global("names"), a = global("a"),
                   u = global("u"), x = global("x"), xs = global("xs"), c = global("c"), arcs = global("ARCS"),
                   wa = global("w");
    // A loop over ARCS whose body reads w by `access`, the index values
    // copied into registers 6 and 7 from 3 and `second`.
    auto walked = [&](Insn access, uint16_t second = 4) {
        return std::vector<Insn>{I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), I(Op::NEXTN, 1, 3, 2), J(Op::JMP, 0, 5),
                                 I(Op::GGET, 5, wa),   I(Op::MOVE, 6, 3),    I(Op::MOVE, 7, second),   access,
                                 J(Op::JMP, 0, -7),    I(Op::RET0)};
    };
    // A frame past 2^16 registers, which only runs reach: the call's
    // result in 65535, the registers after it undefined.
    std::vector<Insn> wide(16370, I(Op::NOP));
    for (Insn in : {I(Op::KREAL, 65535, 0), I(Op::CALL, 65535, kF, 1), I(Op::KINT, 65535, 0), I(Op::KINT, 0, 0),
                    J(Op::FORPREP, 65535, 0), I(Op::RET0)})
        wide.push_back(in);
    return {
        {"loop_pair_past_two_to_the_sixteen", wide, 65537, "register 65536 holds no value of one type, integer needed"},
        {"zero_cells_are_numbers", {I(Op::ADDI, 0, 1, 2), I(Op::ADDR, 1, 2, 3), I(Op::RET0)}, 4, ""},
        {"integer_operation_on_a_string", {I(Op::KSTR, 0, 0), I(Op::ADDI, 1, 0, 0), I(Op::RET0)}, 2,
         "instruction 1 ADDI: register 0 holds string, integer needed"},
        {"comparison_gives_a_boolean",
         {I(Op::KINT, 0, 0), I(Op::LTI, 1, 0, 0), I(Op::ADDI, 2, 1, 1), I(Op::RET0)}, 3,
         "register 1 holds boolean, integer needed"},
        {"condition_is_a_boolean", {I(Op::KINT, 0, 0), J(Op::JMPF, 0, 0), I(Op::RET0)}, 1,
         "register 0 holds integer, boolean needed"},
        {"paths_that_disagree",
         {I(Op::KBOOL, 1, 1), J(Op::JMPF, 1, 2), I(Op::KINT, 0, 0), J(Op::JMP, 0, 1), I(Op::KSTR, 0, 0),
          I(Op::STRLEN, 2, 0), I(Op::RET0)},
         3, "instruction 5 STRLEN: register 0 holds no value of one type, string needed"},
        {"paths_that_agree",
         {I(Op::KBOOL, 1, 1), J(Op::JMPF, 1, 2), I(Op::KSTR, 0, 0), J(Op::JMP, 0, 1), I(Op::KSTR, 0, 0),
          I(Op::STRLEN, 2, 0), I(Op::RET0)},
         3, ""},
        {"zero_cell_is_no_container", {I(Op::SIZE, 0, 1), I(Op::RET0)}, 2,
         "register 1 holds nothing assigned, a set, list or array needed"},
        {"entity_of_another_type", {I(Op::KINT, 0, 0), I(Op::GSET, 0, s), I(Op::RET0)}, 1,
         "register 0 holds integer, string needed"},
        {"entity_of_its_type", {I(Op::GGET, 0, n), I(Op::ADDI, 0, 0, 0), I(Op::GSET, 0, n), I(Op::RET0)}, 1, ""},
        {"container_entity_from_a_zero_cell", {I(Op::GSET, 0, l), I(Op::RET0)}, 1,
         "register 0 holds nothing assigned, a list"},
        {"list_element_type", {I(Op::GGET, 0, l), I(Op::KSTR, 1, 0), I(Op::LISTADD, 0, 1), I(Op::RET0)}, 2,
         "register 1 holds string, integer needed"},
        {"set_element_type", {I(Op::GGET, 0, names), I(Op::KINT, 1, 0), I(Op::SETADD, 0, 1), I(Op::RET0)}, 2,
         "register 1 holds integer, string needed"},
        {"containers_of_different_types", {I(Op::GGET, 0, l), I(Op::GGET, 1, names), I(Op::ASSIGN, 0, 1), I(Op::RET0)},
         2, "register 1 holds a set of string, a list"},
        {"array_index_type", {I(Op::GGET, 0, a), I(Op::KINT, 1, 0), I(Op::ARRGET, 2, 0, 1), I(Op::RET0)}, 3,
         "index 1: register 1 holds integer, string needed"},
        {"array_entry_type",
         {I(Op::GGET, 0, a), I(Op::KSTR, 1, 0), I(Op::KINT, 2, 0), I(Op::ARRSET, 2, 0, 1), I(Op::RET0)}, 3,
         "register 2 holds integer, real needed"},
        {"array_indices_past_the_frame", {I(Op::GGET, 0, a), I(Op::ARRGET, 0, 0, 1), I(Op::RET0)}, 1,
         "register out of range"},
        {"union_of_a_member", {I(Op::KINT, 0, 0), I(Op::TOUNION, 1, 0, kIntType), I(Op::GSET, 1, u), I(Op::RET0)}, 2,
         ""},
        {"union_of_another_type",
         {I(Op::KREAL, 0, 0), I(Op::TOUNION, 1, 0, kRealType), I(Op::GSET, 1, u), I(Op::RET0)}, 2,
         "register 1 holds a union holding real, a union"},
        {"argument_types", {I(Op::KSTR, 0, 0), I(Op::CALL, 0, kF, 1), I(Op::RET0)}, 1,
         "argument 1 of f: register 0 holds string, real needed"},
        {"argument_count", {I(Op::CALL, 0, kF, 0), I(Op::RET0)}, 1, "wrong argument count"},
        {"function_result", {I(Op::KREAL, 0, 0), I(Op::CALL, 0, kF, 1), I(Op::STRLEN, 1, 0), I(Op::RET0)}, 2,
         "register 0 holds real, string needed"},
        {"call_leaves_the_registers_above_undefined",
         {I(Op::KINT, 1, 0), I(Op::KREAL, 0, 0), I(Op::CALL, 0, kF, 1), I(Op::ADDI, 2, 1, 1), I(Op::RET0)}, 3,
         "register 1 holds no value of one type, integer needed"},
        {"return_type", {I(Op::KSTR, 1, 0), I(Op::RET, 1)}, 2, "register 1 holds string, real needed", kF},
        {"return_from_the_main_program", {I(Op::KINT, 0, 0), I(Op::RET, 0)}, 1, "not a function"},
        {"next_without_an_iterator", {I(Op::NEXT, 0, 2), J(Op::JMP, 0, 0), I(Op::RET0)}, 3,
         "register 0 holds nothing assigned, an iterator needed"},
        {"iteration_over_an_integer", {I(Op::KINT, 1, 0), I(Op::ITER, 2, 1), I(Op::RET0)}, 4, "a set or list needed"},
        {"loop_element_kind",
         {I(Op::GGET, 0, names), I(Op::ITER, 1, 0), I(Op::NEXT, 1, 3), J(Op::JMP, 0, 2), I(Op::ADDI, 4, 3, 3),
          J(Op::JMP, 0, -4), I(Op::RET0)},
         5, "instruction 4 ADDI: register 3 holds string, integer needed"},
        {"loop_element_used_as_itself",
         {I(Op::GGET, 0, names), I(Op::ITER, 1, 0), I(Op::NEXT, 1, 3), J(Op::JMP, 0, 2), I(Op::STRLEN, 4, 3),
          J(Op::JMP, 0, -4), I(Op::RET0)},
         5, ""},
        {"power_of_a_string", {I(Op::KSTR, 0, 0), I(Op::POWI, 1, 1, 0), I(Op::RET0)}, 2,
         "instruction 1 POWI: register 0 holds string, integer needed"},
        {"min_of_reals", {I(Op::KREAL, 0, 0), I(Op::MINR, 1, 0, 0), I(Op::ADDR, 1, 1, 0), I(Op::RET0)}, 2, ""},
        {"no_values_flag_is_a_boolean", {I(Op::KINT, 0, 0), I(Op::NOVALUES, 0, 1), I(Op::RET0)}, 1,
         "register 0 holds integer, boolean needed"},
        {"set_operation_on_sets_of_one_type",
         {I(Op::GGET, 0, names), I(Op::SETUNION, 1, 0, 0), I(Op::SETDIFF, 1, 1, 0), I(Op::KSTR, 2, 0),
          I(Op::SETADD, 1, 2), I(Op::RET0)},
         3, ""},
        {"set_operation_result_holds_the_elements",
         {I(Op::GGET, 0, names), I(Op::SETINTER, 1, 0, 0), I(Op::KINT, 2, 0), I(Op::SETADD, 1, 2), I(Op::RET0)}, 3,
         "register 2 holds integer, string needed"},
        {"set_operation_on_sets_of_two_types",
         {I(Op::GGET, 0, names), I(Op::KINT, 1, 0), I(Op::KINT, 2, 0), I(Op::RANGE, 1, 1, 2),
          I(Op::SETUNION, 2, 0, 1), I(Op::RET0)},
         3, "sets of one element type needed"},
        {"set_operation_on_a_list", {I(Op::GGET, 0, l), I(Op::GGET, 1, names), I(Op::SETDIFF, 1, 1, 0), I(Op::RET0)},
         2, "a set needed"},
        {"formatted_real", {I(Op::KREAL, 0, 0), I(Op::KINT, 1, 0), I(Op::FIXR, 2, 0, 1), I(Op::STRLEN, 2, 2),
                            I(Op::RET0)}, 3, ""},
        {"formatted_string_width_is_an_integer", {I(Op::KSTR, 0, 0), I(Op::KSTR, 1, 0), I(Op::PAD, 2, 0, 1),
                                                  I(Op::RET0)}, 3, "register 1 holds string, integer needed"},
        {"jump_past_the_end", {J(Op::JMP, 0, 5), I(Op::RET0)}, 0, "jump out of range"},
        {"jump_to_the_end", {I(Op::KBOOL, 0, 1), J(Op::JMPF, 0, 1), I(Op::RET0)}, 1, "jump out of range"},
        {"jump_before_the_start", {J(Op::JMP, 0, -2), I(Op::RET0)}, 0, "jump out of range"},
        {"code_runs_past_the_end", {I(Op::KINT, 0, 0)}, 1, "runs past the end of the routine"},
        {"no_code", {}, 0, "no code"},
        {"frame_larger_than_its_code_can_use", {I(Op::RET0)}, 1u << 20, "frame of 1048576 registers"},
        {"string_constant", {I(Op::KSTR, 0, 1), I(Op::RET0)}, 1, "string constant out of range"},
        {"integer_constant", {I(Op::KINT, 0, 1), I(Op::RET0)}, 1, "integer constant out of range"},
        {"entity_index", {I(Op::GGET, 0, 999), I(Op::RET0)}, 1, "entity out of range"},
        {"routine_index", {I(Op::CALL, 0, 9, 0), I(Op::RET0)}, 1, "routine out of range"},
        {"type_index", {I(Op::NEWSET, 0, 999), I(Op::RET0)}, 1, "type out of range"},
        {"new_set_of_a_list_type", {I(Op::NEWSET, 0, type_of("l")), I(Op::RET0)}, 1, "is not a set"},
        {"read_a_list", {I(Op::STDSTREAM, 0, 0), I(Op::READ, 0, 1, type_of("l")), I(Op::RET0)}, 2, "cannot be read"},
        {"write_a_string",
         {I(Op::STDSTREAM, 0, 1), I(Op::KSTR, 1, 0), I(Op::WRITE, 0, 1, kStringType), I(Op::RET0)}, 2, ""},
        {"write_to_a_string", {I(Op::KSTR, 0, 0), I(Op::WRITE, 0, 0, kStringType), I(Op::RET0)}, 1,
         "register 0 holds string, stream needed"},
        {"builtin_argument_count", {I(Op::BUILTIN, 0, 0, 2), I(Op::RET0)}, 2, "wrong argument count"},
        // optimisation problems
        {"term_of_a_variable",
         {I(Op::GGET, 0, x), I(Op::LINNEW, 1), I(Op::KREAL, 2, 0), I(Op::LINTERM, 1, 0, 2), I(Op::SOLVE, 1, 1),
          I(Op::RET0)},
         3, ""},
        {"term_of_an_integer",
         {I(Op::KINT, 0, 0), I(Op::LINNEW, 1), I(Op::KREAL, 2, 0), I(Op::LINTERM, 1, 0, 2), I(Op::RET0)}, 3,
         "instruction 3 LINTERM: register 0 holds integer, decision needed"},
        {"term_into_a_real", {I(Op::GGET, 0, x), I(Op::KREAL, 1, 0), I(Op::LINTERM, 1, 0, 1), I(Op::RET0)}, 2,
         "register 1 holds real, linear needed"},
        // A term of a decision array's entry in one step: the array in b,
        // its index values after it, the coefficient in c.
        {"term_of_an_entry",
         {I(Op::GGET, 0, xs), I(Op::KSTR, 1, 0), I(Op::LINNEW, 2), I(Op::KREAL, 3, 0), I(Op::LINDVTERM, 2, 0, 3),
          I(Op::RET0)},
         4, ""},
        {"term_of_an_entry_of_a_real_array",
         {I(Op::GGET, 0, a), I(Op::KSTR, 1, 0), I(Op::LINNEW, 2), I(Op::KREAL, 3, 0), I(Op::LINDVTERM, 2, 0, 3),
          I(Op::RET0)},
         4, "an array of decision variables needed"},
        {"term_of_an_entry_by_the_wrong_index_kind",
         {I(Op::GGET, 0, xs), I(Op::KINT, 1, 0), I(Op::LINNEW, 2), I(Op::KREAL, 3, 0), I(Op::LINDVTERM, 2, 0, 3),
          I(Op::RET0)},
         4, "register 1 holds integer, string needed"},
        {"term_of_an_entry_into_a_real",
         {I(Op::GGET, 0, xs), I(Op::KSTR, 1, 0), I(Op::KREAL, 2, 0), I(Op::LINDVTERM, 2, 0, 2), I(Op::RET0)}, 3,
         "register 2 holds real, linear needed"},
        {"term_of_an_entry_with_an_integer_coefficient",
         {I(Op::GGET, 0, xs), I(Op::KSTR, 1, 0), I(Op::LINNEW, 2), I(Op::KINT, 3, 0), I(Op::LINDVTERM, 2, 0, 3),
          I(Op::RET0)},
         4, "register 3 holds integer, real needed"},
        {"term_of_an_entry_past_the_frame", {I(Op::GGET, 0, xs), I(Op::LINDVTERM, 0, 0, 0), I(Op::RET0)}, 1,
         "index registers out of the frame"},
        {"product_of_reals", {I(Op::KREAL, 0, 0), I(Op::LINMUL, 1, 0, 0), I(Op::RET0)}, 2,
         "register 0 holds real, linear needed"},
        {"quadratic_product_of_a_linear_and_a_real",
         {I(Op::LINNEW, 0), I(Op::KREAL, 1, 0), I(Op::QUADMUL, 2, 0, 1), I(Op::RET0)}, 3,
         "instruction 2 QUADMUL: register 1 holds real, linear needed"},
        {"columns_for_a_real_entity", {I(Op::KREAL, 0, 0), I(Op::KREAL, 1, 0), I(Op::DVNEW, 0, n, 0), I(Op::RET0)}, 2,
         "entity n is not a decision variable"},
        {"columns_of_an_unknown_kind", {I(Op::KREAL, 0, 0), I(Op::KREAL, 1, 0), I(Op::DVNEW, 0, x, 3), I(Op::RET0)}, 2,
         "unknown kind of variable 3"},
        {"integer_bounds", {I(Op::KINT, 0, 0), I(Op::KREAL, 1, 0), I(Op::DVARRAY, 0, xs, 0), I(Op::RET0)}, 2,
         "register 0 holds integer, real needed"},
        {"bounds_past_the_frame", {I(Op::KREAL, 0, 0), I(Op::DVNEW, 0, x, 0), I(Op::RET0)}, 1, "operands out of frame"},
        {"variable_of_a_real_array", {I(Op::GGET, 0, a), I(Op::KSTR, 1, 0), I(Op::DVARGET, 2, 0, 1), I(Op::RET0)}, 3,
         "an array of decision variables needed"},
        {"row_of_an_array_entry",
         {I(Op::KREAL, 0, 0), I(Op::KREAL, 1, 0), I(Op::LINNEW, 2), I(Op::GGET, 3, global("cs")), I(Op::KSTR, 4, 0),
          I(Op::CONSETA, 0, 3), I(Op::GGET, 3, global("cs")), I(Op::ARRGET, 5, 3, 4), I(Op::CONATTR, 6, 5, 0),
          I(Op::RET0)},
         7, ""},
        {"row_into_an_array_of_reals",
         {I(Op::KREAL, 0, 0), I(Op::KREAL, 1, 0), I(Op::LINNEW, 2), I(Op::GGET, 3, a), I(Op::KSTR, 4, 0),
          I(Op::CONSETA, 0, 3), I(Op::RET0)},
         5, "an array of constraints needed"},
        {"row_of_an_integer", {I(Op::KREAL, 0, 0), I(Op::KREAL, 1, 0), I(Op::KINT, 2, 0), I(Op::CONSETG, 0, c),
                               I(Op::RET0)}, 3, "register 2 holds integer, linear needed"},
        {"row_into_a_variable", {I(Op::KREAL, 0, 0), I(Op::KREAL, 1, 0), I(Op::LINNEW, 2), I(Op::CONSETG, 0, x),
                                 I(Op::RET0)}, 3, "entity x is not a constraint"},
        {"dual_of_a_variable", {I(Op::GGET, 0, x), I(Op::CONATTR, 1, 0, 0), I(Op::RET0)}, 2,
         "register 0 holds decision, constraint needed"},
        {"status_is_an_integer", {I(Op::PROBATTR, 0, 0), I(Op::ADDR, 1, 0, 0), I(Op::RET0)}, 2,
         "register 0 holds integer, real needed"},
        {"threads_are_an_integer", {I(Op::KREAL, 0, 0), I(Op::PROBSET, 0, 2), I(Op::RET0)}, 1,
         "register 0 holds real, integer needed"},
        {"solve_is_a_boolean", {I(Op::KREAL, 0, 0), I(Op::PROBSET, 0, 5), I(Op::RET0)}, 1,
         "register 0 holds real, boolean needed"},
        {"outcome_handled_is_a_boolean", {I(Op::KREAL, 0, 0), I(Op::PROBSET, 0, 6), I(Op::RET0)}, 1,
         "register 0 holds real, boolean needed"},
        {"unknown_setting", {I(Op::KREAL, 0, 0), I(Op::PROBSET, 0, 9), I(Op::RET0)}, 1, "unknown solver setting 9"},
        {"warm_start_is_a_boolean", {I(Op::KREAL, 0, 0), I(Op::PROBSET, 0, 7), I(Op::RET0)}, 1,
         "register 0 holds real, boolean needed"},
        {"node_limit_is_an_integer", {I(Op::KREAL, 0, 0), I(Op::PROBSET, 0, 8), I(Op::RET0)}, 1,
         "register 0 holds real, integer needed"},
        {"outcome_is_a_string", {I(Op::PROBATTR, 0, 7), I(Op::STRLEN, 1, 0), I(Op::RET0)}, 2, ""},
        {"nodes_are_an_integer", {I(Op::PROBATTR, 0, 4), I(Op::ADDR, 1, 0, 0), I(Op::RET0)}, 2,
         "register 0 holds integer, real needed"},
        {"iis_is_a_string", {I(Op::PROBATTR, 0, 8), I(Op::STRLEN, 1, 0), I(Op::RET0)}, 2, ""},
        {"unknown_problem_attribute", {I(Op::PROBATTR, 0, 11), I(Op::RET0)}, 1, "unknown problem attribute 11"},
        {"attributes_of_entities", {I(Op::ATTRGET, global("xs.sol"), xs, 0), I(Op::ATTRGET, global("r"), c, 2),
                                    I(Op::RET0)}, 1, ""},
        {"attribute_of_reals", {I(Op::ATTRGET, global("xs.sol"), a, 0), I(Op::RET0)}, 1,
         "entity a holds no variables or constraints"},
        {"unknown_attribute_of_a_constraint", {I(Op::ATTRGET, global("r"), c, 5), I(Op::RET0)}, 1,
         "unknown attribute 5"},
        {"starts_of_variables", {I(Op::ATTRSET, xs, global("xs.sol"), 4), I(Op::RET0)}, 1, ""},
        {"start_of_constraints", {I(Op::ATTRSET, c, global("r"), 4), I(Op::RET0)}, 1, "entity c takes no attribute 4"},
        {"solution_is_not_assignable", {I(Op::ATTRSET, xs, global("xs.sol"), 0), I(Op::RET0)}, 1,
         "entity xs takes no attribute 0"},
        {"starts_of_the_wrong_shape", {I(Op::ATTRSET, xs, global("r"), 4), I(Op::RET0)}, 1,
         "entity r cannot hold the attribute"},
        {"attribute_of_an_array_into_a_real", {I(Op::ATTRGET, global("r"), xs, 0), I(Op::RET0)}, 1,
         "entity r cannot hold the attribute"},
        {"attribute_into_an_integer", {I(Op::ATTRGET, n, x, 0), I(Op::RET0)}, 1, "entity n cannot hold the attribute"},
        // constant operands
        {"constant_operands", {I(Op::KINT, 0, 0), I(Op::ADDIK, 1, 0, 0), I(Op::MODIK, 1, 1, 0), I(Op::KREAL, 2, 0),
                               I(Op::DIVRK, 2, 2, 0), I(Op::I2R, 3, 1), I(Op::ADDR, 3, 3, 2), I(Op::RET0)}, 4, ""},
        {"integer_constant_operand_on_a_real", {I(Op::KREAL, 0, 0), I(Op::SUBIK, 1, 0, 0), I(Op::RET0)}, 2,
         "instruction 1 SUBIK: register 0 holds real, integer needed"},
        {"real_constant_operand_gives_a_real", {I(Op::MULRK, 0, 0, 0), I(Op::ADDI, 1, 0, 0), I(Op::RET0)}, 2,
         "instruction 1 ADDI: register 0 holds real, integer needed"},
        {"integer_constant_operand_out_of_range", {I(Op::ADDIK, 0, 0, 1), I(Op::RET0)}, 1,
         "integer constant out of range"},
        {"real_constant_operand_out_of_range", {I(Op::ADDRK, 0, 0, 1), I(Op::RET0)}, 1, "real constant out of range"},
        // fused compare-and-branch
        {"branch_over_an_instruction",
         {I(Op::KINT, 0, 0), I(Op::KINT, 1, 0), B(Op::JLTI, 0, 1, 1), I(Op::NOP), I(Op::RET0)}, 2, ""},
        {"branch_back_as_a_loop",
         {I(Op::KINT, 0, 0), I(Op::ADDIK, 0, 0, 0), B(Op::JLEIK, 0, 0, -2), I(Op::RET0)}, 1, ""},
        {"integer_branch_on_reals", {I(Op::KREAL, 0, 0), B(Op::JEQI, 0, 0, 0), I(Op::RET0)}, 1,
         "instruction 1 JEQI: register 0 holds real, integer needed"},
        {"real_branch_on_integers", {I(Op::KINT, 0, 0), I(Op::KREAL, 1, 0), B(Op::JNLTR, 1, 0, 0), I(Op::RET0)}, 2,
         "instruction 2 JNLTR: register 0 holds integer, real needed"},
        {"constant_branch_on_a_string", {I(Op::KSTR, 0, 0), B(Op::JGEIK, 0, 0, 0), I(Op::RET0)}, 1,
         "register 0 holds string, integer needed"},
        {"constant_branch_constant_out_of_range", {B(Op::JEQIK, 0, 1, 0), I(Op::RET0)}, 1,
         "integer constant out of range"},
        // the next element and the jump back to a loop's body in one
        {"loop_closed_by_its_next_element",
         {I(Op::GGET, 0, names), I(Op::ITER, 1, 0), I(Op::NEXT, 1, 3), J(Op::JMP, 0, 2), I(Op::STRLEN, 4, 3),
          B(Op::NEXTLOOP, 1, 3, -2), I(Op::RET0)},
         5, ""},
        {"element_read_where_the_loop_ends",
         {I(Op::KINT, 3, 0), I(Op::GGET, 0, names), I(Op::ITER, 1, 0), B(Op::NEXTLOOP, 1, 3, 1), I(Op::STRLEN, 4, 3),
          I(Op::RET0)},
         5, "instruction 4 STRLEN: register 3 holds integer, string needed"},
        {"next_element_of_a_set", {I(Op::GGET, 0, names), B(Op::NEXTLOOP, 0, 3, -1), I(Op::RET0)}, 5,
         "an iterator needed"},
        {"next_element_of_tuples",
         {I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), B(Op::NEXTLOOP, 1, 3, -1), I(Op::RET0)}, 5,
         "an iterator over tuples is read with NEXTN"},
        {"branch_past_the_end", {B(Op::JLTI, 0, 0, 1), I(Op::RET0)}, 1, "JLTI: jump out of range"},
        {"branch_before_the_start", {B(Op::JNER, 0, 0, -2), I(Op::RET0)}, 1, "JNER: jump out of range"},
        {"branch_target_joins_both_paths",
         {I(Op::KSTR, 0, 0), I(Op::KINT, 1, 0), B(Op::JEQIK, 1, 0, 1), I(Op::KINT, 0, 0), I(Op::STRLEN, 2, 0),
          I(Op::RET0)},
         3, "instruction 4 STRLEN: register 0 holds no value of one type, string needed"},
        // entities updated in place
        {"entity_updates", {I(Op::KINT, 0, 0), I(Op::GADDI, n, 0), I(Op::GSUBI, n, 0), I(Op::GADDIK, n, 0),
                            I(Op::RET0)}, 1, ""},
        {"integer_update_of_a_string", {I(Op::KINT, 0, 0), I(Op::GADDI, s, 0), I(Op::RET0)}, 1,
         "instruction 1 GADDI: entity s holds string, integer needed"},
        {"real_update_of_an_integer", {I(Op::GADDRK, n, 0), I(Op::RET0)}, 1, "entity n holds integer, real needed"},
        {"update_by_another_kind", {I(Op::KREAL, 0, 0), I(Op::GSUBI, n, 0), I(Op::RET0)}, 1,
         "register 0 holds real, integer needed"},
        {"update_of_an_unknown_entity", {I(Op::GADDIK, 999, 0), I(Op::RET0)}, 1, "GADDIK: entity out of range"},
        {"update_by_an_unknown_constant", {I(Op::GADDIK, n, 1), I(Op::RET0)}, 1, "integer constant out of range"},
        {"bound_of_an_unknown_side", {I(Op::GGET, 0, x), I(Op::KREAL, 1, 0), I(Op::DVSETB, 0, 1, 0), I(Op::RET0)}, 2,
         "unknown bound 0"},
        // Compound sets: a loop's values take the kinds of the tuple positions.
        {"tuple_loop_values",
         {I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), I(Op::NEXTN, 1, 3, 2), J(Op::JMP, 0, 3), I(Op::STRLEN, 5, 3),
          I(Op::ADDI, 5, 5, 4), J(Op::JMP, 0, -5), I(Op::RET0)},
         6, ""},
        {"tuple_loop_value_kinds",
         {I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), I(Op::NEXTN, 1, 3, 2), J(Op::JMP, 0, 2), I(Op::ADDI, 5, 3, 4),
          J(Op::JMP, 0, -4), I(Op::RET0)},
         6, "instruction 4 ADDI: register 3 holds string, integer needed"},
        {"tuple_loop_read_as_one_value",
         {I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), I(Op::NEXT, 1, 3), J(Op::JMP, 0, -2), I(Op::RET0)}, 5,
         "an iterator over tuples is read with NEXTN"},
        {"tuple_loop_of_three_values",
         {I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), I(Op::NEXTN, 1, 3, 3), J(Op::JMP, 0, -2), I(Op::RET0)}, 6,
         "the iterator's elements do not have 3 values"},
        {"tuple_values_past_the_frame",
         {I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), I(Op::NEXTN, 1, 3, 2), J(Op::JMP, 0, -2), I(Op::RET0)}, 4,
         "NEXTN: values out of frame"},
        {"plain_loop_over_a_compound_set", {I(Op::GGET, 0, arcs), I(Op::ITER, 1, 0), I(Op::RET0)}, 3,
         "a set or list needed"},
        {"member_of_the_wrong_kinds",
         {I(Op::GGET, 0, arcs), I(Op::KINT, 1, 0), I(Op::KINT, 2, 0), I(Op::TSETADD, 0, 1), I(Op::RET0)}, 3,
         "value 1: register 1 holds integer, string needed"},
        {"member_test",
         {I(Op::GGET, 0, arcs), I(Op::KSTR, 1, 0), I(Op::KINT, 2, 0), I(Op::TINSET, 3, 1, 0), I(Op::NOT, 3, 3),
          I(Op::RET0)},
         4, ""},
        {"member_test_of_a_plain_set", {I(Op::GGET, 0, names), I(Op::KSTR, 1, 0), I(Op::TINSET, 3, 1, 0), I(Op::RET0)},
         4, "a compound set needed"},
        {"entry_test",
         {I(Op::GGET, 0, wa), I(Op::KSTR, 1, 0), I(Op::KINT, 2, 0), I(Op::EXISTS, 3, 0, 1), I(Op::NOT, 3, 3),
          I(Op::RET0)},
         4, ""},
        {"entry_test_of_the_wrong_kinds",
         {I(Op::GGET, 0, wa), I(Op::KSTR, 1, 0), I(Op::KSTR, 2, 0), I(Op::EXISTS, 3, 0, 1), I(Op::RET0)}, 4,
         "index 2: register 2 holds string, integer needed"},
        {"slice_of_one_free_position",
         {I(Op::GGET, 0, arcs), I(Op::KINT, 3, 0), I(Op::TSLICE, 1, 0, 2), I(Op::NEXT, 1, 4), J(Op::JMP, 0, 2),
          I(Op::STRLEN, 5, 4), J(Op::JMP, 0, -4), I(Op::RET0)},
         6, ""},
        {"slice_of_a_fixed_value_of_the_wrong_kind",
         {I(Op::GGET, 0, arcs), I(Op::KSTR, 3, 0), I(Op::TSLICE, 1, 0, 2), I(Op::RET0)}, 6,
         "value 1: register 3 holds string, integer needed"},
        {"slice_without_a_free_position", {I(Op::GGET, 0, arcs), I(Op::TSLICE, 1, 0, 3), I(Op::RET0)}, 6,
         "a slice without a free position"},
        {"slice_of_an_unknown_position", {I(Op::GGET, 0, arcs), I(Op::TSLICE, 1, 0, 4), I(Op::RET0)}, 6,
         "slice mask 4 out of range"},
        // An entry found by the member a loop is at: the array and its
        // index values as ARRGET's, the loop's iterator pair in c.
        {"entry_by_the_loops_member", walked(I(Op::ARRGETM, 8, 5, 1)), 9, ""},
        {"entry_by_a_member_without_an_iterator", walked(I(Op::ARRGETM, 8, 5, 3)), 9,
         "register 3 holds string, an iterator needed"},
        {"entry_by_a_member_of_the_wrong_index_kinds", walked(I(Op::ARRGETM, 8, 5, 1), 3), 9,
         "index 2: register 7 holds string, integer needed"},
        {"variable_by_a_member_of_an_array_of_values", walked(I(Op::DVARGETM, 8, 5, 1)), 9,
         "an array of decision variables needed"},
        {"entry_by_a_member_past_the_frame",
         {I(Op::GGET, 0, arcs), I(Op::TITER, 1, 0), I(Op::NEXTN, 1, 3, 2), J(Op::JMP, 0, 1), I(Op::ARRGETM, 8, 8, 1),
          J(Op::JMP, 0, -3), I(Op::RET0)},
         9, "index registers out of the frame"},
    };
}

// The case names become test names, so they must be unique and made of letters, digits and
// underscores; GoogleTest does not accept others.
INSTANTIATE_TEST_SUITE_P(Rules, VerifyCode, ::testing::ValuesIn(code_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A constant divisor the instructions would have to check is refused, so
// that they divide without a test.
TEST(VerifyConstants, DivisorsOfZeroAndMinusOneAreRefused) {
    // integer and real fill the two constant pools, of which op reads one. The other value is a
    // filler, such as the real 1 beside DIVIK.
    struct Divisor {
        Op op;
        int32_t integer;
        double real;
        const char *fault;
    };
    // A divisor of -1 needs care because of the smallest integer: -2^31 / -1 is 2^31, one more
    // than int32_t holds. -0.0 compares equal to 0 and is refused like it, while 1e-300 is tiny
    // but not zero and passes.
    const Divisor cases[] = {
        {Op::DIVIK, 0, 1, "instruction 1 DIVIK: a constant divisor of 0"},
        {Op::MODIK, -1, 1, "instruction 1 MODIK: a constant divisor of -1"},
        {Op::DIVIK, -2, 1, ""},
        {Op::MODIK, 1, 1, ""},
        {Op::DIVRK, 1, 0.0, "instruction 1 DIVRK: a constant divisor of 0"},
        {Op::DIVRK, 1, -0.0, "a constant divisor of 0"},
        {Op::DIVRK, 1, 1e-300, ""},
    };
    for (const Divisor &d : cases) {
        Program p = base();
        // Both pools keep one entry, so index 0 is in range whichever of them the instruction
        // reads.
        p.ints = {d.integer};
        p.reals = {d.real};
        bool real = d.op == Op::DIVRK;
        // Register 0 is loaded with a value of the kind the division takes, so its type gives no
        // fault and only the divisor can. The last operand of the division is the pool index of
        // the constant, not a register. The division is instruction 1, as the messages say.
        p.routines[0].code = {I(real ? Op::KREAL : Op::KINT, 0, 0), I(d.op, 0, 0, 0), I(Op::RET0)};
        p.routines[0].nregs = 1;
        std::string why = verify_program(p);
        if (*d.fault == 0) {
            EXPECT_EQ(why, "") << op_info(uint16_t(d.op))->name << " " << d.integer << " " << d.real;
        } else {
            EXPECT_NE(why.find(d.fault), std::string::npos) << why;
        }
    }
}

// Jump targets times registers bound the check's memory: a short routine
// with a frame as large as its code allows and a jump at every
// instruction is refused before anything is allocated.
TEST(VerifyLimits, StateMemoryIsBoundedByTheCode) {
    // Each JMP leads to the instruction after it, so the 4096 jumps have 4096 different targets.
    // The frame size is set below, and the empty fault is not read, as the test checks the message
    // itself.
    CodeCase c{"many_jumps", std::vector<Insn>(4096, J(Op::JMP, 0, 0)), 0, ""};
    // Without a last instruction the final jump would lead to index 4096, past the end, and the
    // code would be refused for that.
    c.code.push_back(I(Op::RET0));
    // This is the largest frame that 4097 instructions allow, 64 + 4 * 4097 = 16452 registers, so
    // the frame check itself passes. With 4096 jump targets it makes 67387392 register states,
    // which are too many.
    c.nregs = 64 + 4 * uint32_t(c.code.size());
    EXPECT_NE(verify_with(c).find("too many registers and jumps to check"), std::string::npos);
    // The same jumps with 64 registers make 4096 * 64 = 262144 states and are accepted: the
    // product decides, not the number of jumps.
    c.nregs = 64;
    EXPECT_EQ(verify_with(c), "");
}

struct TypeCase {
    const char *name;
    TypeDesc type;
    // A part of the message. It must not be empty, since the test has no branch for an accepted
    // type and "" is found in any text.
    const char *fault;
};

class VerifyTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(VerifyTypes, RefusesTheType) {
    Program p = base();
    // Added at the end, the type leaves the numbers of the existing ones alone. No entity or
    // instruction refers to it, so a refusal shows that the verifier also checks types that are
    // not in use.
    p.types.push_back(GetParam().type);
    std::string why = verify_program(p);
    EXPECT_NE(why.find(GetParam().fault), std::string::npos) << why;
}

// An array or list states its element twice, in the type code and as a type index, and the two
// must agree: the first case says KVAL_BASE_INTEGER but points to kStringType. The sets here carry
// their element in the code alone, with kNoIndex as the index. The last field marks a sparse type,
// which only an array may be.
INSTANTIATE_TEST_SUITE_P(
    Rules, VerifyTypes,
    ::testing::Values(
        TypeCase{"array_base_unlike_its_entries", {KVAL_STRUCT_ARRAY | KVAL_BASE_INTEGER, kStringType, {0}, false},
                 "bad array element type"},
        TypeCase{"array_of_lists", {KVAL_STRUCT_ARRAY, 9, {0}, false}, "bad array element type"},
        TypeCase{"list_code_unlike_its_element", {KVAL_STRUCT_LIST | KVAL_BASE_INTEGER, kStringType, {}, false},
                 "list code does not match"},
        TypeCase{"set_of_texts", {KVAL_STRUCT_SET | KVAL_BASE_TEXT | KVAL_TYPE_RANGE_FLAG, kNoIndex, {}, false},
                 "set of a type other than"},
        TypeCase{"sparse_set", {KVAL_STRUCT_SET | KVAL_BASE_STRING | KVAL_TYPE_RANGE_FLAG, kNoIndex, {}, true},
                 "sparse type that is not an array"},
        TypeCase{"union_of_a_stream", {KVAL_STRUCT_UNION, kNoIndex, {4}, false}, "bad union member"}),
    [](const auto &info) { return std::string(info.param.name); });

// An array's default is a constant of its elements' pool: in range, and
// only for arrays of a basic type (an array of decision variables has none).
TEST(VerifyDefaults, AnArrayDefaultIsAConstantOfItsElementsPool) {
    Program p = base();
    p.globals[global("a")].init = 0;  // reals[0]
    EXPECT_EQ(verify_program(p), "");
    p.globals[global("a")].init = 1;
    EXPECT_EQ(verify_program(p), "array a: bad default");
    p = base();
    p.globals[global("xs")].init = 0;
    EXPECT_EQ(verify_program(p), "array xs: bad default");
}

// Through KVALloadmod: the verifier's message is the load failure's.
TEST(VerifyLoad, RefusedFilesReportTheFault) {
    ASSERT_EQ(KVALinit(), 0);
    mc::CompileResult r = test::compile("public n: integer; n := 2;");
    ASSERT_EQ(r.code, 0) << r.message;
    struct Change {
        void (*apply)(Program &);
        const char *message;
    };
    // The compiled main program has three instructions, the load of 2, GSET and the return, hence
    // the limit of 64 + 4 * 3 = 76 in the first message. The second change turns the load of an
    // integer into that of a string with the same operands. The string pool then needs an entry,
    // or the verifier would find a constant out of range before it came to GSET.
    const Change changes[] = {
        {[](Program &p) { p.routines[0].nregs = 1u << 28; },
         "routine 0: frame of 268435456 registers, more than its code can use (at most 76)"},
        {[](Program &p) { p.routines[0].code[0].op = uint16_t(Op::KSTR); p.strings = {"x"}; },
         "routine 0: instruction 1 GSET: register 0 holds string, integer needed"},
    };
    for (const Change &c : changes) {
        // Each change starts from the program as compiled, so the frame of the first cannot hide
        // the fault of the second.
        Program p = r.program;
        c.apply(p);
        // encode writes the faulty program as it is; the fault comes to light when the image is
        // loaded.
        std::vector<uint8_t> image = bim::encode(p);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fuzz::load_image(image), nullptr);
        std::string err = ::testing::internal::GetCapturedStderr();
        // rfind with position 0 looks only at the start of the text. The address after 0x differs
        // between runs, so the comparison stops before it.
        EXPECT_EQ(err.rfind("vorda: cannot load 'mem:&0x", 0), 0u) << err;
        // The quote and colon that close the file name and the newline hold the text at both ends,
        // so the whole message has to match, not just a part of it as in the tests above.
        EXPECT_NE(err.find("': " + std::string(c.message) + "\n"), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace kval
