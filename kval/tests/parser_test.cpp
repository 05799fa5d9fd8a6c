#include "compiler/parser.h"
#include "tests/support.h"

#include <gtest/gtest.h>

namespace kval::mc {
namespace {

Module parse(const std::string &src) { return Parser(src).parse_module(); }

TEST(Parser, HeaderNameVersionAndModelAnnotations) {
    Module m = parse("@doc \"d\" @a.b.c \"v\"\nmodel Shop version \"2.10.3\";");
    EXPECT_TRUE(m.has_name);
    EXPECT_EQ(m.name, "Shop");
    EXPECT_EQ(m.version, 2010003);
    ASSERT_EQ(m.annotations.size(), 2u);
    EXPECT_EQ(m.annotations[1].name, "a.b.c");
    EXPECT_EQ(m.annotations[1].value, "v");
}

TEST(Parser, ModelWithoutNameOrHeader) {
    Module a = parse("model version 4;");
    EXPECT_FALSE(a.has_name);
    EXPECT_EQ(a.version, 4);
    Module b = parse("writeln(1);");
    EXPECT_FALSE(b.has_header);
    EXPECT_EQ(b.main.size(), 1u);
}

TEST(Parser, AnnotationsWithoutHeaderGoToTheFirstDeclaration) {
    Module m = parse("@unit \"kg\" public w: real;");
    EXPECT_TRUE(m.annotations.empty());
    ASSERT_EQ(m.decls.size(), 1u);
    ASSERT_EQ(m.decls[0]->annotations.size(), 1u);
    EXPECT_EQ(m.decls[0]->annotations[0].name, "unit");
}

TEST(Parser, StatementsAndDeclarationsKeepTheirOrder) {
    Module m = parse("public x: integer = 1; x := 2; proc p() end public y = 3;");
    ASSERT_EQ(m.main.size(), 3u);
    EXPECT_EQ(m.main[0]->kind, StmtKind::Decl);
    EXPECT_EQ(m.main[1]->kind, StmtKind::Assign);
    EXPECT_EQ(m.main[2]->kind, StmtKind::Decl);
    EXPECT_EQ(m.routines.size(), 1u);
}

TEST(Parser, OperatorPrecedence) {
    Module m = parse("x := 1 + 2 * 3 = 7 and not b or c;");
    const Expr &e = *m.main[0]->value;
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
        SyntaxCase{"decision x: real;", "1:1", "reserved for optimisation problems"},
        SyntaxCase{"minimise(x);", "1:1", "reserved for optimisation problems"},
        SyntaxCase{"@doc \"x\"", "1:1", "annotations must come before a declaration"},
        SyntaxCase{"@doc \"x\" writeln(1);", "1:1", "annotations must come before a declaration"},
        SyntaxCase{"1 + 2;", "1:1", "a statement is an assignment or a call"}));

TEST(Parser, DeepNestingIsRefusedNotOverflowed) {
    for (const char *open : {"(", "-", "not ", "[", "{"}) {
        std::string src = "x := ";
        for (int i = 0; i < 100000; ++i) src += open;
        src += "1;";
        CompileResult r = test::compile(src);
        EXPECT_EQ(r.code, KVAL_COMP_SYNTAX) << open;
        EXPECT_NE(r.message.find("nesting too deep"), std::string::npos) << r.message;
    }
    // Long operator chains and index chains deepen the tree as much.
    for (const char *link : {" + 1", " and true", "[1]"}) {
        std::string src = "x := 1";
        for (int i = 0; i < 100000; ++i) src += link;
        src += ";";
        CompileResult r = test::compile(src);
        EXPECT_NE(r.message.find("nesting too deep"), std::string::npos) << link << ": " << r.message;
    }
    std::string blocks;
    for (int i = 0; i < 100000; ++i) blocks += "if true then ";
    CompileResult r = test::compile(blocks);
    EXPECT_NE(r.message.find("nesting too deep"), std::string::npos) << r.message;
}

TEST(Parser, NestingWithinTheLimitCompiles) {
    std::string src = "public x: integer; x := ";
    for (int i = 0; i < 100; ++i) src += "(";
    src += "1";
    for (int i = 0; i < 100; ++i) src += " + 1)";
    for (int i = 0; i < 300; ++i) src += " * 2";
    src += ";";
    CompileResult r = test::compile(src);
    EXPECT_EQ(r.code, 0) << r.message;
}

}  // namespace
}  // namespace kval::mc
