// Long chains of binary operators (a + b + c ...): every compiler stage
// handles them in a loop, so that a chain of a million terms compiles in
// bounded stack and registers and runs with its left-associative value.
#include "tests/run_support.h"

#include <gtest/gtest.h>

namespace kval::test {
namespace {

constexpr int kLinks = 1000000;

// head, then `link` `links` times, then tail.
std::string chain(const std::string &head, const std::string &link, const std::string &tail = "",
                  int links = kLinks) {
    std::string src = head;
    src.reserve(head.size() + link.size() * links + tail.size());
    for (int i = 0; i < links; ++i) src += link;
    return src + tail;
}

// The plain sum and difference have a million links; the other chains
// fewer, to keep the tests fast in the sanitizer build too (still far more
// than a recursive stage could take on the stack).
constexpr int kFewerLinks = 200000;

struct ChainCase {
    const char *name;
    const char *decls;               // declarations before the statement
    const char *head, *link, *tail;  // the chain's value: head link link ... tail
    const char *out;                 // what writeln prints of it
    int links = kLinks;
};

std::ostream &operator<<(std::ostream &o, const ChainCase &c) { return o << c.name; }

using ChainRuns = RunFixture;

class LongChains : public RunFixture, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(LongChains, CompileAndRunWithTheLeftAssociativeValue) {
    const ChainCase &c = GetParam();
    std::string src = std::string(c.decls) + "\nwriteln(" + chain(c.head, c.link, c.tail, c.links) + ");\n";
    Outcome o = run_source(src);
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, c.out);
}

// Subtraction and div tell left from right associativity apart: 0 - 1 - 1
// is -2, 0 - (1 - 1) would be 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LongChains,
    ::testing::Values(
        ChainCase{"sum", "", "0", " + 1", "", "1000000\n"},
        ChainCase{"difference", "", "0", " - 1", "", "-1000000\n"},
        ChainCase{"sum_and_products", "private x = 3;", "1", " + x * 2 - 5", "", "200001\n", kFewerLinks},
        ChainCase{"product", "private x = 1;", "-2", " * x", " * 3", "-6\n", kFewerLinks},
        ChainCase{"div", "", "1000000000 div 10 div 10", " div 1", " mod 7", "3\n", kFewerLinks},
        ChainCase{"reals_after_an_integer", "", "1", " + 0.5", "", "100001\n", kFewerLinks},
        ChainCase{"integers_after_a_real", "", "0.5", " + 1", "", "200000.5\n", kFewerLinks},
        ChainCase{"and", "private x = 1; private b = true;", "x = 1", " and b", " and x < 2", "true\n",
                  kFewerLinks},
        ChainCase{"and_false_at_the_end", "", "true", " and true", " and false", "false\n", kFewerLinks},
        ChainCase{"or", "private x = 1; private c = false;", "x > 1", " or c", " or x <= 1", "true\n",
                  kFewerLinks},
        ChainCase{"or_and_comparisons", "private x = 1;", "x = 2", " or x < 0 and x + 1 = 2",
                  " or x > 0 and x - 1 = 0", "true\n", kFewerLinks / 2},
        ChainCase{"membership", "private s = {1, 2}; private r = {1.0, 2.5};", "1 in s", " and 1 in r",
                  " and not 3 in s", "true\n", kFewerLinks},
        ChainCase{"strings", "", "\"a\"", " + \"\"", " + \"b\" + str(1 + 1)", "ab2\n", kFewerLinks},
        ChainCase{"string_comparisons", "private w = \"b\";", "w > \"a\"", " and w <= \"b\"", " and w <> \"c\"",
                  "true\n", kFewerLinks}),
    [](const ::testing::TestParamInfo<ChainCase> &i) { return std::string(i.param.name); });

// The column of the last operator of chain(head, link, op + rest,
// kFewerLinks) written after `prefix` on its line.
int last_operator_column(const std::string &prefix, const std::string &head, const std::string &link) {
    return static_cast<int>(prefix.size() + head.size() + link.size() * kFewerLinks) + 2;
}

TEST_F(ChainRuns, RunTimeErrorsInAChainNameTheirOperator) {
    std::string line = "writeln(" + chain("1", " div 1", " div z div 1", kFewerLinks) + ");";
    Outcome o = run_source("private z = 0;\n" + line + "\n");
    EXPECT_EQ(o.result, KVAL_RT_MATHERR);
    std::string at = ":2:" + std::to_string(last_operator_column("writeln(", "1", " div 1")) + ": ";
    EXPECT_NE(o.err.find(at + "run-time error: division by zero"), std::string::npos) << at << " in " << o.err;
}

TEST(Chains, CompileErrorsInAChainNameTheirOperator) {
    std::string value = chain("1", " + 1", " + \"s\" + 1", kFewerLinks);
    mc::CompileResult r = compile("public x: integer;\nx := " + value + ";");
    EXPECT_EQ(r.code, KVAL_COMP_SEMANTIC);
    std::string at = "t.vd:2:" + std::to_string(last_operator_column("x := ", "1", " + 1")) + ": ";
    EXPECT_NE(r.message.find(at + "error: operator '+' cannot combine integer and string"), std::string::npos)
        << at << " in " << r.message;
    // A syntax error at the end drops the whole chain parsed before it.
    mc::CompileResult cut = compile("public x: integer;\nx := " + chain("1", " + 1", " +;", kFewerLinks));
    EXPECT_EQ(cut.code, KVAL_COMP_SYNTAX);
    EXPECT_NE(cut.message.find("an expression expected"), std::string::npos) << cut.message;
}

// Every operator of a chain works on one accumulator: the registers of the
// routine do not grow with the chain's length.
TEST(Chains, RegistersDoNotGrowWithTheLength) {
    auto registers = [](const std::string &value) {
        mc::CompileResult r = compile("func f(v: integer): integer return v; end\n"
                                        "private x = 1; private b: boolean;\nb := " + value + ";");
        EXPECT_EQ(r.code, 0) << r.message;
        return r.program.routines.empty() ? 0u : r.program.routines[0].nregs;
    };
    const char *link = " and f(x) + x * 2 > 0 or x - 1 in {0, 1}";
    uint32_t one = registers(std::string("x = 1") + link);
    EXPECT_GT(one, 0u);
    EXPECT_EQ(registers(chain("x = 1", link, "", kFewerLinks / 4)), one);
}

}  // namespace
}  // namespace kval::test
