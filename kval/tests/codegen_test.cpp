/*
 * Compiles short programs and inspects the Program that comes back instead of running it: which
 * instructions were chosen, what the constant pools hold, and how entities and source positions
 * are recorded. The usual path is test::compile, an ASSERT on the code so that a failed compile is
 * not indexed, then counts over one routine. Top-level statements are in routines[0], and declared
 * routines are looked up by name. Many checks are exact counts of an instruction, so a change in
 * instruction selection shows up here even when programs still compute the same values.
 */
#include "program/program.h"
#include "tests/support.h"

#include <gtest/gtest.h>

namespace kval::mc {
namespace {

// Returns a pointer into p.routines, so the Program has to outlive it, or null when no routine has
// the name. The tests dereference the result at once and so pass only names their own source
// declares.
const Routine *find_routine(const Program &p, const std::string &name) {
    for (const Routine &r : p.routines)
        if (r.name == name) return &r;
    return nullptr;
}

// An instruction keeps its op as a plain uint16_t, hence the cast; each comparison adds 0 or 1 to
// the count.
size_t count_op(const Routine &r, Op op) {
    size_t n = 0;
    for (const Insn &in : r.code) n += in.op == uint16_t(op);
    return n;
}

TEST(CodeGen, EveryRoutineEndsWithAReturnAndVerifies) {
    CompileResult r = test::compile(
        "func f(x: integer): integer return x + 1; end proc p() writeln(f(1)); end p();");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(verify_program(r.program), "");
    // f, p and the top-level statements: three routines.
    ASSERT_EQ(r.program.routines.size(), 3u);
    for (const Routine &rt : r.program.routines) {
        ASSERT_FALSE(rt.code.empty());
        // This holds for f too, although its body already ends by returning a value: the closing
        // RET0 is added whatever the last statement is.
        EXPECT_EQ(rt.code.back().op, uint16_t(Op::RET0)) << rt.name;
        // pos runs parallel to code, one source position for each instruction.
        EXPECT_EQ(rt.pos.size(), rt.code.size());
    }
    EXPECT_EQ(find_routine(r.program, "f")->params.size(), 1u);
}

// Relies on arithmetic between literals still being emitted as instructions. If the compiler
// computed 1 + 2.5 or 2 * 3 itself, the counts of one below would drop to zero.
TEST(CodeGen, IntegerOperandsPromoteToRealInMixedArithmetic) {
    CompileResult r = test::compile("public x: real; x := 1 + 2.5; public n: integer = 2 * 3;");
    ASSERT_EQ(r.code, 0) << r.message;
    const Routine &m = r.program.routines[0];
    // A literal right operand is read from the constant pool (the K form).
    EXPECT_EQ(count_op(m, Op::ADDR) + count_op(m, Op::ADDRK), 1u);
    // The 1 of 1 + 2.5 is the one operand converted: 2.5 is real already, and 2 * 3 stays in
    // integers for an integer target.
    EXPECT_EQ(count_op(m, Op::I2R), 1u);
    EXPECT_EQ(count_op(m, Op::MULI) + count_op(m, Op::MULIK), 1u);
    EXPECT_EQ(count_op(m, Op::ADDI) + count_op(m, Op::ADDIK), 0u);
}

// The three loops take different forms: the range loop gives the FORPREP and FORLOOP pair, and the
// loop over the set gives NEXT. The jump check below then covers whatever instructions carry a
// jump in operand b.
TEST(CodeGen, LoopsJumpInsideTheirRoutine) {
    CompileResult r = test::compile(
        "public s: set of string = {\"a\"}; public n: integer;\n"
        "for i in 1..3 do n := n + i; end\nfor e in s do writeln(e); end\n"
        "while n > 0 do n := n - 1; end");
    ASSERT_EQ(r.code, 0) << r.message;
    const Routine &m = r.program.routines[0];
    EXPECT_EQ(count_op(m, Op::FORPREP), 1u);
    EXPECT_EQ(count_op(m, Op::FORLOOP), 1u);
    EXPECT_EQ(count_op(m, Op::NEXT), 1u);
    for (size_t pc = 0; pc < m.code.size(); ++pc) {
        const OpInfo *info = op_info(m.code[pc].op);
        if (info->b != Opnd::Jump) continue;
        // A jump is relative to the instruction after it: at pc 10 an offset of -4 leads to 10 + 1
        // - 4 = 7.
        int64_t target = int64_t(pc) + 1 + m.code[pc].jump();
        EXPECT_GE(target, 0);
        EXPECT_LE(target, int64_t(m.code.size()));
        // FORLOOP stands at the bottom of its loop and goes back to the body, so its target has to
        // lie strictly before it.
        if (m.code[pc].op == uint16_t(Op::FORLOOP)) {
            EXPECT_LT(target, int64_t(pc)) << "FORLOOP jumps back";
        }
    }
}

// A loop's turn reads constants, locals and entities where they are: no
// register is loaded with a constant, a local or the entity it updates.
TEST(CodeGen, LoopsReadTheirOperandsInPlace) {
    CompileResult r = test::compile(
        "private s: integer; private i: integer; private x: real;\n"
        "for k in 1..10 do s := s + (k mod 7)^2 mod 7; x := x - 0.5; end\n"
        "while i < 10 do i := i + 1; end\n");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(verify_program(r.program), "");
    const Routine &m = r.program.routines[0];
    // These are the ops that would appear if an operand were first copied to a register, or if a
    // test and its branch were separate. One of them left in the loops means a shorter form was
    // missed.
    for (Op op : {Op::MOVE, Op::GSET, Op::POWI, Op::MODI, Op::ADDI, Op::LTI, Op::JMPF})
        EXPECT_EQ(count_op(m, op), 0u) << op_info(uint16_t(op))->name;
    // The source has two mod operations, both by the constant 7: the inner k mod 7 and the one
    // applied to the square.
    EXPECT_EQ(count_op(m, Op::MODIK), 2u);
    EXPECT_EQ(count_op(m, Op::GADDI), 1u);
    // x := x - 0.5 is the only update of a real here, so the subtraction is carried out by the
    // adding instruction with a constant operand.
    EXPECT_EQ(count_op(m, Op::GADDRK), 1u);
    EXPECT_EQ(count_op(m, Op::GADDIK), 1u);
    EXPECT_EQ(count_op(m, Op::JLTIK), 1u);
    // the while loop: one jump in, one fused branch back to its body
    EXPECT_EQ(count_op(m, Op::JMP), 1u);
}

// A fused branch reaches 2^15 instructions: a routine with a longer one is
// made again with plain jumps.
TEST(CodeGen, LongBranchesArePlainJumps) {
    std::string body;
    // The body has to outgrow the reach of 32768 instructions. With two instructions per
    // assignment, 17000 of them make 34000; a cheaper assignment would need a higher count here to
    // keep the branch too long.
    for (int i = 0; i < 17000; ++i) body += "m := n;\n";
    std::string src = "public n: integer; public m: integer;\nproc far() if n < 1 then\n" + body +
                      "end end\nproc near() if n < 1 then m := n; end end\nfar(); near();\n";
    CompileResult r = test::compile(src);
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(verify_program(r.program), "");
    const Routine &far = *find_routine(r.program, "far");
    EXPECT_EQ(count_op(far, Op::JLTIK), 0u);
    EXPECT_EQ(count_op(far, Op::JMPF), 1u);
    // near is compiled in the same program and keeps its fused branch, so the fallback applies per
    // routine. The condition is inverted: n < 1 guards the body, so the branch skips it when n >=
    // 1.
    EXPECT_EQ(count_op(*find_routine(r.program, "near"), Op::JGEIK), 1u);
}

// Each literal is written twice, yet each pool ends up with one entry. The counts cover the whole
// program, so a constant added by the compiler for its own use would fail this too.
TEST(CodeGen, ConstantsAreShared) {
    CompileResult r = test::compile("writeln(\"a\", \"a\", 7, 7, 1.5, 1.5);");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.program.strings.size(), 1u);
    EXPECT_EQ(r.program.ints.size(), 1u);
    EXPECT_EQ(r.program.reals.size(), 1u);
}

TEST(CodeGen, EntitiesCarryTypeCodesAndFlags) {
    CompileResult r = test::compile(
        "uses vdsystem; param N = 2; public const K = 1.5; public r: range; public s: set of string;\n"
        "public l: list of integer; public a: array(r) of text; public u: union(integer, string);\n"
        "private h: handle;");
    ASSERT_EQ(r.code, 0) << r.message;
    // Gives an entity's type code and flags by name. ADD_FAILURE is used because the fatal gtest
    // macros return without a value, which a lambda returning a pair cannot do.
    auto code_of = [&](const std::string &name) -> std::pair<int32_t, uint8_t> {
        for (const Global &g : r.program.globals)
            if (g.name == name) return {r.program.types[g.type].code, g.flags};
        ADD_FAILURE() << name;
        return {0, 0};
    };
    EXPECT_EQ(code_of("N"), std::make_pair(int32_t(KVAL_BASE_INTEGER), uint8_t(kGlobalPublic | kGlobalParam)));
    EXPECT_EQ(code_of("K").second, kGlobalPublic | kGlobalConst);
    // A range is coded as a set of integer without KVAL_TYPE_RANGE_FLAG, while the declared set on
    // the next line carries the flag.
    EXPECT_EQ(code_of("r").first, KVAL_STRUCT_SET | KVAL_BASE_INTEGER);
    EXPECT_EQ(code_of("s").first, KVAL_STRUCT_SET | KVAL_BASE_STRING | KVAL_TYPE_RANGE_FLAG);
    EXPECT_EQ(code_of("l").first, KVAL_STRUCT_LIST | KVAL_BASE_INTEGER);
    EXPECT_EQ(code_of("a").first, KVAL_STRUCT_ARRAY | KVAL_BASE_TEXT);
    EXPECT_EQ(code_of("u").first, KVAL_STRUCT_UNION);
    EXPECT_EQ(code_of("h"), std::make_pair(int32_t(KVAL_BASE_HANDLE), uint8_t(0)));
}

// With -s the positions are empty rather than parallel to the code, and verify_program accepts
// that; code that looks up a position has to allow for an empty pos.
TEST(CodeGen, StripOptionDropsPositions) {
    CompileResult r = test::compile("writeln(1);", "-s");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_TRUE(r.program.routines[0].pos.empty());
    EXPECT_EQ(verify_program(r.program), "");
}

TEST(CodeGen, DefineOptionReplacesParameterDefaults) {
    const char *src = "param N = 1; param S = \"x\"; param R = 0.5; param B = false;";
    // Covers the spellings of the option: with and without a space after -D, quotes that keep a
    // blank inside the value, an integer text for a real parameter, and True with a capital.
    CompileResult r = test::compile(src, "-D N=42 -DS=\"a b\" -D R=2 -D B=True");
    ASSERT_EQ(r.code, 0) << r.message;
    const Program &p = r.program;
    // init is an index into the pool of the parameter's type, not the value itself. Booleans share
    // the integer pool, so B becomes 1 there.
    EXPECT_EQ(p.ints[p.globals[0].init], 42);
    EXPECT_EQ(p.strings[p.globals[1].init], "a b");
    EXPECT_DOUBLE_EQ(p.reals[p.globals[2].init], 2.0);
    EXPECT_EQ(p.ints[p.globals[3].init], 1);

    CompileResult bad = test::compile(src, "-D N=2.5");
    EXPECT_EQ(bad.code, KVAL_COMP_SEMANTIC);
    EXPECT_NE(bad.message.find("t.vd:1:7: error: option -D: value '2.5' does not fit parameter 'N'"),
              std::string::npos) << bad.message;
    // A name that matches no parameter has no declaration to point at, so the message carries the
    // file name without a line or column.
    CompileResult none = test::compile(src, "-D Q=1");
    EXPECT_EQ(none.code, KVAL_COMP_SEMANTIC);
    EXPECT_EQ(none.message, "t.vd: error: option -D: no parameter named 'Q'");
}

}  // namespace
}  // namespace kval::mc
