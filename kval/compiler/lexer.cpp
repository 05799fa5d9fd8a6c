#include "compiler/lexer.h"

#include "bim/format.h"
#include "program/real_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kval::mc {

namespace {

struct Keyword {
    const char *text;
    Tok tok;
};
// Text and token both come from the one KVAL_KEYWORDS list, so a keyword added there is recognised
// by lex_name() and named by tok_name() with no further change.
constexpr Keyword kKeywords[] = {
#define KVAL_KW_ENTRY(k) {#k, Tok::Kw_##k},
    KVAL_KEYWORDS(KVAL_KW_ENTRY)
#undef KVAL_KW_ENTRY
};

// Plain ASCII ranges, independent of the locale: a byte of 0x80 or above never starts or continues
// a name.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string tok_name(Tok t) {
    switch (t) {
    case Tok::Eof: return "end of file";
    case Tok::Name: return "a name";
    case Tok::Int: return "an integer";
    case Tok::Real: return "a real number";
    case Tok::Str: return "a string";
    case Tok::At: return "'@'";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBrack: return "'['";
    case Tok::RBrack: return "']'";
    case Tok::LBrace: return "'{'";
    case Tok::RBrace: return "'}'";
    case Tok::Comma: return "','";
    case Tok::Semi: return "';'";
    case Tok::Colon: return "':'";
    case Tok::Dot: return "'.'";
    case Tok::DotDot: return "'..'";
    case Tok::Assign: return "':='";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Eq: return "'='";
    case Tok::Ne: return "'<>'";
    case Tok::Lt: return "'<'";
    case Tok::Le: return "'<='";
    case Tok::Gt: return "'>'";
    case Tok::Ge: return "'>='";
    case Tok::Bar: return "'|'";
    case Tok::Caret: return "'^'";
    default: break;
    }
    // Keywords have no case above; their spelling is looked up in the table.
    for (const Keyword &k : kKeywords)
        if (k.tok == t) return std::string("'") + k.text + "'";
    return "a token";
}

bool tok_is_reserved(Tok t) { return t == Tok::Kw_subject; }

Lexer::Lexer(std::string_view src) : src_(src) {}

void Lexer::error(Pos at, const std::string &msg) { throw CompileError(KVAL_COMP_SYNTAX, at, msg); }

// Consumes one character without a bounds check, so callers first make sure that one is left.
// Columns count bytes: a tab adds 1, and a two-byte UTF-8 character adds 2.
char Lexer::take() {
    char c = src_[i_++];
    if (c == '\n') {
        ++pos_.line;
        pos_.col = 1;
    } else {
        ++pos_.col;
    }
    return c;
}

void Lexer::skip_space_and_comments() {
    for (;;) {
        char c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            take();
        } else if (c == '/' && peek(1) == '/') {
            while (i_ < src_.size() && peek() != '\n') take();
        } else if (c == '/' && peek(1) == '*') {
            // Kept so that an unterminated comment is reported where it opens, not at the end of
            // the file.
            Pos at = pos_;
            take();
            take();
            while (!(peek() == '*' && peek(1) == '/')) {
                if (i_ >= src_.size()) error(at, "unterminated comment");
                take();
            }
            take();
            take();
        } else {
            return;
        }
    }
}

Token Lexer::next() {
    skip_space_and_comments();
    Pos at = pos_;
    Token t;
    t.pos = at;
    if (i_ >= src_.size()) return t;
    char c = peek();
    if (c == '\0') error(at, "NUL character in source");
    if (is_digit(c)) return lex_number(at);
    if (is_name_start(c)) return lex_name(at);
    if (c == '"' || c == '\'') return lex_string(at, c);
    take();
    auto two = [&](char second, Tok yes, Tok no) {
        if (peek() == second) {
            take();
            return yes;
        }
        return no;
    };
    switch (c) {
    case '(': t.kind = Tok::LParen; break;
    case ')': t.kind = Tok::RParen; break;
    case '[': t.kind = Tok::LBrack; break;
    case ']': t.kind = Tok::RBrack; break;
    case '{': t.kind = Tok::LBrace; break;
    case '}': t.kind = Tok::RBrace; break;
    case ',': t.kind = Tok::Comma; break;
    case ';': t.kind = Tok::Semi; break;
    case '@': t.kind = Tok::At; break;
    case '+': t.kind = Tok::Plus; break;
    case '-': t.kind = Tok::Minus; break;
    case '*': t.kind = Tok::Star; break;
    case '/': t.kind = Tok::Slash; break;
    case '|': t.kind = Tok::Bar; break;
    case '^': t.kind = Tok::Caret; break;
    case '=':
        // Two common slips of users of other languages, named as such.
        if (peek() == '=') error(at, "use '=' to compare ('==' is no operator)");
        t.kind = Tok::Eq;
        break;
    case '!':
        if (peek() == '=') error(at, "use '<>' to compare ('!=' is no operator)");
        error(at, "unexpected character '!' (write 'not' for a negation)");
    case ':': t.kind = two('=', Tok::Assign, Tok::Colon); break;
    case '.': t.kind = two('.', Tok::DotDot, Tok::Dot); break;
    case '>': t.kind = two('=', Tok::Ge, Tok::Gt); break;
    case '<':
        if (peek() == '>') {
            take();
            t.kind = Tok::Ne;
        } else {
            t.kind = two('=', Tok::Le, Tok::Lt);
        }
        break;
    default:
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            error(at, "unexpected character (code " +
                          std::to_string(static_cast<unsigned char>(c)) + ")");
        error(at, std::string("unexpected character '") + c + "'");
    }
    return t;
}

// number := digits ['.' digits] [('e'|'E') ['+'|'-'] digits]
// A '.' directly followed by another '.' ends the number (1..10 is a range).
Token Lexer::lex_number(Pos at) {
    size_t start = i_;
    bool real = false;
    while (is_digit(peek())) take();
    // For "1..10" the number stops at 1 and the next call returns DotDot. A single point needs a
    // digit after it, so "1." is an error.
    if (peek() == '.' && peek(1) != '.') {
        real = true;
        take();
        if (!is_digit(peek())) error(pos_, "digit expected after '.'");
        while (is_digit(peek())) take();
    }
    if (peek() == 'e' || peek() == 'E') {
        real = true;
        take();
        if (peek() == '+' || peek() == '-') take();
        if (!is_digit(peek())) error(pos_, "digit expected in exponent");
        while (is_digit(peek())) take();
    }
    // Without this, "12abc" would split silently into the integer 12 and the name abc.
    if (is_name_start(peek())) error(pos_, "letter directly after a number");
    std::string text(src_.substr(start, i_ - start));
    Token t;
    t.pos = at;
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    if (real) {
        t.kind = Tok::Real;
        t.rval = std::strtod(text.c_str(), nullptr);
        if (!real_in_range(text, t.rval))
            error(at, "real number out of range: " + text);
    } else {
        t.kind = Tok::Int;
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        // 2147483647 is the largest integer accepted. A minus sign is a token of its own, so the
        // value here is never negative.
        if (errno == ERANGE || v > INT32_MAX) error(at, "integer out of range: " + text);
        t.ival = static_cast<int32_t>(v);
    }
    return t;
}

// string := '"' chars '"' | "'" chars "'" ; escapes \n \t \r \\ \" \' \0 are
// not allowed: \0 would end the text at the C interface.
Token Lexer::lex_string(Pos at, char quote) {
    Token t;
    t.pos = at;
    t.kind = Tok::Str;
    take();
    for (;;) {
        // A string may not run over a line end; the error points at the opening quote.
        if (i_ >= src_.size() || peek() == '\n') error(at, "unterminated string");
        char c = take();
        // Only the quote that opened the string closes it, so "it's" needs no escape. An escaped
        // quote never gets here, because the backslash branch consumes it together with its
        // backslash.
        if (c == quote) break;
        if (c == '\0') error(at, "NUL character in string");
        if (c == '\\') {
            // Taken after the backslash, so an unknown escape is reported at the character that
            // follows it.
            Pos esc = pos_;
            if (i_ >= src_.size()) error(at, "unterminated string");
            char e = take();
            switch (e) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case 'r': c = '\r'; break;
            case '\\': case '"': case '\'': c = e; break;
            default: error(esc, std::string("unknown escape '\\") + e + "'");
            }
        }
        t.text += c;
        // A literal longer than a BIM file can hold would compile and then
        // fail to load: it is refused here, where its place is known.
        if (t.text.size() > bim::kMaxText) error(at, "string literal too long (more than 2^20 bytes)");
    }
    return t;
}

Token Lexer::lex_name(Pos at) {
    size_t start = i_;
    while (is_name_start(peek()) || is_digit(peek())) take();
    Token t;
    t.pos = at;
    t.text.assign(src_.substr(start, i_ - start));
    t.kind = Tok::Name;
    // The whole word is compared, case included, so a name that merely begins with a keyword stays
    // a name. The text is kept for keywords too.
    for (const Keyword &k : kKeywords)
        if (t.text == k.text) t.kind = k.tok;
    return t;
}

}  // namespace kval::mc
