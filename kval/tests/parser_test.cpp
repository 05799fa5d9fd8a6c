/*
 * Tests the parser from two sides. One group turns source text into a Module and walks the
 * resulting tree, so that operator order, declaration order and annotations can be checked node by
 * node. The other hands text to the whole compiler and checks the error code, position and
 * message, for syntax mistakes and for nesting beyond kMaxNesting. Two tables drive parameterised
 * suites, and the sources of the nesting table are built at run time by repeating an opener and
 * its closer.
 */
#include "compiler/parser.h"
#include "tests/support.h"

#include <gtest/gtest.h>

namespace kval::mc {
namespace {

// Runs the parser alone, with no semantic stage after it, so the sources passed here may use names
// they never declare, such as b, c or S.
Module parse(const std::string &src) { return Parser(src).parse_module(); }

TEST(Parser, HeaderNameVersionAndModelAnnotations) {
    Module m = parse("@doc \"d\" @a.b.c \"v\"\nmodel Shop version \"2.10.3\";");
    EXPECT_TRUE(m.has_name);
    EXPECT_EQ(m.name, "Shop");
    // The three parts are packed into one integer with a factor of 1000 between them: 2 * 1000000
    // + 10 * 1000 + 3 = 2010003.
    EXPECT_EQ(m.version, 2010003);
    ASSERT_EQ(m.annotations.size(), 2u);
    EXPECT_EQ(m.annotations[1].name, "a.b.c");
    EXPECT_EQ(m.annotations[1].value, "v");
}

TEST(Parser, ModelWithoutNameOrHeader) {
    Module a = parse("model version 4;");
    EXPECT_FALSE(a.has_name);
    // A plain integer version is kept as it stands and is not scaled like the parts of a version
    // text.
    EXPECT_EQ(a.version, 4);
    Module b = parse("writeln(1);");
    EXPECT_FALSE(b.has_header);
    EXPECT_EQ(b.main.size(), 1u);
}

TEST(Parser, AnnotationsWithoutHeaderGoToTheFirstDeclaration) {
    Module m = parse("@unit \"kg\" public w: real;");
    // With no header to own it, the leading annotation must leave the module's own list empty and
    // move to w.
    EXPECT_TRUE(m.annotations.empty());
    ASSERT_EQ(m.decls.size(), 1u);
    ASSERT_EQ(m.decls[0]->annotations.size(), 1u);
    EXPECT_EQ(m.decls[0]->annotations[0].name, "unit");
}

TEST(Parser, StatementsAndDeclarationsKeepTheirOrder) {
    Module m = parse("public x: integer = 1; x := 2; proc p() end public y = 3;");
    // Declarations share the main list with statements because their initial values run in source
    // order. The procedure goes to routines and takes no place in main, hence three entries from
    // four items.
    ASSERT_EQ(m.main.size(), 3u);
    EXPECT_EQ(m.main[0]->kind, StmtKind::Decl);
    EXPECT_EQ(m.main[1]->kind, StmtKind::Assign);
    EXPECT_EQ(m.main[2]->kind, StmtKind::Decl);
    EXPECT_EQ(m.routines.size(), 1u);
}

TEST(Parser, OperatorPrecedence) {
    // Expected grouping: (((1 + (2 * 3)) = 7) and (not b)) or c. The checks walk down from the
    // loosest operator, which is the root of the tree.
    Module m = parse("x := 1 + 2 * 3 = 7 and not b or c;");
    const Expr &e = *m.main[0]->value;
    // ASSERT ends the test here on a wrong operator, before the operands of an unexpected node are
    // dereferenced.
    ASSERT_EQ(e.op, Tok::Kw_or);
    const Expr &a = *e.args[0];
    ASSERT_EQ(a.op, Tok::Kw_and);
    const Expr &cmp = *a.args[0];
    ASSERT_EQ(cmp.op, Tok::Eq);
    EXPECT_EQ(cmp.args[0]->op, Tok::Plus);
    EXPECT_EQ(cmp.args[0]->args[1]->op, Tok::Star);
    EXPECT_EQ(a.args[1]->op, Tok::Kw_not);
}

using SyntaxCase = test::ErrorCase;

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, GiveCodeOneWithPosition) { test::expect_compile_error(GetParam(), KVAL_COMP_SYNTAX); }

// Each row holds a source, the line:column of the error and a part of its message. An error about
// something missing is placed at the token found instead: "x := 1" has six characters, so the end
// of the file is at 1:7. In "c := 1 <= x <= 2 <= 3;" two comparisons form a ranged constraint, and
// the third, at column 18, is where the statement should have ended.
INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"x := 1", "1:7", "';' after the statement expected, found end of file"},
        SyntaxCase{"if x then y := 1;", "1:18", "'end'"},
        SyntaxCase{"x = 1;", "1:3", "use ':=' to assign"},
        SyntaxCase{"public : integer;", "1:8", "a name to declare expected"},
        SyntaxCase{"public x: array(1..2) of;", "1:25", "a type expected"},
        SyntaxCase{"public x: set of text;", "1:18", "a basic type"},
        SyntaxCase{"writeln(1); model M;", "1:13", "the model header must come first"},
        SyntaxCase{"proc p() public x: integer; end", "1:10", "only allowed at the top level"},
        SyntaxCase{"model M version \"1.x\";", "1:17", "a version text is"},
        SyntaxCase{"model M version \"1.2.3.4\";", "1:17", "a version text is"},
        SyntaxCase{"init from \"f\" end", "1:15", "at least one entity"},
        SyntaxCase{"param N;", "1:8", "default value"},
        SyntaxCase{"x := {};", "1:6", "empty literal"},
        SyntaxCase{"decision x: real;", "1:1", "an expression expected, found 'decision'"},
        SyntaxCase{"subject to x;", "1:1", "'subject' is a reserved word"},
        SyntaxCase{"minimise;", "1:9", "an expression expected"},
        SyntaxCase{"public x: decision bounds(1);", "1:28", "',' between the lower and the upper bound expected"},
        SyntaxCase{"public x: decision integer binary;", "1:28", "';' after the declaration expected"},
        SyntaxCase{"x := a.;", "1:8", "a name of an attribute after '.' expected"},
        SyntaxCase{"for i in 1..3 | do end", "1:17", "an expression expected"},
        SyntaxCase{"c := 1 <= x <= 2 <= 3;", "1:18", "';' after the statement expected"},
        SyntaxCase{"@doc \"x\"", "1:1", "annotations must come before a declaration"},
        SyntaxCase{"@doc \"x\" writeln(1);", "1:1", "annotations must come before a declaration"},
        SyntaxCase{"1 + 2;", "1:1", "a statement is an assignment or a call"},
        SyntaxCase{"x := sum(i in 1..3 i;", "1:20", "')' after the indices expected, found a name"},
        SyntaxCase{"x := sum(i in 1..3 |) i;", "1:21", "an expression expected"},
        SyntaxCase{"x := sum(i in 1..3);", "1:20", "an expression expected"},
        SyntaxCase{"x := sum(i in S, 1);", "1:18", "a name of an index expected"},
        SyntaxCase{"x := 2 ^;", "1:9", "an expression expected"}));

TEST(Parser, PowerBindsTighterThanPrefixMinusAndToTheRight) {
    // Expected grouping: (-(2 ^ (3 ^ k))) * 4. The minus covers the whole power but not the
    // product.
    Module m = parse("x := -2 ^ 3 ^ k * 4;");
    const Expr &mul = *m.main[0]->value;
    ASSERT_EQ(mul.op, Tok::Star);
    const Expr &neg = *mul.args[0];
    ASSERT_EQ(neg.kind, ExprKind::Unary);
    const Expr &pow = *neg.args[0];
    ASSERT_EQ(pow.op, Tok::Caret);
    EXPECT_EQ(pow.args[0]->ival, 2);
    EXPECT_EQ(pow.args[1]->op, Tok::Caret);
}

TEST(Parser, AggregateHasIndicesConditionsAndAProductAsItsBody) {
    // The body of the sum takes in c[i] * y[j] but stops before '+ 1', so the root is the
    // addition. A condition after '|' belongs to the index just before it: i has one, j has none.
    Module m = parse("x := sum(i in S | i > 1, j in 1..i) c[i] * y[j] + 1;");
    const Expr &plus = *m.main[0]->value;
    ASSERT_EQ(plus.op, Tok::Plus);
    const Expr &agg = *plus.args[0];
    ASSERT_EQ(agg.kind, ExprKind::Aggregate);
    // An aggregate node keeps which aggregate it is in ival, the field that holds the value of an
    // integer literal elsewhere.
    EXPECT_EQ(agg.ival, static_cast<int32_t>(Agg::Sum));
    ASSERT_EQ(agg.over.size(), 2u);
    EXPECT_EQ(agg.over[0].var, "i");
    EXPECT_EQ(agg.over[0].domain->kind, ExprKind::Name);
    ASSERT_TRUE(agg.over[0].cond);
    EXPECT_EQ(agg.over[0].cond->op, Tok::Gt);
    EXPECT_EQ(agg.over[1].domain->kind, ExprKind::Range);
    EXPECT_FALSE(agg.over[1].cond);
    EXPECT_EQ(agg.args[0]->op, Tok::Star);
    // Without 'NAME in' after '(' the names are ordinary names.
    Module call = parse("x := max(a, b) + sum;");
    EXPECT_EQ(call.main[0]->value->args[0]->kind, ExprKind::Call);
    EXPECT_EQ(call.main[0]->value->args[1]->kind, ExprKind::Name);
}

TEST(Parser, DeepNestingIsRefusedNotOverflowed) {
    // None of these openers is ever closed, so the depth must be checked on the way down: the
    // parser has to give up before it could report a missing closer or run out of stack.
    for (const char *open : {"(", "f(", "-", "not ", "[", "{", "2 ^ ", "sum(i in S) "}) {
        std::string src = "x := ";
        for (int i = 0; i < 100000; ++i) src += open;
        src += "1;";
        CompileResult r = test::compile(src);
        EXPECT_EQ(r.code, KVAL_COMP_SYNTAX) << open;
        EXPECT_NE(r.message.find("nesting too deep"), std::string::npos) << r.message;
    }
    // Each index of a chain nests the tree one level deeper, as does each
    // element type.
    std::string index = "x := 1", type = "public l: ";
    for (int i = 0; i < 100000; ++i) index += "[1]";
    for (int i = 0; i < 100000; ++i) type += "list of ";
    for (const std::string &src : {index + ";", type + "integer;"}) {
        CompileResult r = test::compile(src);
        EXPECT_EQ(r.code, KVAL_COMP_SYNTAX);
        EXPECT_NE(r.message.find("nesting too deep"), std::string::npos) << r.message;
    }
    // The last opener nests through the else branch, which needs its own count besides the then
    // branch.
    for (const char *open : {"if true then ", "while true do ", "for i in 1..2 do ", "if true then else "}) {
        std::string blocks;
        for (int i = 0; i < 100000; ++i) blocks += open;
        CompileResult r = test::compile(blocks);
        EXPECT_EQ(r.code, KVAL_COMP_SYNTAX) << open;
        EXPECT_NE(r.message.find("nesting too deep"), std::string::npos) << open << ": " << r.message;
    }
    // The indices of one aggregate count as levels too, although they are written side by side in
    // a single pair of parentheses.
    std::string indices = "x := sum(i0 in S";
    for (int i = 1; i < 100000; ++i) indices += ", i" + std::to_string(i) + " in S";
    indices += ") 1;";
    CompileResult wide = test::compile(indices);
    EXPECT_NE(wide.message.find("nesting too deep"), std::string::npos) << wide.message.substr(0, 200);
}

// A construct nested `levels` deep: head, the opener, the innermost part
// (itself nested inner_levels deep), the closer, tail.
struct NestingCase {
    const char *name, *head, *open, *inner, *close, *tail;
    // Levels that inner already uses; nested() takes them off the number of openers.
    int inner_levels = 0;
};

// Lets the test framework print a failing case by its name instead of its raw bytes.
std::ostream &operator<<(std::ostream &o, const NestingCase &c) { return o << c.name; }

// Builds a source that is `levels` deep in total, inner part included. For 200 levels with
// inner_levels 1 it writes 199 openers and 199 closers around inner. Prefix forms such as "-" have
// an empty closer.
std::string nested(const NestingCase &c, int levels) {
    levels -= c.inner_levels;
    std::string src = c.head;
    for (int i = 0; i < levels; ++i) src += c.open;
    src += c.inner;
    for (int i = 0; i < levels; ++i) src += c.close;
    return src + c.tail;
}

class NestingLimit : public ::testing::TestWithParam<NestingCase> {};

// kMaxNesting levels compile through every stage; one more is refused.
TEST_P(NestingLimit, AcceptsTheLimitAndRefusesOneMore) {
    // Both sources are derived from kMaxNesting, so they would follow a changed limit silently;
    // this line pins the value itself.
    ASSERT_EQ(kMaxNesting, 200);
    CompileResult ok = test::compile(nested(GetParam(), kMaxNesting));
    EXPECT_EQ(ok.code, 0) << ok.message;
    CompileResult deep = test::compile(nested(GetParam(), kMaxNesting + 1));
    EXPECT_EQ(deep.code, KVAL_COMP_SYNTAX);
    EXPECT_NE(deep.message.find("error: nesting too deep"), std::string::npos) << deep.message;
}

// The head of each row declares what the rest uses, since the accepted source must also pass the
// semantic checks. The closing lambda turns the row's name into a part of the test name, so names
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, NestingLimit,
    ::testing::Values(
        NestingCase{"parentheses", "public x: integer; x := ", "(", "1", ")", ";"},
        NestingCase{"calls", "func f(v: integer): integer return v; end public x: integer; x := ", "f(", "1", ")",
                    ";"},
        NestingCase{"minus", "public x: integer; x := ", "-", "1", "", ";"},
        NestingCase{"not", "public b: boolean; b := ", "not ", "true", "", ";"},
        NestingCase{"list_literals", "public l = ", "[", "1", "]", ";"},
        NestingCase{"list_types", "public l: ", "list of ", "integer", "", ";"},
        NestingCase{"if", "public x: integer; ", "if true then ", "x := 1;", " end", ""},
        NestingCase{"else", "public x: integer; ", "if false then else ", "x := 1;", " end", ""},
        NestingCase{"while", "public x: integer; ", "while x > 0 do ", "x := 1;", " end", ""},
        NestingCase{"for", "public x: integer; ", "for i in 1..1 do ", "x := i;", " end", ""},
        NestingCase{"blocks_of_a_routine", "public x: integer; proc p() ", "if true then ", "x := 1;", " end",
                    " end"},
        // Levels of every kind add up: blocks, then parentheses inside.
        NestingCase{"blocks_around_parentheses", "public x: integer; ", "if true then ", "x := (1);", " end",
                    "", 1}),
    [](const ::testing::TestParamInfo<NestingCase> &i) { return std::string(i.param.name); });

TEST(Parser, OperatorChainsAreNoNesting) {
    std::string src = "public x: integer; x := ";
    // The parentheses alone use up the whole limit, so a single operator counted as a level would
    // make the compilation fail.
    for (int i = 0; i < kMaxNesting; ++i) src += "(";
    src += "1";
    for (int i = 0; i < 100000; ++i) src += " + 1";
    // Every parenthesis gets operators of its own before it closes, so chains are tried at each
    // depth and not just at the innermost one.
    for (int i = 0; i < kMaxNesting; ++i) src += " * 2 - 1)";
    src += ";";
    CompileResult r = test::compile(src);
    EXPECT_EQ(r.code, 0) << r.message;
}

}  // namespace
}  // namespace kval::mc
