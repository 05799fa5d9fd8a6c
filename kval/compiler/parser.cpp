#include "compiler/parser.h"

namespace kval::mc {

// Enters one more level of nesting, refusing a source nested too deep.
void Parser::deeper() {
    if (++depth_ > kMaxNesting) error(tok_.pos, "nesting too deep");
}

// One level of nesting for its lifetime.
class Parser::Nest {
public:
    explicit Nest(Parser &p) : p_(p) { p_.deeper(); }
    ~Nest() { --p_.depth_; }
    Nest(const Nest &) = delete;
    Nest &operator=(const Nest &) = delete;

private:
    Parser &p_;
};

Parser::Parser(std::string_view src) : lex_(src) { advance(); }

void Parser::error(Pos at, const std::string &msg) { throw CompileError(KVAL_COMP_SYNTAX, at, msg); }

void Parser::error_expected(const std::string &what) {
    if (tok_is_reserved(tok_.kind))
        error(tok_.pos, tok_name(tok_.kind) + " is a reserved word");
    error(tok_.pos, what + " expected, found " + tok_name(tok_.kind));
}

void Parser::advance() {
    if (ahead_.empty()) {
        tok_ = lex_.next();
        return;
    }
    tok_ = std::move(ahead_.front());
    ahead_.pop_front();
}

const Token &Parser::peek_token(size_t k) {
    while (ahead_.size() < k) ahead_.push_back(lex_.next());
    return ahead_[k - 1];
}

bool Parser::accept(Tok t) {
    if (!at(t)) return false;
    advance();
    return true;
}

Token Parser::expect(Tok t, const char *context) {
    if (!at(t)) error_expected(tok_name(t) + " " + context);
    Token got = tok_;
    advance();
    return got;
}

Token Parser::expect_name(const char *context) {
    if (!at(Tok::Name)) error_expected(std::string("a name ") + context);
    Token got = tok_;
    advance();
    return got;
}

// module := annotations [header] { item } EOF
// Annotations in front of the header belong to the model; without a header
// they belong to the first declaration.
Module Parser::parse_module() {
    Module m;
    std::vector<AnnotationSrc> first = parse_annotations();
    if (at(Tok::Kw_model)) {
        m.annotations = std::move(first);
        first.clear();
        parse_header(m);
    }
    while (!at(Tok::Eof)) {
        parse_item(m, std::move(first));
        first.clear();
    }
    if (!first.empty()) error(first.front().pos, "annotations must come before a declaration");
    return m;
}

// header  := 'model' [NAME | STRING] ['version' (INT | STRING)] ';'
// A version text "a.b.c" (each part below 1000) is stored as
// a*1000000 + b*1000 + c.
void Parser::parse_header(Module &m) {
    advance();
    m.has_header = true;
    if (at(Tok::Name) || at(Tok::Str)) {
        m.has_name = true;
        m.name = tok_.text;
        if (m.name.empty()) error(tok_.pos, "model name must not be empty");
        advance();
    }
    if (accept(Tok::Kw_version)) {
        if (at(Tok::Int)) {
            m.version = tok_.ival;
        } else if (at(Tok::Str)) {
            m.version = parse_version_text(tok_);
        } else {
            error_expected("a version number or a version text \"a.b.c\"");
        }
        advance();
    }
    expect(Tok::Semi, "after the model header");
}

int32_t Parser::parse_version_text(const Token &t) {
    int64_t parts[3] = {0, 0, 0};
    int n = 0;
    size_t i = 0;
    const std::string &v = t.text;
    while (true) {
        if (n == 3 || i >= v.size() || v[i] < '0' || v[i] > '9')
            error(t.pos, "a version text is \"a\", \"a.b\" or \"a.b.c\" with parts below 1000");
        int64_t x = 0;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9' && x < 1000) x = x * 10 + (v[i++] - '0');
        if (x >= 1000) error(t.pos, "a version part must be below 1000");
        parts[n++] = x;
        if (i == v.size()) break;
        if (v[i++] != '.') error(t.pos, "a version text holds digits and dots only");
    }
    return static_cast<int32_t>(parts[0] * 1000000 + parts[1] * 1000 + parts[2]);
}

// annotations := { '@' NAME {'.' NAME} STRING }
std::vector<AnnotationSrc> Parser::parse_annotations() {
    std::vector<AnnotationSrc> out;
    while (at(Tok::At)) {
        AnnotationSrc a;
        a.pos = tok_.pos;
        advance();
        a.name = expect_name("after '@'").text;
        while (accept(Tok::Dot)) a.name += "." + expect_name("after '.' in an annotation name").text;
        a.value = expect(Tok::Str, "as the annotation's value").text;
        out.push_back(std::move(a));
    }
    return out;
}

// item := 'uses' names ';'
//       | annotations ('public' | 'private') (decl | routine)
//       | annotations 'param' param
//       | annotations routine            (private)
//       | statement
void Parser::parse_item(Module &m, std::vector<AnnotationSrc> ann) {
    if (at(Tok::Kw_uses) && ann.empty()) return parse_uses(m);
    for (AnnotationSrc &a : parse_annotations()) ann.push_back(std::move(a));
    bool has_ann = !ann.empty();
    bool is_public = at(Tok::Kw_public);
    if (at(Tok::Kw_public) || at(Tok::Kw_private)) {
        advance();
        if (at(Tok::Kw_proc) || at(Tok::Kw_func)) {
            m.routines.push_back(parse_routine(is_public));
            m.routines.back()->annotations = std::move(ann);
            return;
        }
        auto d = parse_decl(is_public);
        d->annotations = std::move(ann);
        auto s = std::make_unique<Stmt>(StmtKind::Decl, d->pos);
        s->decl = d.get();
        m.main.push_back(std::move(s));
        if (StmtPtr bounds = entry_bounds_loop(*d)) m.main.push_back(std::move(bounds));
        m.decls.push_back(std::move(d));
        return;
    }
    if (at(Tok::Kw_param)) {
        auto d = parse_param();
        d->annotations = std::move(ann);
        m.decls.push_back(std::move(d));
        return;
    }
    if (at(Tok::Kw_proc) || at(Tok::Kw_func)) {
        m.routines.push_back(parse_routine(false));
        m.routines.back()->annotations = std::move(ann);
        return;
    }
    if (has_ann) error(ann.front().pos, "annotations must come before a declaration");
    if (at(Tok::Kw_local))
        error(tok_.pos, "'local' declares a variable of a routine or a block; "
                        "at the top level declare an entity (private NAME: TYPE;)");
    if (at(Tok::Kw_model)) error(tok_.pos, "the model header must come first");
    m.main.push_back(parse_statement());
}

// uses := 'uses' NAME {',' NAME} ';'
void Parser::parse_uses(Module &m) {
    advance();
    do {
        Token t = expect_name("of a module after 'uses'");
        m.uses.emplace_back(t.text, t.pos);
    } while (accept(Tok::Comma));
    expect(Tok::Semi, "after 'uses'");
}

// decl := ['const'] NAME [':' type ['default' expr]] ['=' range_expr] ';'
// `default` is a name, a word only here.
std::unique_ptr<Decl> Parser::parse_decl(bool is_public) {
    auto d = std::make_unique<Decl>();
    d->is_public = is_public;
    if (accept(Tok::Kw_const)) d->kind = DeclKind::Const;
    Token name = expect_name("to declare");
    d->name = name.text;
    d->pos = name.pos;
    if (accept(Tok::Colon)) {
        d->type = parse_type();
        if (at(Tok::Name) && tok_.text == "default") {
            advance();
            d->fill = parse_expr();
        }
    }
    if (accept(Tok::Eq)) d->value = parse_range_expr();
    if (!d->type && !d->value) error(name.pos, "declaration of '" + d->name + "' needs a type or a value");
    if (d->kind == DeclKind::Const && !d->value) error(name.pos, "constant '" + d->name + "' needs a value");
    expect(Tok::Semi, "after the declaration");
    return d;
}

namespace {
ExprPtr name_expr(const std::string &name, Pos pos) {
    auto e = std::make_unique<Expr>(ExprKind::Name, pos);
    e->text = name;
    return e;
}
}  // namespace

// Bounds that depend on the entry, array(p in P, t in T) of decision
// bounds(0, cap[p]), are set right after the declaration by the loop
//   for p in P, t in T do x[p, t].lb := 0; x[p, t].ub := cap[p]; end
// (an unnamed index gets a name no source can write, a range lo..hi is the
// array's hidden range OWNER#DIM). Null when the indices have no names.
StmtPtr Parser::entry_bounds_loop(Decl &d) {
    TypeExpr *t = d.type.get();
    if (!t || t->form != TypeForm::Array) return nullptr;
    const ArrayIndex *named = nullptr;
    for (const ArrayIndex &ix : t->indices)
        if ((!ix.var.empty() || !ix.tuple.empty()) && !named) named = &ix;
    if (!named) return nullptr;
    TypeExpr &elem = *t->elem;
    bool entry_bounds = elem.form == TypeForm::Basic && elem.base == KVAL_BASE_DECISION && elem.var_lo;
    if (!entry_bounds)
        error(named->pos, "index names are given for bounds that depend on the entry: "
                          "array(p in P) of decision bounds(LO, HI)");
    if (t->sparse)
        error(named->pos, "bounds that depend on the entry need a dense array (the entries of a "
                          "sparse one come into being later: set their .lb and .ub then)");
    if (elem.var_kind == VarKind::Binary) return nullptr;  // refused with the binary's bounds
    auto loop = std::make_unique<Stmt>(StmtKind::For, d.pos);
    loop->generated = true;
    auto entry = [&](Pos pos) {
        auto ix = std::make_unique<Expr>(ExprKind::Index, pos);
        ix->args.push_back(name_expr(d.name, pos));
        for (const AggIndex &a : loop->over) {
            if (a.tuple.empty()) ix->args.push_back(name_expr(a.var, pos));
            for (const std::string &v : a.tuple) ix->args.push_back(name_expr(v, pos));
        }
        return ix;
    };
    for (size_t i = 0; i < t->indices.size(); ++i) {
        const ArrayIndex &ix = t->indices[i];
        AggIndex a;
        a.var = ix.var.empty() ? "#" + std::to_string(i + 1) : ix.var;
        if (!ix.tuple.empty()) a.var.clear(), a.tuple = ix.tuple;
        a.pos = ix.pos;
        a.domain = name_expr(ix.set_name.empty() ? d.name + "#" + std::to_string(i + 1) : ix.set_name, ix.pos);
        loop->over.push_back(std::move(a));
    }
    Block body;
    for (ExprPtr *bound : {&elem.var_lo, &elem.var_hi}) {
        Pos pos = (*bound)->pos;
        auto attr = std::make_unique<Expr>(ExprKind::Attr, pos);
        attr->text = bound == &elem.var_lo ? "lb" : "ub";
        attr->args.push_back(entry(pos));
        auto s = std::make_unique<Stmt>(StmtKind::Assign, pos);
        s->target = std::move(attr);
        s->value = std::move(*bound);
        body.push_back(std::move(s));
    }
    loop->blocks.push_back(std::move(body));
    return loop;
}

// param := 'param' NAME [':' type] '=' expr ';'
std::unique_ptr<Decl> Parser::parse_param() {
    advance();
    auto d = std::make_unique<Decl>();
    d->kind = DeclKind::Param;
    d->is_public = true;
    Token name = expect_name("of the parameter");
    d->name = name.text;
    d->pos = name.pos;
    if (accept(Tok::Colon)) d->type = parse_type();
    expect(Tok::Eq, "and a default value for the parameter");
    d->value = parse_expr();
    expect(Tok::Semi, "after the parameter");
    return d;
}

// routine := ('proc' NAME '(' [params] ')' | 'func' NAME '(' [params] ')' ':' type)
//            block 'end' [';']
// params  := NAME ':' type {',' NAME ':' type}
std::unique_ptr<RoutineDecl> Parser::parse_routine(bool is_public) {
    auto r = std::make_unique<RoutineDecl>();
    r->is_func = at(Tok::Kw_func);
    r->is_public = is_public;
    advance();
    Token name = expect_name(r->is_func ? "of the function" : "of the procedure");
    r->name = name.text;
    r->pos = name.pos;
    expect(Tok::LParen, "before the parameters");
    if (!at(Tok::RParen)) {
        do {
            ParamDecl p;
            Token pn = expect_name("of a parameter");
            p.name = pn.text;
            p.pos = pn.pos;
            expect(Tok::Colon, "after the parameter name");
            p.type = parse_type();
            r->params.push_back(std::move(p));
        } while (accept(Tok::Comma));
    }
    expect(Tok::RParen, "after the parameters");
    if (r->is_func) {
        expect(Tok::Colon, "before the result type");
        r->result = parse_type();
    }
    r->body = parse_block({Tok::Kw_end});
    r->end_pos = tok_.pos;
    expect(Tok::Kw_end, "to close the routine");
    accept(Tok::Semi);
    return r;
}

// type := 'integer' | 'real' | 'string' | 'boolean' | 'stream' | NAME
//       | 'set' 'of' basic | 'set' 'of' '(' basic {',' basic} ')'
//       | 'range' | 'list' 'of' type
//       | ['sparse'] 'array' '(' index {',' index} ')' 'of' element
//       | 'union' '(' type {',' type} ')'
//       | decision | 'constraint'
// index := [(NAME | '(' NAME {',' NAME} ')') 'in'] (NAME | expr '..' expr)
// (NAME is also `linear`, the type of linear expressions.)
TypeExprPtr Parser::parse_type() {
    auto t = std::make_unique<TypeExpr>();
    t->pos = tok_.pos;
    auto basic_code = [&](Tok k) -> int32_t {
        switch (k) {
        case Tok::Kw_integer: return KVAL_BASE_INTEGER;
        case Tok::Kw_real: return KVAL_BASE_REAL;
        case Tok::Kw_string: return KVAL_BASE_STRING;
        case Tok::Kw_boolean: return KVAL_BASE_BOOLEAN;
        default: return 0;
        }
    };
    if (int32_t b = basic_code(tok_.kind)) {
        advance();
        t->form = TypeForm::Basic;
        t->base = b;
    } else if (accept(Tok::Kw_stream)) {
        t->form = TypeForm::Stream;
    } else if (at(Tok::Kw_decision)) {
        parse_decision_type(*t);
    } else if (accept(Tok::Kw_constraint)) {
        t->form = TypeForm::Basic;
        t->base = KVAL_BASE_CONSTRAINT;
    } else if (at(Tok::Name)) {
        t->form = TypeForm::Named;
        t->name = tok_.text;
        advance();
    } else if (accept(Tok::Kw_set)) {
        expect(Tok::Kw_of, "after 'set'");
        t->form = TypeForm::Set;
        if (accept(Tok::LParen)) {
            // set of (basic, basic, ...): a compound set
            t->base = KVAL_BASE_TUPLE;
            do {
                auto m = std::make_unique<TypeExpr>();
                m->pos = tok_.pos;
                m->base = basic_code(tok_.kind);
                if (!m->base) error_expected("a basic type (integer, real, string, boolean) for a tuple position");
                advance();
                t->members.push_back(std::move(m));
            } while (accept(Tok::Comma));
            expect(Tok::RParen, "after the tuple's types");
            return t;
        }
        t->base = basic_code(tok_.kind);
        if (!t->base) error_expected("a basic type (integer, real, string, boolean) for the set");
        advance();
    } else if (accept(Tok::Kw_range)) {
        t->form = TypeForm::Range;
    } else if (accept(Tok::Kw_list)) {
        expect(Tok::Kw_of, "after 'list'");
        t->form = TypeForm::List;
        t->elem = parse_inner_type();
    } else if (at(Tok::Kw_sparse) || at(Tok::Kw_array)) {
        t->sparse = accept(Tok::Kw_sparse);
        expect(Tok::Kw_array, "after 'sparse'");
        t->form = TypeForm::Array;
        expect(Tok::LParen, "before the index sets");
        do {
            ArrayIndex ix;
            ix.pos = tok_.pos;
            if (at(Tok::Name) && peek_token(1).kind == Tok::Kw_in) {
                ix.var = tok_.text;
                ix.name_pos.push_back(tok_.pos);
                advance();
                advance();
                ix.pos = tok_.pos;
            } else if (at_tuple_binding(0)) {
                AggIndex names;
                parse_tuple_binding(names);
                ix.tuple = std::move(names.tuple);
                ix.name_pos = std::move(names.tuple_pos);
                expect(Tok::Kw_in, "after the names of the index's positions");
                ix.pos = tok_.pos;
            }
            ExprPtr e = parse_range_expr();
            if (e->kind == ExprKind::Range) {
                ix.lo = std::move(e->args[0]);
                ix.hi = std::move(e->args[1]);
            } else if (e->kind == ExprKind::Name) {
                ix.set_name = e->text;
            } else {
                error(ix.pos, "an index set is a set name or a range lo..hi");
            }
            t->indices.push_back(std::move(ix));
        } while (accept(Tok::Comma));
        expect(Tok::RParen, "after the index sets");
        expect(Tok::Kw_of, "before the element type");
        t->elem = parse_inner_type();
    } else if (accept(Tok::Kw_union)) {
        t->form = TypeForm::Union;
        expect(Tok::LParen, "after 'union'");
        do t->members.push_back(parse_inner_type());
        while (accept(Tok::Comma));
        expect(Tok::RParen, "after the union's member types");
    } else {
        error_expected("a type");
    }
    return t;
}

// decision := 'decision' ['real' | 'integer' | 'binary'] ['free' | 'bounds' '(' expr ',' expr ')']
// `binary`, `free` and `bounds` are names, words only here.
void Parser::parse_decision_type(TypeExpr &t) {
    advance();
    t.form = TypeForm::Basic;
    t.base = KVAL_BASE_DECISION;
    auto word = [&](const char *w) { return at(Tok::Name) && tok_.text == w; };
    if (accept(Tok::Kw_real)) {
        t.var_spec = true;
    } else if (accept(Tok::Kw_integer)) {
        t.var_spec = true;
        t.var_kind = VarKind::Integer;
    } else if (word("binary")) {
        advance();
        t.var_spec = true;
        t.var_kind = VarKind::Binary;
    }
    if (word("free")) {
        advance();
        t.var_spec = t.var_free = true;
    } else if (word("bounds")) {
        Nest nest(*this);
        advance();
        t.var_spec = true;
        expect(Tok::LParen, "after 'bounds'");
        t.var_lo = parse_expr();
        expect(Tok::Comma, "between the lower and the upper bound");
        t.var_hi = parse_expr();
        expect(Tok::RParen, "after the bounds");
    }
}

// An element or member type, one level deeper than its container.
TypeExprPtr Parser::parse_inner_type() {
    Nest nest(*this);
    return parse_type();
}

// block := { statement | local }   (up to one of the enders)
Block Parser::parse_block(std::initializer_list<Tok> enders) {
    Block b;
    for (;;) {
        for (Tok e : enders)
            if (at(e)) return b;
        if (at(Tok::Eof)) error_expected(tok_name(Tok::Kw_end));  // every block ends with 'end'
        if (at(Tok::Kw_local)) {
            b.push_back(parse_local());
            continue;
        }
        if (at(Tok::Kw_public) || at(Tok::Kw_private) || at(Tok::Kw_param) ||
            at(Tok::Kw_proc) || at(Tok::Kw_func) || at(Tok::Kw_uses))
            error(tok_.pos, tok_name(tok_.kind) + " is only allowed at the top level");
        b.push_back(parse_statement());
    }
}

// The body of if, elif, else, for or while: a block one level deeper.
Block Parser::parse_body(std::initializer_list<Tok> enders) {
    Nest nest(*this);
    return parse_block(enders);
}

// statement := if | for | while | return | init | simple
StmtPtr Parser::parse_statement() {
    switch (tok_.kind) {
    case Tok::Kw_if: return parse_if();
    case Tok::Kw_for: return parse_for();
    case Tok::Kw_while: return parse_while();
    case Tok::Kw_return: return parse_return();
    case Tok::Kw_init: return parse_init();
    case Tok::Kw_minimise:
    case Tok::Kw_maximise: return parse_solve();
    default: return parse_simple();
    }
}

void Parser::end_statement() { expect(Tok::Semi, "after the statement"); }

void Parser::end_block_statement() {
    expect(Tok::Kw_end, "to close the block");
    accept(Tok::Semi);
}

// if := 'if' expr 'then' block {'elif' expr 'then' block} ['else' block] 'end' [';']
StmtPtr Parser::parse_if() {
    auto s = std::make_unique<Stmt>(StmtKind::If, tok_.pos);
    advance();
    s->conds.push_back(parse_expr());
    expect(Tok::Kw_then, "after the condition");
    s->blocks.push_back(parse_body({Tok::Kw_elif, Tok::Kw_else, Tok::Kw_end}));
    while (accept(Tok::Kw_elif)) {
        s->conds.push_back(parse_expr());
        expect(Tok::Kw_then, "after the condition");
        s->blocks.push_back(parse_body({Tok::Kw_elif, Tok::Kw_else, Tok::Kw_end}));
    }
    if (accept(Tok::Kw_else)) s->blocks.push_back(parse_body({Tok::Kw_end}));
    end_block_statement();
    return s;
}

// for   := 'for' index {',' index} 'do' block 'end' [';']
// index := NAME 'in' range_expr ['|' expr]
// The indices are those of an aggregate: nested loops, each index filtered
// by its condition. Each index after the first counts as one level of
// nesting, as later stages open one loop per index.
StmtPtr Parser::parse_for() {
    auto s = std::make_unique<Stmt>(StmtKind::For, tok_.pos);
    advance();
    int saved = depth_;
    parse_indices(s->over, false, "of the loop variable", "after the loop variable");
    expect(Tok::Kw_do, "after the loop range");
    s->blocks.push_back(parse_body({Tok::Kw_end}));
    depth_ = saved;
    end_block_statement();
    return s;
}

// solve := ('minimise' | 'maximise') expr ';'
StmtPtr Parser::parse_solve() {
    auto s = std::make_unique<Stmt>(StmtKind::Solve, tok_.pos);
    s->to = at(Tok::Kw_maximise);
    advance();
    s->value = parse_expr();
    end_statement();
    return s;
}

// while := 'while' expr 'do' block 'end' [';']
StmtPtr Parser::parse_while() {
    auto s = std::make_unique<Stmt>(StmtKind::While, tok_.pos);
    advance();
    s->conds.push_back(parse_expr());
    expect(Tok::Kw_do, "after the condition");
    s->blocks.push_back(parse_body({Tok::Kw_end}));
    end_block_statement();
    return s;
}

// return := 'return' [expr] ';'
StmtPtr Parser::parse_return() {
    auto s = std::make_unique<Stmt>(StmtKind::Return, tok_.pos);
    advance();
    if (!at(Tok::Semi)) s->value = parse_range_expr();
    end_statement();
    return s;
}

// init  := 'init' ('from' | 'to') expr label {[',' | ';'] label} 'end' [';']
// label := NAME ['.' NAME] ['as' STRING]
StmtPtr Parser::parse_init() {
    auto s = std::make_unique<Stmt>(StmtKind::Init, tok_.pos);
    advance();
    if (accept(Tok::Kw_to)) {
        s->to = true;
    } else {
        expect(Tok::Kw_from, "or 'to' after 'init'");
    }
    s->value = parse_expr();
    while (!at(Tok::Kw_end)) {
        Label l;
        Token n = expect_name("of an entity to initialise");
        l.name = n.text;
        l.label = n.text;
        l.pos = n.pos;
        if (accept(Tok::Dot)) {
            l.attr = expect_name("of an attribute after '.'").text;
            l.label += "." + l.attr;
        }
        if (accept(Tok::Kw_as)) {
            Token t = expect(Tok::Str, "as the label after 'as'");
            if (t.text.empty()) error(t.pos, "a label must not be empty");
            l.label = t.text;
        }
        s->labels.push_back(std::move(l));
        if (!accept(Tok::Comma)) accept(Tok::Semi);
    }
    if (s->labels.empty()) error(tok_.pos, "an init block lists at least one entity");
    end_block_statement();
    return s;
}

// local := 'local' NAME [':' type] ['=' range_expr] ';'
StmtPtr Parser::parse_local() {
    auto s = std::make_unique<Stmt>(StmtKind::Local, tok_.pos);
    advance();
    Token n = expect_name("of the local variable");
    s->var = n.text;
    s->pos = n.pos;
    if (accept(Tok::Colon)) s->local_type = parse_type();
    if (accept(Tok::Eq)) s->value = parse_range_expr();
    if (!s->local_type && !s->value) error(n.pos, "local '" + s->var + "' needs a type or a value");
    end_statement();
    return s;
}

// simple := postfix ':=' range_expr ';' | postfix ';'   (a call)
StmtPtr Parser::parse_simple() {
    Pos at_start = tok_.pos;
    ExprPtr e = parse_postfix();
    if (accept(Tok::Assign)) {
        auto s = std::make_unique<Stmt>(StmtKind::Assign, at_start);
        s->target = std::move(e);
        s->value = parse_range_expr();
        end_statement();
        return s;
    }
    if (at(Tok::Eq)) error(tok_.pos, "use ':=' to assign ('=' compares)");
    if (e->kind != ExprKind::Call && e->kind != ExprKind::Name)
        error(at_start, "a statement is an assignment or a call");
    if (e->kind == ExprKind::Name) {
        // A procedure without arguments may be called without parentheses.
        e->kind = ExprKind::Call;
    }
    auto s = std::make_unique<Stmt>(StmtKind::Call, at_start);
    s->value = std::move(e);
    end_statement();
    return s;
}

// range_expr := expr ['..' expr]
ExprPtr Parser::parse_range_expr() {
    ExprPtr lo = parse_expr();
    if (!at(Tok::DotDot)) return lo;
    auto r = std::make_unique<Expr>(ExprKind::Range, tok_.pos);
    advance();
    r->args.push_back(std::move(lo));
    r->args.push_back(parse_expr());
    return r;
}

namespace {
ExprPtr binary(Tok op, Pos pos, ExprPtr l, ExprPtr r) {
    auto e = std::make_unique<Expr>(ExprKind::Binary, pos);
    e->op = op;
    e->args.push_back(std::move(l));
    e->args.push_back(std::move(r));
    return e;
}
}  // namespace

// One level of left-associative binary operators: operand {op operand}.
// The tree leans left as deep as the chain is long; that is no nesting, as
// every later stage walks such a chain in a loop (binary_chain).
ExprPtr Parser::parse_binary_level(std::initializer_list<Tok> ops, ExprPtr (Parser::*operand)()) {
    ExprPtr l = (this->*operand)();
    for (;;) {
        Tok op = tok_.kind;
        bool match = false;
        for (Tok o : ops) match = match || o == op;
        if (!match) break;
        Pos p = tok_.pos;
        advance();
        l = binary(op, p, std::move(l), (this->*operand)());
    }
    return l;
}

// expr := and {'or' and}
ExprPtr Parser::parse_expr() {
    return parse_binary_level({Tok::Kw_or}, &Parser::parse_and);
}

// and := not {'and' not}
ExprPtr Parser::parse_and() { return parse_binary_level({Tok::Kw_and}, &Parser::parse_not); }

// A prefix operator applied to the same rule again: op rule.
ExprPtr Parser::parse_prefix(Tok op, ExprPtr (Parser::*self)()) {
    Nest nest(*this);
    auto e = std::make_unique<Expr>(ExprKind::Unary, tok_.pos);
    e->op = op;
    advance();
    e->args.push_back((this->*self)());
    return e;
}

// not := 'not' not | comparison
ExprPtr Parser::parse_not() {
    return at(Tok::Kw_not) ? parse_prefix(Tok::Kw_not, &Parser::parse_not) : parse_comparison();
}

// comparison := additive [('=' | '<>' | '<' | '<=' | '>' | '>=' | 'in') additive
//                          [('<=' | '>=') additive]]
// The second comparison is the upper (or lower) side of a ranged
// constraint, lo <= expr <= hi; the checker refuses it anywhere else.
ExprPtr Parser::parse_comparison() {
    ExprPtr l = parse_additive();
    switch (tok_.kind) {
    case Tok::Eq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge:
    case Tok::Kw_in: {
        Tok op = tok_.kind;
        Pos p = tok_.pos;
        advance();
        ExprPtr c = binary(op, p, std::move(l), parse_additive());
        if (!at(Tok::Le) && !at(Tok::Ge)) return c;
        Tok op2 = tok_.kind;
        Pos p2 = tok_.pos;
        advance();
        return binary(op2, p2, std::move(c), parse_additive());
    }
    default:
        return l;
    }
}

// additive := multiplicative {('+' | '-') multiplicative}
ExprPtr Parser::parse_additive() {
    return parse_binary_level({Tok::Plus, Tok::Minus}, &Parser::parse_multiplicative);
}

// multiplicative := unary {('*' | '/' | 'div' | 'mod') unary}
ExprPtr Parser::parse_multiplicative() {
    return parse_binary_level({Tok::Star, Tok::Slash, Tok::Kw_div, Tok::Kw_mod}, &Parser::parse_unary);
}

// unary := '-' unary | power
ExprPtr Parser::parse_unary() {
    return at(Tok::Minus) ? parse_prefix(Tok::Minus, &Parser::parse_unary) : parse_power();
}

// power := postfix ['^' unary]
// Right-associative and binding tighter than a prefix '-': 2^3^2 is
// 2^(3^2), -2^2 is -(2^2), and the exponent may be negative (2.0^-1).
ExprPtr Parser::parse_power() {
    ExprPtr base = parse_postfix();
    if (!at(Tok::Caret)) return base;
    Nest nest(*this);
    Pos p = tok_.pos;
    advance();
    return binary(Tok::Caret, p, std::move(base), parse_unary());
}

// postfix := primary {'[' expr {',' expr} ']' | '.' NAME}
// Each index of a chain a[i][j] (and each attribute) nests its base one
// level deeper: the checker recurses into it.
ExprPtr Parser::parse_postfix() {
    ExprPtr e = parse_primary();
    int saved = depth_;
    while (at(Tok::LBrack) || at(Tok::Dot)) {
        deeper();
        if (at(Tok::Dot)) {
            auto a = std::make_unique<Expr>(ExprKind::Attr, tok_.pos);
            advance();
            a->text = expect_name("of an attribute after '.'").text;
            a->args.push_back(std::move(e));
            e = std::move(a);
            continue;
        }
        auto ix = std::make_unique<Expr>(ExprKind::Index, tok_.pos);
        advance();
        ix->args.push_back(std::move(e));
        for (ExprPtr &i : parse_expr_list(Tok::RBrack)) ix->args.push_back(std::move(i));
        if (ix->args.size() < 2) error(ix->pos, "an index is expected between '[' and ']'");
        e = std::move(ix);
    }
    depth_ = saved;
    return e;
}

// args := [arg {',' arg}] ')'
// arg  := range_expr | '*'
// A `*` stands for a free position of a slice S(i, *) of a compound set.
std::vector<ExprPtr> Parser::parse_call_args() {
    std::vector<ExprPtr> out;
    if (accept(Tok::RParen)) return out;
    do {
        if (at(Tok::Star) && (peek_token(1).kind == Tok::Comma || peek_token(1).kind == Tok::RParen)) {
            out.push_back(std::make_unique<Expr>(ExprKind::Star, tok_.pos));
            advance();
            continue;
        }
        out.push_back(parse_range_expr());
    } while (accept(Tok::Comma));
    expect(Tok::RParen, "to close the list");
    return out;
}

// primary := INT | REAL | STRING | 'true' | 'false' | '(' range_expr ')'
//          | '(' range_expr ',' range_expr {',' range_expr} ')'
//          | aggregate | NAME ['(' [expr {',' expr}] ')']
//          | '{' expr {',' expr} '}' | '[' expr {',' expr} ']'
ExprPtr Parser::parse_primary() {
    Pos p = tok_.pos;
    switch (tok_.kind) {
    case Tok::Int: {
        auto e = std::make_unique<Expr>(ExprKind::Int, p);
        e->ival = tok_.ival;
        advance();
        return e;
    }
    case Tok::Real: {
        auto e = std::make_unique<Expr>(ExprKind::Real, p);
        e->rval = tok_.rval;
        advance();
        return e;
    }
    case Tok::Str: {
        auto e = std::make_unique<Expr>(ExprKind::Str, p);
        e->text = tok_.text;
        advance();
        return e;
    }
    case Tok::Kw_true:
    case Tok::Kw_false: {
        auto e = std::make_unique<Expr>(ExprKind::Bool, p);
        e->bval = at(Tok::Kw_true);
        advance();
        return e;
    }
    case Tok::LParen: {
        // A range in parentheses is an operand like a set: (1..3) + S;
        // (a, b, ...) is a tuple, a member of a compound set.
        Nest nest(*this);
        advance();
        ExprPtr e = parse_range_expr();
        if (at(Tok::Comma)) {
            auto t = std::make_unique<Expr>(ExprKind::Tuple, p);
            t->args.push_back(std::move(e));
            while (accept(Tok::Comma)) t->args.push_back(parse_range_expr());
            e = std::move(t);
        }
        expect(Tok::RParen, "to close '('");
        return e;
    }
    case Tok::Name: {
        if (at_aggregate()) return parse_aggregate();
        auto e = std::make_unique<Expr>(ExprKind::Name, p);
        e->text = tok_.text;
        advance();
        if (accept(Tok::LParen)) {
            Nest nest(*this);
            e->kind = ExprKind::Call;
            e->args = parse_call_args();
        }
        return e;
    }
    case Tok::LBrace:
    case Tok::LBrack: {
        bool set = at(Tok::LBrace);
        auto e = std::make_unique<Expr>(set ? ExprKind::SetLit : ExprKind::ListLit, p);
        Nest nest(*this);
        advance();
        e->args = parse_expr_list(set ? Tok::RBrace : Tok::RBrack);
        if (e->args.empty())
            error(p, "an empty literal has no element type; declare an empty entity instead");
        return e;
    }
    default:
        error_expected("an expression");
    }
}

namespace {
struct AggregateName {
    const char *name;
    Agg op;
};
constexpr AggregateName kAggregates[] = {
    {"sum", Agg::Sum}, {"prod", Agg::Prod}, {"min", Agg::Min}, {"max", Agg::Max}};
}  // namespace

// An aggregate starts with its name, '(' and the first index 'NAME in'.
// The names are no keywords: elsewhere they remain ordinary names.
bool Parser::at_aggregate() {
    bool named = false;
    for (const AggregateName &a : kAggregates) named = named || tok_.text == a.name;
    if (!named || peek_token(1).kind != Tok::LParen) return false;
    return (peek_token(2).kind == Tok::Name && peek_token(3).kind == Tok::Kw_in) || at_tuple_binding(2);
}

// Whether the tokens from the k-th ahead are '(' NAME ',' : the names of a
// tuple binding (i, j) in S (a tuple of names is no value anywhere else).
bool Parser::at_tuple_binding(size_t k) {
    auto kind = [&](size_t i) { return i == 0 ? tok_.kind : peek_token(i).kind; };
    return kind(k) == Tok::LParen && kind(k + 1) == Tok::Name && kind(k + 2) == Tok::Comma;
}

// tuple_binding := '(' NAME ',' NAME {',' NAME} ')'
void Parser::parse_tuple_binding(AggIndex &ix) {
    ix.pos = tok_.pos;
    expect(Tok::LParen, "before the names of a tuple");
    do {
        Token name = expect_name("of a tuple position");
        ix.tuple.push_back(name.text);
        ix.tuple_pos.push_back(name.pos);
    } while (accept(Tok::Comma));
    expect(Tok::RParen, "after the names of a tuple");
    if (ix.tuple.size() < 2) error(ix.pos, "a tuple binding names two or more positions: (i, j) in S");
}

// aggregate := ('sum' | 'prod' | 'min' | 'max') '(' index {',' index} ')' multiplicative
// index     := NAME 'in' range_expr ['|' expr]
// The body is a multiplicative expression, so that sum(i in S) c[i] * x[i] + 1
// adds 1 to the sum. Each index counts as one level of nesting: later stages
// open one loop per index.
ExprPtr Parser::parse_aggregate() {
    Nest nest(*this);
    auto e = std::make_unique<Expr>(ExprKind::Aggregate, tok_.pos);
    e->text = tok_.text;
    for (const AggregateName &a : kAggregates)
        if (e->text == a.name) e->ival = static_cast<int32_t>(a.op);
    advance();
    expect(Tok::LParen, "after the aggregate's name");
    int saved = depth_;
    parse_indices(e->over, true, "of an index", "after the index name");
    expect(Tok::RParen, "after the indices");
    e->args.push_back(parse_multiplicative());
    depth_ = saved;
    return e;
}

// indices := index {',' index}
// index   := (NAME | tuple_binding) 'in' range_expr ['|' expr]
// Each index is one level of nesting (the first one too when `first_nests`);
// the caller restores the depth after the construct's body.
void Parser::parse_indices(std::vector<AggIndex> &over, bool first_nests, const char *name_context,
                           const char *in_context) {
    do {
        if (first_nests || !over.empty()) deeper();
        AggIndex ix;
        if (at(Tok::LParen)) {
            parse_tuple_binding(ix);
        } else {
            Token name = expect_name(name_context);
            ix.var = name.text;
            ix.pos = name.pos;
        }
        expect(Tok::Kw_in, in_context);
        ix.domain = parse_range_expr();
        if (accept(Tok::Bar)) ix.cond = parse_expr();
        over.push_back(std::move(ix));
    } while (accept(Tok::Comma));
}

// Items up to the closer, separated by ',' (the closer is consumed).
std::vector<ExprPtr> Parser::parse_expr_list(Tok closer) {
    std::vector<ExprPtr> out;
    if (accept(closer)) return out;
    do out.push_back(parse_range_expr());
    while (accept(Tok::Comma));
    expect(closer, "to close the list");
    return out;
}

}  // namespace kval::mc
