// Declarations: names that hide builtin routines, bounds per entry of an
// array of decision variables, and the hints for common slips.
#include "tests/run_support.h"

namespace kval::test {
namespace {

class DeclarationSyntax : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(DeclarationSyntax, NamesTheSlip) { expect_compile_error(GetParam(), KVAL_COMP_SYNTAX); }
INSTANTIATE_TEST_SUITE_P(
    Table, DeclarationSyntax,
    ::testing::Values(
        ErrorCase{"public x: integer; if x == 1 then end", "1:25", "use '=' to compare ('==' is no operator)"},
        ErrorCase{"public x: integer; if x != 1 then end", "1:25", "use '<>' to compare ('!=' is no operator)"},
        ErrorCase{"public x: boolean = !true;", "1:21", "unexpected character '!' (write 'not' for a negation)"},
        ErrorCase{"local v: integer = 1;", "1:1",
                  "'local' declares a variable of a routine or a block; at the top level declare an entity "
                  "(private NAME: TYPE;)"},
        ErrorCase{"public P: set of string;\npublic a: array(p in P) of real;", "2:22",
                  "index names are given for bounds that depend on the entry: array(p in P) of decision "
                  "bounds(LO, HI)"},
        ErrorCase{"public P: set of string;\npublic a: sparse array(p in P) of decision bounds(0, 1);", "2:29",
                  "bounds that depend on the entry need a dense array"}));

class DeclarationSemantics : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(DeclarationSemantics, NamesTheSlip) { expect_compile_error(GetParam(), KVAL_COMP_SEMANTIC); }
INSTANTIATE_TEST_SUITE_P(
    Table, DeclarationSemantics,
    ::testing::Values(
        ErrorCase{"public P: set of string;\n"
                  "public c: array(P) of real; public h: array(P) of real;\n"
                  "writeln(sum(p in P) c[p] * 2 + h[p]);",
                  "3:34",
                  "'p' is an index of the 'sum' before it, whose body ends at '+': write a longer body in "
                  "parentheses, sum(p in ...) (... + ...)"},
        ErrorCase{"public P: set of string; public c: array(P) of real;\nwriteln(1 - max(p in P) c[p] - c[p]);",
                  "2:34", "'p' is an index of the 'max' before it, whose body ends at '-'"},
        ErrorCase{"public P: set of string; public c: array(P) of real; public x: array(P) of decision;\n"
                  "public k: constraint; k := sum(p in P) x[p] <= c[p];",
                  "2:50", "'p' is an index of the 'sum' before it, which ends before '<='"},
        // a name that is no index of the aggregate before it stays undeclared
        ErrorCase{"public P: set of string; public c: array(P) of real;\nwriteln(sum(p in P) c[p] + q);", "2:28",
                  "undeclared name 'q'"},
        // a hidden builtin is not callable where the name is the user's
        ErrorCase{"public log: real;\nwriteln(log(2.0));", "2:9", "'log' is not a routine"},
        ErrorCase{"proc card(s: set of integer) end\nwriteln(card({1}));", "2:9", "procedure 'card' has no value"},
        // per-entry bounds are checked like any other bound
        ErrorCase{"public P: set of string;\npublic x: array(p in P) of decision bounds(0, p);", "2:47",
                  "assigned value is string, expected real"},
        ErrorCase{"public P: set of string;\npublic x: array(p in P) of decision binary bounds(0, 1);", "2:28",
                  "a binary variable has the bounds 0 and 1"},
        // bounds naming an index the declaration did not name say how to name it
        ErrorCase{"public PLANTS: set of string; public PERIODS: range = 1..2;\n"
                  "public capacity: array(PLANTS) of real;\n"
                  "public make: array(PLANTS, PERIODS) of decision bounds(0, capacity[p]);",
                  "3:68",
                  "undeclared name 'p': bounds that depend on the entry name the indices in the declaration, "
                  "array(p in PLANTS, ...) of decision bounds(LO, HI)"},
        ErrorCase{"public x: array(1..3) of decision bounds(0, i);", "1:45",
                  "undeclared name 'i': bounds that depend on the entry name the indices in the declaration, "
                  "array(i in lo..hi, ...) of decision bounds(LO, HI)"},
        ErrorCase{"public ARCS: set of (string, string); public cap: array(ARCS) of real;\n"
                  "public flow: array(ARCS) of decision bounds(0, cap[i, j]);",
                  "2:52",
                  "undeclared name 'i': bounds that depend on the entry name the indices in the declaration, "
                  "array((a, b) in ARCS, ...) of decision bounds(LO, HI)"},
        ErrorCase{"public P: set of string; public A: set of (string, string);\n"
                  "public x: array(p in P, A) of decision bounds(0, 1);",
                  "2:25", "with bounds per entry, name the positions of a compound index too: (a, b) in A"}));

using Declarations = RunFixture;

struct OutputCase {
    const char *src;
    const char *out;
};

TEST_F(Declarations, UserNamesHideBuiltinsOnlyInTheirScope) {
    const OutputCase cases[] = {
        {"proc log(msg: string) writeln(\"LOG \", msg); end\nlog(\"hi\");", "LOG hi\n"},
        {"public exp: real = 2; public card: integer = 7;\nwriteln(exp, \" \", card);", "2 7\n"},
        // the builtin stays where the name is not hidden: a routine's local
        {"func f(): real local exp = 3.0; return exp; end\nwriteln(f(), \" \", exp(0));", "3 1\n"},
        {"public S: set of integer = {4, 5};\nfunc g(card: integer): integer return card * 2; end\n"
         "writeln(g(card(S)));",
         "4\n"},
        {"public F: set of string = {\"a\", \"b\"};\npublic open: array(F) of decision binary;\n"
         "maximise sum(f in F) open[f];\nwriteln(open[\"a\"].sol + open[\"b\"].sol);",
         "2\n"},
        {"public writeln: integer = 3;\nwrite(writeln, \"\\n\");", "3\n"},
    };
    for (const OutputCase &c : cases) {
        rec().reset();
        Outcome o = run_source(c.src);
        EXPECT_EQ(o.result, KVAL_RT_OK) << c.src << "\n" << o.err;
        EXPECT_EQ(o.out, c.out) << c.src;
    }
}

TEST_F(Declarations, BoundsPerEntryAreComputedWhereTheDeclarationStands) {
    const OutputCase cases[] = {
        {"public P: set of string = {\"a\", \"b\"}; public T: range = 1..2;\n"
         "public cap: array(P) of real; cap[\"a\"] := 3; cap[\"b\"] := 5;\n"
         "public make: array(p in P, t in T) of decision bounds(0, cap[p] * t);\n"
         "cap[\"a\"] := 100;  // later data changes no bound\n"
         "maximise sum(p in P, t in T) make[p, t];\n"
         "for p in P, t in T do write(make[p, t].sol, \" \"); end writeln(problem.objval);",
         "3 6 5 10 24\n"},
        // a range written in the declaration, an unnamed index, an integer kind
        {"public N: integer = 3; public S: set of string = {\"x\"};\n"
         "public y: array(i in 1..N, S) of decision integer bounds(i, 10 * i - 0.5);\n"
         "for i in 1..N do write(y[i, \"x\"].lb, \"-\", y[i, \"x\"].ub, \" \"); end writeln;",
         "1-9.5 2-19.5 3-29.5 \n"},
        // a compound index with a name per position
        {"public A: set of (string, integer) = {(\"a\", 2), (\"b\", 3)}; public K: range = 1..2;\n"
         "public x: array(k in K, (s, n) in A) of decision bounds(0, k * n + size(s));\n"
         "for k in K, (s, n) in A do write(x[k, s, n].ub, \" \"); end writeln;",
         "3 4 5 7 \n"},
        {"public S: set of integer = {2, 7};\n"
         "public w: array(s in S) of decision bounds(-s, infinity);\n"
         "for s in S do write(w[s].lb, \" \", w[s].ub, \" \"); end writeln;",
         "-2 inf -7 inf \n"},
    };
    for (const OutputCase &c : cases) {
        rec().reset();
        Outcome o = run_source(c.src);
        EXPECT_EQ(o.result, KVAL_RT_OK) << c.src << "\n" << o.err;
        EXPECT_EQ(o.out, c.out) << c.src;
    }
}

}  // namespace
}  // namespace kval::test
