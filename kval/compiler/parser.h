// Parser: recursive descent over the lexer's tokens, building the syntax
// tree. The grammar rule of each construct is written above its function.
#pragma once

#include "compiler/ast.h"
#include "compiler/lexer.h"

#include <deque>
#include <string_view>

namespace kval::mc {

// Deepest nesting the parser accepts, so that a deeply nested source cannot
// overflow the stack of later stages, which recurse into nested constructs.
// One level is: the inside of parentheses, of a call's arguments, of an
// index (each one of a chain a[i][j]), of a set or list literal; the operand
// of a prefix operator; an element or member type; the body of if, elif,
// else, for and while. The levels of all kinds add up. A chain of binary
// operators (a + b + c ...) is no nesting: every stage walks it in a loop.
inline constexpr int kMaxNesting = 200;

class Parser {
public:
    explicit Parser(std::string_view src);
    Module parse_module();

private:
    [[noreturn]] void error(Pos at, const std::string &msg);
    [[noreturn]] void error_expected(const std::string &what);
    void advance();
    bool accept(Tok t);
    Token expect(Tok t, const char *context);
    Token expect_name(const char *context);
    bool at(Tok t) const { return tok_.kind == t; }
    // The k-th token after the current one (k >= 1), without consuming it.
    const Token &peek_token(size_t k);

    void parse_header(Module &m);
    std::vector<AnnotationSrc> parse_annotations();
    void parse_item(Module &m, std::vector<AnnotationSrc> ann);
    int32_t parse_version_text(const Token &t);
    void parse_uses(Module &m);
    std::unique_ptr<Decl> parse_decl(bool is_public);
    std::unique_ptr<Decl> parse_param();
    StmtPtr entry_bounds_loop(Decl &d);
    std::unique_ptr<RoutineDecl> parse_routine(bool is_public);
    TypeExprPtr parse_type();
    TypeExprPtr parse_inner_type();
    void parse_decision_type(TypeExpr &t);
    Block parse_block(std::initializer_list<Tok> enders);
    Block parse_body(std::initializer_list<Tok> enders);
    StmtPtr parse_statement();
    StmtPtr parse_if();
    StmtPtr parse_for();
    StmtPtr parse_while();
    StmtPtr parse_return();
    StmtPtr parse_init();
    StmtPtr parse_solve();
    StmtPtr parse_local();
    StmtPtr parse_simple();
    void end_statement();
    void end_block_statement();
    ExprPtr parse_binary_level(std::initializer_list<Tok> ops, ExprPtr (Parser::*operand)());
    ExprPtr parse_prefix(Tok op, ExprPtr (Parser::*self)());
    ExprPtr parse_range_expr();
    ExprPtr parse_expr();
    ExprPtr parse_and();
    ExprPtr parse_not();
    ExprPtr parse_comparison();
    ExprPtr parse_additive();
    ExprPtr parse_multiplicative();
    ExprPtr parse_unary();
    ExprPtr parse_power();
    ExprPtr parse_postfix();
    bool at_aggregate();
    ExprPtr parse_aggregate();
    void parse_indices(std::vector<AggIndex> &over, bool first_nests, const char *name_context,
                       const char *in_context);
    ExprPtr parse_primary();
    std::vector<ExprPtr> parse_expr_list(Tok closer);
    std::vector<ExprPtr> parse_call_args();
    bool at_tuple_binding(size_t k);
    void parse_tuple_binding(AggIndex &ix);

    void deeper();
    class Nest;

    Lexer lex_;
    Token tok_;
    std::deque<Token> ahead_;  // tokens peeked beyond tok_
    int depth_ = 0;
};

}  // namespace kval::mc
