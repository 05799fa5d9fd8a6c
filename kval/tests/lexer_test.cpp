/*
 * Feeds short source strings to the lexer and compares the tokens, their values and their
 * positions with what is expected. The tests go through one helper that pulls tokens until the end
 * of input, so an error in the source surfaces as a CompileError thrown out of that helper. Two
 * tables drive the parameterized tests: one of malformed input with the place and text of its
 * error, one of real literals with their exact value. Lines and columns count from 1.
 */
#include "compiler/lexer.h"

#include <gtest/gtest.h>

namespace kval::mc {
namespace {

// The Eof token ends the loop and is left out of the result, so sizes and indexes below count real
// tokens only.
std::vector<Token> lex_all(const std::string &src) {
    Lexer lx(src);
    std::vector<Token> out;
    for (;;) {
        Token t = lx.next();
        if (t.kind == Tok::Eof) return out;
        out.push_back(t);
    }
}

TEST(Lexer, TokensValuesAndPositions) {
    auto t = lex_all("x := 1..10; // note\n  y /* a\nb */ <> 2.5e1 'it\\'s' <= >= \"\\n\"");
    std::vector<Tok> kinds;
    for (auto &k : t) kinds.push_back(k.kind);
    std::vector<Tok> want = {Tok::Name, Tok::Assign, Tok::Int, Tok::DotDot, Tok::Int, Tok::Semi,
                             Tok::Name, Tok::Ne, Tok::Real, Tok::Str, Tok::Le, Tok::Ge, Tok::Str};
    EXPECT_EQ(kinds, want);
    EXPECT_EQ(t[2].ival, 1);
    EXPECT_EQ(t[4].ival, 10);
    EXPECT_DOUBLE_EQ(t[8].rval, 25.0);
    EXPECT_EQ(t[9].text, "it's");
    EXPECT_EQ(t[12].text, "\n");
    EXPECT_EQ(t[6].pos.line, 2u);
    EXPECT_EQ(t[6].pos.col, 3u);
    EXPECT_EQ(t[7].pos.line, 3u);  // after the block comment
}

// A word is matched whole: "modelx" begins with a keyword and is still one name.
TEST(Lexer, KeywordsAreNotNames) {
    auto t = lex_all("model modelx while");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].kind, Tok::Kw_model);
    EXPECT_EQ(t[1].kind, Tok::Name);
    EXPECT_EQ(t[2].kind, Tok::Kw_while);
}

struct LexError {
    const char *src;
    uint32_t line, col;
    const char *message;
};

std::ostream &operator<<(std::ostream &o, const LexError &c) { return o << c.src; }

class LexerErrors : public ::testing::TestWithParam<LexError> {};

TEST_P(LexerErrors, ReportPositionAndMessage) {
    const LexError &c = GetParam();
    try {
        lex_all(c.src);
        // Reached only when nothing was thrown.
        FAIL() << "no error for " << c.src;
    } catch (const CompileError &e) {
        EXPECT_EQ(e.code(), KVAL_COMP_SYNTAX);
        EXPECT_EQ(e.pos().line, c.line) << c.src;
        EXPECT_EQ(e.pos().col, c.col) << c.src;
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// The column is where the trouble starts: the opening quote or comment mark for something left
// open, the letter after the backslash for a bad escape, and column 8 in "r := 1.;", where the
// digit is missing.
INSTANTIATE_TEST_SUITE_P(
    Table, LexerErrors,
    ::testing::Values(LexError{"x := \"abc", 1, 6, "unterminated string"},
                      LexError{"x := \"ab\ncd\"", 1, 6, "unterminated string"},
                      LexError{"\n  $", 2, 3, "unexpected character '$'"},
                      LexError{"s := \"a\\qb\"", 1, 9, "unknown escape"},
                      LexError{"n := 2147483648;", 1, 6, "integer out of range"},
                      LexError{"r := 1e999;", 1, 6, "real number out of range"},
                      LexError{"r := 1.8e308;", 1, 6, "real number out of range"},
                      LexError{"r := 1e-400;", 1, 6, "real number out of range"},
                      LexError{"r := 2e-324;", 1, 6, "real number out of range"},
                      LexError{"x /* open", 1, 3, "unterminated comment"},
                      LexError{"r := 1.;", 1, 8, "digit expected"},
                      LexError{"n := 12ab;", 1, 8, "letter directly after a number"},
                      LexError{"a\xc3\xa9", 1, 2, "unexpected character (code 195)"}));

struct RealLiteral {
    const char *text;
    double value;
};

std::ostream &operator<<(std::ostream &o, const RealLiteral &c) { return o << c.text; }

// The border at the small end is half the smallest subnormal, about 2.47e-324. 3e-324 lies above
// it and rounds up to 4.94e-324; 2e-324, in the error table, would round to zero and is refused.
class RealLiterals : public ::testing::TestWithParam<RealLiteral> {};

// Values below the normal range are subnormals, not errors; a literal of
// zero digits is zero whatever its exponent.
TEST_P(RealLiterals, ReadAsTheNearestDouble) {
    auto t = lex_all(GetParam().text);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, Tok::Real);
    // Exact equality matters here: EXPECT_DOUBLE_EQ allows four steps between doubles, and zero is
    // one step from 5e-324.
    EXPECT_EQ(t[0].rval, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealLiterals,
    ::testing::Values(RealLiteral{"5e-324", 4.9406564584124654e-324}, RealLiteral{"3e-324", 4.9406564584124654e-324},
                      RealLiteral{"2.5e-320", 2.5e-320}, RealLiteral{"2.2250738585072014e-308", 2.2250738585072014e-308},
                      RealLiteral{"2.2250738585072011e-308", 2.2250738585072011e-308},
                      RealLiteral{"1.7976931348623157e308", 1.7976931348623157e308}, RealLiteral{"0e-999", 0.0},
                      RealLiteral{"0.000e999", 0.0}, RealLiteral{"0.1", 0.1}, RealLiteral{"6.02E23", 6.02e23}));

TEST(Lexer, NulCharacterIsRefused) {
    // The length is given because the string would otherwise stop before the NUL. A lexer that
    // took NUL for the end of input would return four tokens and throw nothing.
    std::string src("x := 1;\0", 8);
    EXPECT_THROW(lex_all(src), CompileError);
}

}  // namespace
}  // namespace kval::mc
