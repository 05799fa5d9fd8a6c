// Lexer: turns Vorda source text into tokens, one at a time.
#pragma once

#include "compiler/diag.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kval::mc {

#define KVAL_KEYWORDS(X)                                                       \
    X(and) X(array) X(as) X(boolean) X(const) X(do) X(elif) X(else) X(end)    \
    X(false) X(for) X(from) X(func) X(if) X(in) X(init) X(integer) X(list)     \
    X(local) X(model) X(not) X(of) X(or) X(param) X(private) X(proc)          \
    X(public) X(range) X(real) X(return) X(set) X(sparse) X(stream) X(string) \
    X(then) X(to) X(true) X(union) X(uses) X(version) X(while) X(div) X(mod)  \
    /* optimisation problems; `subject` is reserved */                        \
    X(decision) X(constraint) X(minimise) X(maximise) X(subject)

enum class Tok : uint8_t {
    Eof, Name, Int, Real, Str, At,
    // punctuation and operators
    LParen, RParen, LBrack, RBrack, LBrace, RBrace, Comma, Semi, Colon, Dot,
    DotDot, Assign, Plus, Minus, Star, Slash, Eq, Ne, Lt, Le, Gt, Ge,
    Bar, Caret,  // '|' (condition of an aggregate), '^' (power)
#define KVAL_KW_ENUM(k) Kw_##k,
    KVAL_KEYWORDS(KVAL_KW_ENUM)
#undef KVAL_KW_ENUM
};

// Readable name of a token kind for messages ("'then'", "a name", ...).
std::string tok_name(Tok t);
bool tok_is_reserved(Tok t);  // reserved words without a use yet

struct Token {
    Tok kind = Tok::Eof;
    Pos pos;
    std::string text;   // names, string literals (unescaped)
    int32_t ival = 0;
    double rval = 0;
};

class Lexer {
public:
    explicit Lexer(std::string_view src);
    Token next();

private:
    [[noreturn]] void error(Pos at, const std::string &msg);
    char peek(size_t k = 0) const { return i_ + k < src_.size() ? src_[i_ + k] : '\0'; }
    char take();
    void skip_space_and_comments();
    Token lex_number(Pos at);
    Token lex_string(Pos at, char quote);
    Token lex_name(Pos at);

    std::string_view src_;
    size_t i_ = 0;
    Pos pos_;
};

}  // namespace kval::mc
