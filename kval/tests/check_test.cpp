#include "tests/support.h"

#include <gtest/gtest.h>

namespace kval::mc {
namespace {

using SemanticCase = test::ErrorCase;

// Holds no state of its own: it only carries one table row into the test body. A row is the source
// text, the place as line:column, and the message text to expect.
class SemanticErrors : public ::testing::TestWithParam<SemanticCase> {};

// The code matters as much as the message. KVAL_COMP_SEMANTIC is for sources that parse, so a row
// with a slip in its syntax does not test the rule it was written for.
TEST_P(SemanticErrors, GiveCodeTwoWithPosition) { test::expect_compile_error(GetParam(), KVAL_COMP_SEMANTIC); }

INSTANTIATE_TEST_SUITE_P(
    Table, SemanticErrors,
    ::testing::Values(
        SemanticCase{"x := 1;", "1:1", "undeclared name 'x'"},
        SemanticCase{"public x: integer;\nx := \"a\";", "2:6", "assigned value is string, expected integer"},
        SemanticCase{"public x: integer;\nprivate x: real;", "2:9", "duplicate declaration of 'x' (first declared at line 1)"},
        SemanticCase{"public const K = 1;\nK := 2;", "2:1", "read-only"},
        SemanticCase{"param N = 1;\nN := 2;", "2:1", "read-only"},
        SemanticCase{"for i in 1..3 do i := 2; end", "1:18", "read-only"},
        SemanticCase{"proc p(a: integer) end\np();", "2:1", "'p' takes 1 arguments, found 0"},
        SemanticCase{"proc p() end\npublic x: integer = p();", "2:21", "procedure 'p' has no value"},
        SemanticCase{"return;", "1:1", "'return' outside a routine"},
        SemanticCase{"func f(): integer return; end", "1:19", "must return a value"},
        SemanticCase{"proc p() return 1; end", "1:17", "cannot return a value"},
        SemanticCase{"uses other;", "1:6", "unknown module 'other'"},
        SemanticCase{"public t: text;", "1:11", "needs 'uses vdsystem;'"},
        SemanticCase{"public t: colour;", "1:11", "unknown type 'colour'"},
        SemanticCase{"public a: array(1..3) of real;\na[1, 2] := 1;", "2:2", "array needs 1 indices, found 2"},
        SemanticCase{"public a: array(S) of real;", "1:17", "undeclared index set 'S'"},
        SemanticCase{"public x: integer;\npublic a: array(x) of real;", "2:17", "'x' is not a set or a range"},
        SemanticCase{"public x: integer;\ninit from \"f\" x, x end", "2:18", "label 'x' appears twice"},
        SemanticCase{"init to \"f\" nothing end", "1:13", "undeclared entity 'nothing'"},
        SemanticCase{"public c: integer;\nif c then end", "2:4", "condition is integer, expected boolean"},
        SemanticCase{"public s: string;\ns := s - \"a\";", "2:8", "operator '-' cannot combine string and string"},
        SemanticCase{"public b: boolean = 1 < \"a\";", "1:23", "cannot combine integer and string"},
        SemanticCase{"public x: integer;\nfor i in x do end", "2:10", "a loop runs over a range, a set or a list"},
        SemanticCase{"public u: union(integer, integer);", "1:26", "appears twice in the union"},
        SemanticCase{"public x: integer;\nx := x div 2.0;", "2:8", "cannot combine integer and real"},
        SemanticCase{"public s: set of integer;\ninclude(s, \"a\");", "2:12", "element is string, expected integer"},
        SemanticCase{"public r: range;\ninclude(r, 1);", "2:9", "'include' needs a set, found range"},
        SemanticCase{"writeln({1});", "1:9", "cannot write a value of type set of integer"},
        SemanticCase{"public x: integer;\nx();", "2:1", "'x' is not a routine"},
        SemanticCase{"param P = 1 + 2;", "1:13", "must be a literal"},
        SemanticCase{"param P: integer = 2.5;", "1:20", "default of parameter 'P' is real, expected integer"},
        SemanticCase{"public const S = {1, 2};", "1:18", "a constant holds a single value"},
        SemanticCase{"proc p(a: array(1..2) of real) end", "1:8", "must name its index sets"},
        SemanticCase{"@a \"1\" @a \"2\" public x: integer;", "1:8", "annotation 'a' given twice"},
        // model maths
        SemanticCase{"writeln(sum(i in 1..3) \"a\");", "1:24", "'sum' needs numbers, found string"},
        SemanticCase{"writeln(max(i in 1..3) (i = 1));", "1:27", "'max' needs numbers, found boolean"},
        SemanticCase{"writeln(sum(i in 1..3 | i) i);", "1:25", "condition is integer, expected boolean"},
        SemanticCase{"writeln(sum(i in 5) i);", "1:18", "an aggregate runs over a range, a set or a list, not over integer"},
        SemanticCase{"writeln(sum(i in 1..2, i in 1..2) i);", "1:24", "duplicate declaration of 'i'"},
        SemanticCase{"writeln(sum(i in 1..2) i + i);", "1:28", "'i' is an index of the 'sum' before it, whose body ends at '+'"},
        SemanticCase{"writeln(sum(i in 1..2.5) i);", "1:21", "loop end is real, expected integer"},
        SemanticCase{"public s: set of integer = {1} + {\"a\"};", "1:32", "operator '+' cannot combine set of integer and set of string"},
        SemanticCase{"public s: set of real = {1.5} * {1};", "1:31", "cannot combine set of real and set of integer"},
        SemanticCase{"public s: set of integer = {1} - 1;", "1:32", "operator '-' cannot combine set of integer and integer"},
        SemanticCase{"public r: range = 1..3;\nr := r + (4..5);", "2:8", "assigned value is set of integer, expected range"},
        SemanticCase{"writeln(true ^ 2);", "1:14", "operator '^' cannot combine boolean and integer"},
        SemanticCase{"writeln(card([1]));", "1:14", "'card' needs a set or a range, found list of integer"},
        SemanticCase{"writeln(ceil(\"1\"));", "1:14", "argument is string, expected real"},
        SemanticCase{"writeln(str(1.5, 2.0));", "1:18", "field width is real, expected integer"},
        SemanticCase{"writeln(str(\"a\", 4, 2));", "1:13", "a precision needs a number, found string"},
        SemanticCase{"writeln(str(1, 2, 3, 4));", "1:9", "'str' takes 1 to 3 arguments, found 4"}));

// Guards against rules that refuse too much. An integer may go where a real is expected (x: real =
// 1, or include(s, 1) on a set of real), a routine may call itself, and a range may be combined
// with sets. The range sum is accepted here because its target is a set of integer; the table
// refuses the same kind of sum assigned to a range.
TEST(Checker, ValidModelsCompile) {
    const char *ok[] = {
        test::kShopSource,
        "public x: real = 1; x := x + 2; x := x / 3;",
        "uses vdsystem; public t: text; t := \"a\"; writeln(t, str(t));",
        "public u: union(real, string); u := 1; u := \"s\";",
        "func f(n: integer): integer if n < 2 then return 1; end return n * f(n - 1); end writeln(f(5));",
        "public s: set of real; include(s, 1); writeln(2 in s, 2.5 in s);",
        "public l: list of list of integer = [[1], [2, 3]]; for e in l do append(e, size(e)); end",
        "public r = 1..10; public a: sparse array(r, r) of boolean; a[1, 2] := true;",
        "public st: stream; st := open(\"f\", \"w\"); writeln(st, 1); close(st); readln(stdin);",
        "proc p(s: set of string) include(s, \"x\"); end public n: set of string; p(n);",
        // a routine may be called sum or max: only 'sum(NAME in' starts an aggregate
        "func max(a: integer, b: integer): integer return a; end writeln(max(1, 2), sum(i in 1..2) max(i, 3));",
        "public r: range = 1..3; public s: set of integer = r + (5..6) - {2}; for i in s * r do end",
    };
    // Only the compile result is looked at, so the texts may open files or read stdin without
    // needing either. EXPECT rather than ASSERT lets the loop go on after a failure, and the
    // source is printed because the entries have no names.
    for (const char *src : ok) {
        CompileResult r = test::compile(src);
        EXPECT_EQ(r.code, 0) << src << "\n" << r.message;
    }
}

}  // namespace
}  // namespace kval::mc
