// The source index: declarations, uses and messages of a source as the
// compiler sees it, for editors.
#include "compiler/compile.h"
#include "compiler/language_tables.h"
#include "compiler/source_index.h"
#include "kval.h"
#include "tests/support.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kval {
namespace {

using mc::DeclRole;
using mc::IndexDecl;
using mc::IndexRef;
using mc::SourceIndex;

std::string facility_source() {
    std::ifstream in(std::string(KVAL_TEST_DATA) + "/facility.vd");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

SourceIndex index_of(const std::string &source) {
    SourceIndex index;
    mc::compile_source(source, "t.vd", mc::Options{}, &index);
    return index;
}

// The declaration of `name` with `role` (the first in source order).
const IndexDecl *find_decl(const SourceIndex &x, const std::string &name, DeclRole role) {
    for (const IndexDecl &d : x.decls)
        if (d.name == name && d.role == role) return &d;
    return nullptr;
}

int decl_id(const SourceIndex &x, const IndexDecl *d) { return static_cast<int>(d - x.decls.data()); }

// The places ("line:col") of the uses of declaration `id`.
std::vector<std::string> uses_of(const SourceIndex &x, int id) {
    std::vector<std::string> out;
    for (const IndexRef &r : x.refs)
        if (r.decl == id) out.push_back(std::to_string(r.span.start.line) + ":" + std::to_string(r.span.start.col));
    return out;
}

// The use at a place, or null.
const IndexRef *ref_at(const SourceIndex &x, uint32_t line, uint32_t col) {
    for (const IndexRef &r : x.refs)
        if (r.span.start.line == line && r.span.start.col == col) return &r;
    return nullptr;
}

TEST(SourceIndex, DeclarationsCarryTheirTypePlaceVisibilityAndComment) {
    SourceIndex x = index_of(facility_source());
    ASSERT_TRUE(x.diagnostics.empty()) << x.diagnostics[0].message;

    const IndexDecl *ship = find_decl(x, "ship", DeclRole::Entity);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->type, "array(s in SITES, c in CUSTOMERS) of decision bounds(0, demand[c])");
    EXPECT_EQ(ship->index_sets, (std::vector<std::string>{"SITES", "CUSTOMERS"}));
    EXPECT_EQ(ship->element, "decision");
    EXPECT_TRUE(ship->is_public);
    EXPECT_EQ(ship->span.start.line, 15u);
    EXPECT_EQ(ship->span.start.col, 8u);
    EXPECT_EQ(ship->span.end.col, 12u);

    // The comment above (past annotations), the one at the end of the
    // line, and @doc.
    EXPECT_EQ(find_decl(x, "fixed", DeclRole::Entity)->comment, "the cost of opening a site");
    EXPECT_EQ(find_decl(x, "cost", DeclRole::Entity)->comment, "per unit shipped");
    EXPECT_EQ(find_decl(x, "open", DeclRole::Entity)->comment, "1 when the site opens");
    EXPECT_EQ(find_decl(x, "demand", DeclRole::Entity)->comment, "");

    const IndexDecl *param = find_decl(x, "MAX_SITES", DeclRole::Parameter);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->type, "integer");  // inferred by the checker
    EXPECT_EQ(find_decl(x, "serve", DeclRole::Entity)->element, "constraint");
    EXPECT_EQ(find_decl(x, "few", DeclRole::Entity)->type, "constraint");

    const IndexDecl *routine = find_decl(x, "total_cost", DeclRole::Routine);
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine->type, "func total_cost(): linear");
    EXPECT_FALSE(routine->is_public);
    EXPECT_EQ(routine->scope_end.line, 23u);
    const IndexDecl *local = find_decl(x, "shipping", DeclRole::Local);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->container, "total_cost");
    EXPECT_EQ(local->scope_end.line, 23u);
    EXPECT_EQ(local->type, "linear");
    EXPECT_EQ(local->element, "linear");
    // A loop's index lasts to the statement after the loop.
    const IndexDecl *loop = nullptr;
    for (const IndexDecl &d : x.decls)
        if (d.name == "c" && d.span.start.line == 25) loop = &d;
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->scope_end.line, 28u);
    EXPECT_EQ(find_decl(x, "MAX_SITES", DeclRole::Parameter)->scope_end.line, 0u);
}

TEST(SourceIndex, ALocalLastsToTheEndOfItsBlock) {
    SourceIndex x = index_of("public n: integer;\nif n > 0 then\n  local k = 2;\n  n := k;\nend\nn := 1;\n");
    ASSERT_TRUE(x.diagnostics.empty()) << x.diagnostics[0].message;
    const IndexDecl *k = find_decl(x, "k", DeclRole::Local);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->scope_end.line, 6u);
}

TEST(SourceIndex, UsesResolveToTheirDeclarations) {
    SourceIndex x = index_of(facility_source());
    const IndexDecl *demand = find_decl(x, "demand", DeclRole::Entity);
    // The init block, the bounds per entry, two constraints.
    EXPECT_EQ(uses_of(x, decl_id(x, demand)),
              (std::vector<std::string>{"11:47", "15:70", "26:45", "29:31"}));
    // An entity named like a builtin is the entity wherever it is used.
    const IndexDecl *open = find_decl(x, "open", DeclRole::Entity);
    EXPECT_EQ(uses_of(x, decl_id(x, open)),
              (std::vector<std::string>{"18:42", "22:37", "29:43", "34:20"}));
    // The index name of the array: its use in the bounds.
    const IndexDecl *c = find_decl(x, "c", DeclRole::Index);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->span.start.line, 15u);
    EXPECT_EQ(uses_of(x, decl_id(x, c)), (std::vector<std::string>{"15:77"}));
    // The loop's own index c is another declaration.
    std::vector<int> loop_cs;
    for (size_t i = 0; i < x.decls.size(); ++i)
        if (x.decls[i].name == "c" && x.decls[i].span.start.line == 25) loop_cs.push_back(static_cast<int>(i));
    ASSERT_EQ(loop_cs.size(), 1u);
    EXPECT_EQ(uses_of(x, loop_cs[0]), (std::vector<std::string>{"26:9", "26:39", "26:52"}));
    // A routine and the parameter of the model.
    EXPECT_EQ(uses_of(x, decl_id(x, find_decl(x, "total_cost", DeclRole::Routine))),
              (std::vector<std::string>{"32:10"}));
    EXPECT_EQ(uses_of(x, decl_id(x, find_decl(x, "MAX_SITES", DeclRole::Parameter))),
              (std::vector<std::string>{"18:53"}));
}

TEST(SourceIndex, BuiltinsAndAttributesAreNamed) {
    SourceIndex x = index_of(facility_source());
    const IndexRef *writeln = ref_at(x, 33, 1);
    ASSERT_NE(writeln, nullptr);
    EXPECT_EQ(writeln->builtin, "writeln");
    const IndexRef *sum = ref_at(x, 18, 26);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->builtin, "sum");

    struct Case {
        uint32_t line, col;
        const char *name, *of;
    };
    for (Case c : {Case{31, 9, "time_limit", "setting"}, Case{33, 26, "objval", "problem"},
                   Case{34, 25, "sol", "decision"}}) {
        const IndexRef *r = ref_at(x, c.line, c.col);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->attribute, c.name);
        EXPECT_EQ(r->attribute_of, c.of);
        EXPECT_EQ(r->span.end.col, c.col + static_cast<uint32_t>(std::strlen(c.name)));
    }
}

TEST(SourceIndex, MessagesGetTheRangeOfTheTokenTheyName) {
    struct Case {
        const char *src;
        uint32_t line, col, end_col;
        const char *message;
    };
    const Case cases[] = {
        {"public x: real;\nx := y + 1;\n", 2, 6, 7, "undeclared name 'y'"},
        {"public x: real;\nx := 1 +;\n", 2, 9, 10, "an expression expected"},
        {"public s: string;\ns := 'abc' + 2;\n", 2, 12, 13, ""},
        {"public total: real;\ntotal := \"x\";\n", 2, 10, 13, "expected real"},
        {"public x: real", 1, 15, 15, "expected, found end of file"},
    };
    for (const Case &c : cases) {
        SourceIndex x = index_of(c.src);
        ASSERT_EQ(x.diagnostics.size(), 1u) << c.src;
        const mc::IndexDiagnostic &d = x.diagnostics[0];
        EXPECT_STREQ(d.severity, "error");
        EXPECT_EQ(d.span.start.line, c.line) << c.src;
        EXPECT_EQ(d.span.start.col, c.col) << c.src;
        EXPECT_EQ(d.span.end.col, c.end_col) << c.src;
        EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
        // The message is the compiler's, as a compile gives it.
        mc::CompileResult plain = test::compile(c.src);
        EXPECT_NE(plain.message.find(d.message), std::string::npos) << plain.message;
    }
}

TEST(SourceIndex, ASemanticErrorKeepsTheDeclarationsAndTheUsesBeforeIt) {
    SourceIndex x = index_of("public a: real;\npublic b: real;\na := 1;\nb := nope;\nproc p(v: real) writeln(v); end\n");
    ASSERT_EQ(x.diagnostics.size(), 1u);
    const IndexDecl *a = find_decl(x, "a", DeclRole::Entity);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(find_decl(x, "p", DeclRole::Routine), nullptr);
    EXPECT_NE(find_decl(x, "v", DeclRole::Argument), nullptr);
    EXPECT_EQ(uses_of(x, decl_id(x, a)), (std::vector<std::string>{"3:1"}));
}

TEST(SourceIndex, UsesTheCheckDidNotReachMeanTheNameKnownThere) {
    // The error stops the check on line 2; the loop below is indexed all the same.
    SourceIndex x = index_of(
        "public S: set of string;\nwriteln(nope);\npublic n: integer;\n"
        "for i in S do\n  local k = 1;\n  n := n + k + size(i);\nend\n"
        "proc p(i: integer) writeln(i); end\n");
    ASSERT_EQ(x.diagnostics.size(), 1u);
    std::vector<const IndexDecl *> is;
    for (const IndexDecl &d : x.decls)
        if (d.name == "i") is.push_back(&d);
    ASSERT_EQ(is.size(), 2u);  // the routine's parameter, the loop's index
    EXPECT_EQ(is[0]->role, DeclRole::Argument);
    EXPECT_EQ(uses_of(x, decl_id(x, is[0])), (std::vector<std::string>{"8:28"}));
    EXPECT_EQ(uses_of(x, decl_id(x, is[1])), (std::vector<std::string>{"6:21"}));
    EXPECT_EQ(uses_of(x, decl_id(x, find_decl(x, "k", DeclRole::Local))), (std::vector<std::string>{"6:12"}));
    EXPECT_EQ(uses_of(x, decl_id(x, find_decl(x, "n", DeclRole::Entity))), (std::vector<std::string>{"6:3", "6:8"}));
}

TEST(SourceIndex, TupleBindingsDeclareEachName) {
    SourceIndex x = index_of(
        "public ARCS: set of (string, string) = {(\"a\", \"b\")};\n"
        "public cap: array(ARCS) of real;\n"
        "for (i, j) in ARCS do cap[i, j] := 1; end\n");
    ASSERT_TRUE(x.diagnostics.empty()) << x.diagnostics[0].message;
    const IndexDecl *j = find_decl(x, "j", DeclRole::Index);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->span.start.col, 9u);
    EXPECT_EQ(uses_of(x, decl_id(x, j)), (std::vector<std::string>{"3:30"}));
}

TEST(SourceIndex, TheCInterfaceGivesJsonInMemory) {
    std::string src = "public x: real;\nx := \"a\\\"b\";\n";
    const char *json = KVALindexsource(nullptr, src.data(), src.size());
    ASSERT_NE(json, nullptr);
    std::string text = json;
    EXPECT_NE(text.find("\"diagnostics\":[{\"line\":2,\"col\":6,\"end_line\":2,\"end_col\":12,\"severity\":\"error\""),
              std::string::npos) << text;
    EXPECT_NE(text.find("\"name\":\"x\",\"role\":\"entity\""), std::string::npos) << text;

    // Options as for a compile; a bad one is a message of its own.
    std::string bad = KVALindexsource("-q", src.data(), src.size());
    EXPECT_NE(bad.find("vordac: "), std::string::npos) << bad;
    std::string defined = KVALindexsource("-D N=4", "param N = 1;", 12);
    EXPECT_NE(defined.find("\"diagnostics\":[]"), std::string::npos) << defined;

    EXPECT_EQ(KVALindexsource(nullptr, nullptr, 3), nullptr);
    EXPECT_NE(std::string(KVALgetlasterror()).find("no source text"), std::string::npos);
    std::string empty = KVALindexsource(nullptr, nullptr, 0);
    EXPECT_NE(empty.find("\"declarations\":[]"), std::string::npos) << empty;
}

TEST(SourceIndex, TheLanguageTablesListEveryBuiltinSettingAndAttribute) {
    std::string tables = KVALgetlanguagetables();
    for (const mc::BuiltinRoutine &b : mc::kBuiltinRoutines) {
        EXPECT_NE(tables.find(std::string("{\"name\":\"") + b.name + "\",\"signature\""), std::string::npos) << b.name;
        EXPECT_EQ(mc::find_builtin(b.name), b.id);
    }
    for (const mc::SolverSetting &s : mc::kSolverSettings)
        EXPECT_NE(tables.find(std::string("{\"name\":\"") + s.name + "\",\"type\""), std::string::npos) << s.name;
    for (const char *a : {"\"name\":\"dual\",\"of\":\"constraint\"", "\"name\":\"sol\",\"of\":\"decision\"",
                          "\"name\":\"iis\",\"of\":\"problem\"", "\"minimise\"", "\"while\""})
        EXPECT_NE(tables.find(a), std::string::npos) << a;
    EXPECT_EQ(tables.find("\"subject\""), std::string::npos);  // reserved, no keyword to offer
}

}  // namespace
}  // namespace kval
