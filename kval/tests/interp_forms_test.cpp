// The interpreter's shorter instruction forms, seen from models: constant
// operands, fused compare-and-branch (each relation, integers and reals,
// nan included), entities and locals updated in place, and routines whose
// branches are too long for the fused form. Each gives the results and the
// run-time errors of the general forms.
#include "tests/run_support.h"

#include <sstream>

namespace kval::test {
namespace {

struct LoopCase {
    const char *src;  // runs to its end with the output `out`
    const char *out;
};

// Lets the checks below name a failing case by its source, so one bad row of a table can be told
// from the others.
std::ostream &operator<<(std::ostream &o, const LoopCase &c) { return o << c.src; }

class InterpForms : public RunFixture {
protected:
    // The array comes in by reference so that N is deduced from the table; a row added to a table
    // is run without a count to update. The checks are EXPECT, not ASSERT, so a failing row does
    // not keep the later ones from running.
    template <size_t N>
    void expect_outputs(const LoopCase (&cases)[N]) {
        for (const LoopCase &c : cases) {
            // One fixture serves the whole table, so the recorder is reset before each run and a
            // row is judged on its own output.
            rec().reset();
            Outcome o = run_source(c.src);
            EXPECT_EQ(o.result, KVAL_RT_OK) << c << "\n" << o.err;
            EXPECT_EQ(o.out, c.out) << c;
        }
    }
};

// For two ordered operands exactly three of these six hold: 1 against 2 gives <>, < and <=. With a
// nan on either side only <> holds.
const char *const kRelations[] = {"=", "<>", "<", "<=", ">", ">="};

// For every pair of values and every relation, one line: the comparison's
// value, then what `if` and `if not` made of it ("true TT" or "false FF").
std::string comparison_lines(const char *left, const char *right) {
    std::ostringstream m;
    for (const char *rel : kRelations) {
        // The operands are pasted in as source text, so a literal such as "3" reaches the compiler
        // as a constant and "x" as a variable. The same text is used three times below, once as a
        // value and twice as a condition.
        std::string c = std::string(left) + " " + rel + " " + right;
        // The second `if` swaps its letters: under `not`, the then-branch writes F. A comparison
        // that holds therefore gives T from both, and a negation or a jump the wrong way round
        // shows up as a mixed line such as "true TF".
        m << "write(" << c << ", \" \"); if " << c << " then write(\"T\"); else write(\"F\"); end\n"
          << "if not (" << c << ") then write(\"F\"); else write(\"T\"); end writeln;\n";
    }
    return m.str();
}

// Three routes to one truth value are compared with each other: the comparison written out, the
// branch on it and the branch on its negation. The operand pairs cover variable with variable, a
// constant on the right, a constant on the left, and integer against real.
TEST_F(InterpForms, FusedBranchesTakeTheValueOfTheirComparison) {
    // The smallest integer is written as a difference because the literal 2147483648 is already
    // out of range for the lexer. The two appends bring R to five values, so both loop nests make
    // 25 pairs.
    std::string src =
        "public I: list of integer = [-2147483647 - 1, -7, 0, 3, 2147483647];\n"
        "public R: list of real = [-1.5, 0, 2.5];\n"
        "append(R, 10.0^400); append(R, 10.0^400 - 10.0^400);  // inf, nan\n"
        "for x in I do for y in I do\n" + comparison_lines("x", "y") + comparison_lines("x", "3") +
        comparison_lines("-7", "x") + comparison_lines("x", "2.5") + "end end\n"
        "for x in R do for y in R do\n" + comparison_lines("x", "y") + comparison_lines("x", "2.5") +
        comparison_lines("x", "0") + "end end\n";
    Outcome o = run_source(src);
    // Without a completed run the line count below would mean nothing, so this one ends the test.
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    std::istringstream lines(o.out);
    std::string line;
    int n = 0, held = 0;
    while (std::getline(lines, line)) {
        ++n;
        EXPECT_TRUE(line == "true TT" || line == "false FF") << "line " << n << ": " << line;
        held += line == "true TT";
    }
    // Six relations for each pair: the integer nest has four comparison blocks and the real nest
    // three, so 600 + 450 = 1050 lines.
    EXPECT_EQ(n, 6 * (5 * 5 * 4 + 5 * 5 * 3));
    // Agreement alone would also be reached if each comparison came out false, so a fair share
    // must hold. By the three-in-six rule the integers give 300; the reals give 187, fewer because
    // a pair with nan adds one instead of three. That is 487 against a bound of 262.
    EXPECT_GT(held, n / 4);
}

// The final counter shows how often the condition held, so a loop that turns once too often or too
// seldom prints another number. With k starting at 0, `k <= 5` last holds at 5 and leaves 6, while
// `k > 5` never holds and leaves 0.
TEST_F(InterpForms, WhileLoopsTurnWhileTheirConditionHolds) {
    // The nan rows tell a negated relation from its opposite. With r = nan, `not (r < 1)` is true,
    // the body runs once, sets r to 0 and the loop ends with k = 1; compiled as `r >= 1` it would
    // not be entered and would print 0.
    const LoopCase cases[] = {
        {"private k: integer; while k < 5 do k := k + 1; end writeln(k);", "5\n"},
        {"private k: integer; while k <= 5 do k := k + 1; end writeln(k);", "6\n"},
        {"private k: integer; while k <> 5 do k := k + 1; end writeln(k);", "5\n"},
        {"private k: integer; while not (k >= 5) do k := k + 1; end writeln(k);", "5\n"},
        {"private k: integer; while 3 > k do k := k + 1; end writeln(k);", "3\n"},
        {"private k: integer; while k = 0 do k := k + 7; end writeln(k);", "7\n"},
        {"private k: integer; while k > 5 do k := k + 1; end writeln(k);", "0\n"},
        {"private k: integer; private n = 4; while k < n do k := k + 1; end writeln(k);", "4\n"},
        {"private r: real; while r < 2.5 do r := r + 0.5; end writeln(r);", "2.5\n"},
        {"private r: real; while r <= 2 do r := r + 0.5; end writeln(r);", "2.5\n"},
        {"private r: real; private k: integer; while k < 2.5 do k := k + 1; end writeln(k);", "3\n"},
        // nan: a relation that does not hold is not the opposite relation
        {"private r = 10.0^400 - 10.0^400; private k: integer;\n"
         "while not (r < 1) do k := k + 1; r := 0; end writeln(k);", "1\n"},
        {"private r = 10.0^400 - 10.0^400; private k: integer;\n"
         "while r >= 1 do k := k + 1; r := 0; end writeln(k);", "0\n"},
        {"private r = 10.0^400 - 10.0^400; private k: integer;\n"
         "while r <> r do k := k + 1; r := 0; end writeln(k);", "1\n"},
        // a condition of any other form
        {"private k: integer; private go = true; while go and k < 3 do k := k + 1; end writeln(k);", "3\n"},
        {"private k: integer; private s: string; while s <> \"aaa\" do s := s + \"a\"; k := k + 1; end writeln(k);",
         "3\n"},
        // a loop in a routine, over a local
        {"func f(n: integer): integer local k = 0; while k < n do k := k + 2; end return k; end writeln(f(7));",
         "8\n"},
        {"private k: integer; for i in 1..10 | i mod 3 = 0 do k := k + i; end writeln(k);", "18\n"},
    };
    expect_outputs(cases);
}

// Division goes toward zero and the remainder takes the sign of the dividend: -7 div 2 is -3 and
// -7 mod 2 is -1, since -3 * 2 - 1 = -7. The smallest integer mod -1 must give 0 although the
// matching div overflows; a plain C++ % is undefined for that pair.
TEST_F(InterpForms, ConstantOperandsGiveTheValuesOfRegisterOperands) {
    // 46340 is the largest integer whose square still fits: 2147395600 against a limit of
    // 2147483647. The fault table below takes the next one, 46341.
    const LoopCase cases[] = {
        {"private a = -7; writeln(a + 3, \" \", a - 3, \" \", a * 3, \" \", a div 2, \" \", a mod 2);",
         "-4 -10 -21 -3 -1\n"},
        {"private a = -7; writeln(a div -2, \" \", a mod -2, \" \", a mod -1, \" \", a div 1);", "3 -1 0 -7\n"},
        {"private m = -2147483647 - 1; writeln(m mod -1);", "0\n"},
        {"private a = 3; writeln(a / 2, \" \", a + 0.5, \" \", a * 0.5, \" \", a - 0.25);", "1.5 3.5 1.5 2.75\n"},
        {"private x = 1.5; writeln(x + 1, \" \", x - 2, \" \", x * 2, \" \", x / 4, \" \", x / -0.5);",
         "2.5 -0.5 3 0.375 -3\n"},
        {"private a = -3; private b = 46340; writeln(a^2, \" \", b^2, \" \", a^3);", "9 2147395600 -27\n"},
    };
    expect_outputs(cases);
}

struct FaultCase {
    const char *src;
    int result;
    // Looked for anywhere in the output, so it can begin with the :line:column: of the operator or
    // leave the place out.
    const char *message;  // a part of the error output
};

std::ostream &operator<<(std::ostream &o, const FaultCase &c) { return o << c.src; }

TEST_F(InterpForms, ConstantOperandsAndUpdatesFailAsRegisterOperandsDo) {
    // The overflow rows go just past the limits: -2147483647 - 2 is one below the smallest
    // integer. Subtracting that smallest integer cannot be turned into adding its negation, which
    // has no 32-bit value, so 0 minus it must fail. The last row does the update on a local
    // instead of an entity.
    const FaultCase cases[] = {
        {"private a = 7;\nwriteln(a div 0);", KVAL_RT_MATHERR, ":2:11: run-time error: division by zero"},
        {"private a = 7;\nwriteln(a mod 0);", KVAL_RT_MATHERR, ":2:11: run-time error: division by zero"},
        {"private a = 7;\nwriteln(a / 0);", KVAL_RT_MATHERR, ":2:11: run-time error: division by zero"},
        {"private x = 7.5;\nwriteln(x / 0.0);", KVAL_RT_MATHERR, ":2:11: run-time error: division by zero"},
        {"private m = -2147483647 - 1;\nwriteln(m div -1);", KVAL_RT_MATHERR, "run-time error: integer overflow"},
        {"private a = 2147483647;\nwriteln(a + 1);", KVAL_RT_MATHERR, ":2:11: run-time error: integer overflow"},
        {"private a = 2147483647;\nwriteln(a * 2);", KVAL_RT_MATHERR, ":2:11: run-time error: integer overflow"},
        {"private a = -2147483647;\nwriteln(a - 2);", KVAL_RT_MATHERR, ":2:11: run-time error: integer overflow"},
        {"private b = 46341;\nwriteln(b^2);", KVAL_RT_MATHERR, ":2:10: run-time error: integer overflow"},
        {"private n = 2147483647;\nn := n + 1;", KVAL_RT_MATHERR, ":2:8: run-time error: integer overflow"},
        {"private n = -2147483647;\nn := n - 2;", KVAL_RT_MATHERR, ":2:8: run-time error: integer overflow"},
        {"private n: integer;\nn := n - (-2147483647 - 1);", KVAL_RT_MATHERR, ":2:8: run-time error: integer overflow"},
        {"private n = 1; private k = 2147483647;\nn := n + k;", KVAL_RT_MATHERR, ":2:8: run-time error: integer overflow"},
        {"func f(x: integer): integer local y = x;\ny := y + 1; return y; end\nwriteln(f(2147483647));",
         KVAL_RT_MATHERR, ":2:8: run-time error: integer overflow"},
    };
    for (const FaultCase &c : cases) {
        rec().reset();
        Outcome o = run_source(c.src);
        EXPECT_EQ(o.result, c.result) << c << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c << "\n" << o.err;
    }
}

// An update in place must not change when the old value is read. In `s := s + f()`, s is read as
// 0, then f sets it to 100 and returns 1, so the result is 1; reading s after the call would give
// 101.
TEST_F(InterpForms, UpdatesReadTheirTargetBeforeTheRestOfTheValue) {
    // For locals the danger is an intermediate result stored in the target too early. With y = 5,
    // `y * 2 + y` is 10 + 5 = 15; if the product went straight into y, the second read would make
    // it 20. The string row is alike: "aba", not "abab".
    const LoopCase cases[] = {
        // the entity is read before the call that changes it
        {"public s: integer; func f(): integer s := 100; return 1; end\ns := s + f(); writeln(s);", "1\n"},
        {"public s: real = 1; func f(): real s := 100; return 1; end\ns := s - f(); writeln(s);", "0\n"},
        {"public s = 5; s := s + s * 2; s := s - 1; writeln(s);", "14\n"},
        {"public r: real = 1; private i = 2; r := r - 0.25; r := r + 2; r := r - i; r := r + i * 0.5; writeln(r);",
         "1.75\n"},
        {"public n = 10; n := n - (-5); writeln(n);", "15\n"},
        // a local read again after the first operand keeps its old value there
        {"func f(x: integer): integer local y = x; y := y * 2 + y; return y; end writeln(f(5));", "15\n"},
        {"func f(x: integer): integer local y = x; y := 1 - y; return y; end writeln(f(5));", "-4\n"},
        {"func f(x: integer): integer local y = x; y := -(1 + y) * 2; return y; end writeln(f(5));", "-12\n"},
        {"func f(x: integer): integer local y = x; y := y + 1 - 3 + x; return y; end writeln(f(5));", "8\n"},
        {"func f(x: string): string local y = x; y := y + \"b\" + y; return y; end writeln(f(\"a\"));", "aba\n"},
    };
    expect_outputs(cases);
}

// A body of more than 2^15 instructions: the routine's branches are plain
// jumps, the loops still turn.
TEST_F(InterpForms, BranchesOverLongBodiesStillLand) {
    std::string body;
    // 17000 is enough only while a copy between two entities takes at least two instructions:
    // 34000 against 32768. If that statement ever compiles to less, the count has to grow or the
    // test no longer reaches the long branches.
    for (int i = 0; i < 17000; ++i) body += "m := n;\n";
    std::string src = "public n: integer; public m: integer;\nif n < 1 then\n" + body +
                      "end\nwhile n < 3 do\n" + body + "n := n + 1;\nend\nwriteln(n, \" \", m);\n";
    Outcome o = run_source(src);
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    // The `while` body runs with n = 0, 1 and 2, and m is copied before n is raised, so m ends one
    // behind n. A jump that landed elsewhere would upset one of the two numbers or the run itself.
    EXPECT_EQ(o.out, "3 2\n");
}

}  // namespace
}  // namespace kval::test
