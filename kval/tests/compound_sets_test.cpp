// Compound sets (sets of tuples of basic values): literals, loops and
// aggregates binding a name per position, slices, existence tests, arrays
// over them, text data blocks, the compile errors, and the known optima
// of a network flow and a multi-commodity flow stated over them.
#include "tests/run_support.h"

namespace kval::test {
namespace {

struct OutputCase {
    std::string src;
    const char *out;
};


constexpr char kArcs[] =
    "public ARCS: set of (string, string) = {(\"a\", \"b\"), (\"b\", \"c\"), (\"a\", \"c\"), (\"c\", \"a\")};\n";

class CompoundSets : public RunFixture {
protected:
    // Runs each case after the declaration of ARCS.
    void expect_outputs(std::initializer_list<OutputCase> cases) {
        for (const OutputCase &c : cases) {
            rec().reset();
            Outcome o = run_source(std::string(kArcs) + c.src);
            EXPECT_EQ(o.result, KVAL_RT_OK) << c.src << "\n" << o.err;
            EXPECT_EQ(o.out, c.out) << c.src;
        }
    }
    std::string text_of(const std::string &path) {
        std::vector<uint8_t> bytes = read_bytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(CompoundSets, LiteralsMembersAndLoops) {
    expect_outputs({
        {"writeln(card(ARCS), size(ARCS));", "44\n"},
        {"writeln((\"a\", \"b\") in ARCS, (\"b\", \"a\") in ARCS, not (\"x\", \"a\") in ARCS);", "truefalsetrue\n"},
        // a repeated member counts once; members keep their order
        {"public D: set of (integer, string) = {(1, \"x\"), (2, \"y\"), (1, \"x\")};\n"
         "for (k, s) in D do write(k, s, \" \"); end writeln(card(D));",
         "1x 2y 2\n"},
        // mixed basic types, an integer converted where a real is the position's type
        {"public T: set of (integer, real, boolean) = {(1, 2.5, true), (2, 1, false)};\n"
         "for (i, r, b) in T do write(i, \":\", r, \":\", b, \" \"); end writeln((2, 1.0, false) in T);",
         "1:2.5:true 2:1:false true\n"},
        {"for (i, j) in ARCS | i < j do write(i, j, \" \"); end writeln;", "ab bc ac \n"},
        {"for (i, j) in ARCS | i = \"a\", k in 1..2 | k > 1 do write(i, j, k, \" \"); end writeln;", "ab2 ac2 \n"},
        {"writeln(sum((i, j) in ARCS) 1, \" \", sum((i, j) in ARCS | j = \"c\") size(i), \" \", "
         "max((i, j) in ARCS) size(i + j + j));",
         "4 2 3\n"},
        // include adds members (and values new to a position); a copy is a copy
        {"include(ARCS, (\"c\", \"d\")); include(ARCS, (\"a\", \"b\"));\n"
         "public C: set of (string, string); C := ARCS; include(C, (\"x\", \"y\"));\n"
         "writeln(card(ARCS), card(C), (\"c\", \"d\") in C, (\"x\", \"y\") in ARCS);",
         "56truefalse\n"},
        // passed to a routine by reference
        {"proc add(s: set of (string, string), a: string) include(s, (a, a)); end\n"
         "add(ARCS, \"z\"); writeln(card(ARCS), (\"z\", \"z\") in ARCS);",
         "5true\n"},
        {"public E: set of (string, string);\nfor (i, j) in E do writeln(\"never\"); end writeln(card(E), sum((i, j) in E) 1);",
         "00\n"},
    });
}

TEST_F(CompoundSets, SlicesFixSomePositions) {
    expect_outputs({
        {"for j in ARCS(\"a\", *) do write(j, \" \"); end writeln;", "b c \n"},
        {"for i in ARCS(*, \"c\") do write(i, \" \"); end writeln;", "b a \n"},
        {"for j in ARCS(\"d\", *) do write(j); end writeln(\"-\");", "-\n"},
        // members added after the first slice are found by the next one
        {"for j in ARCS(\"a\", *) do write(j); end include(ARCS, (\"a\", \"e\")); include(ARCS, (\"b\", \"a\"));\n"
         "for j in ARCS(\"a\", *) do write(j); end writeln;",
         "bcbce\n"},
        {"writeln(sum(n in {\"a\", \"b\", \"c\"}) (sum(j in ARCS(n, *)) 1 * 10 + sum(i in ARCS(*, n)) 1));",
         "44\n"},
        // members added one at a time between slices, the index grouped anew now and then
        {"public P: set of (integer, integer);\n"
         "for k in 1..50 do include(P, (k mod 3, k)); write(sum(j in P(k mod 3, *)) 1, \" \"); end writeln;\n"
         "for j in P(1, *) do write(j, \",\"); end writeln;",
         "1 1 1 2 2 2 3 3 3 4 4 4 5 5 5 6 6 6 7 7 7 8 8 8 9 9 9 10 10 10 11 11 11 12 12 12 13 13 13 14 14 14 15 15 15 16 16 16 17 17 \n1,4,7,10,13,16,19,22,25,28,31,34,37,40,43,46,49,\n"},
        // two free positions and a fixed middle one
        {"public R: set of (string, integer, string) = {(\"p\", 1, \"x\"), (\"q\", 2, \"y\"), (\"r\", 1, \"z\")};\n"
         "for (a, c) in R(*, 1, *) do write(a, c, \" \"); end for k in R(\"q\", *, \"y\") do write(k); end writeln;",
         "px rz 2\n"},
    });
}

TEST_F(CompoundSets, ArraysOverThemAndExistenceTests) {
    expect_outputs({
        // a dense array has an entry for every member; its index values are the tuple's
        {"public cost: array(ARCS) of real;\nfor (i, j) in ARCS do cost[i, j] := size(i) + 0.5; end\n"
         "writeln(size(cost), \" \", cost[\"a\", \"c\"], \" \", sum((i, j) in ARCS) cost[i, j]);",
         "4 1.5 6\n"},
        // entries of members added later exist too
        {"public cost: array(ARCS) of integer;\ninclude(ARCS, (\"d\", \"e\"));\n"
         "writeln(size(cost), cost[\"d\", \"e\"], exists(cost[\"d\", \"e\"]), exists(cost[\"e\", \"d\"]));",
         "50truefalse\n"},
        // a sparse array has the entries assigned; a loop over it runs over them
        {"public cap: sparse array(ARCS) of real;\ncap[\"b\", \"c\"] := 2; cap[\"a\", \"b\"] := 1;\n"
         "for (i, j) in cap do write(i, j, \"=\", cap[i, j], \" \"); end\n"
         "writeln(exists(cap[\"a\", \"b\"]), exists(cap[\"a\", \"c\"]), \" \", cap[\"a\", \"c\"]);",
         "bc=2 ab=1 truefalse 0\n"},
        // an entry outside the members is an error, not a new member
        {"public s: sparse array(1..3) of integer; s[2] := 7;\nfor i in s do write(i, \":\", s[i]); end\n"
         "writeln(\" \", exists(s[2]), exists(s[3]), exists(s[9]));",
         "2:7 truefalsefalse\n"},
        // a compound index set with a basic one
        {"public K: set of integer = {1, 2};\npublic f: array(K, ARCS) of real;\n"
         "for k in K, j in ARCS(\"a\", *) do f[k, \"a\", j] := k; end\n"
         "writeln(size(f), \" \", sum(k in K, (i, j) in ARCS) f[k, i, j]);\n"
         "for (k, i, j) in f | f[k, i, j] > 1 do write(k, i, j, \" \"); end writeln;",
         "8 6\n2ab 2ac \n"},
        // decision variables and constraints over a compound set
        {"public x: array(ARCS) of decision bounds(0, 10);\npublic c: array(ARCS) of constraint;\n"
         "for (i, j) in ARCS | i <> \"a\" do c[i, j] := x[i, j] <= size(i + j); end\n"
         "maximise sum((i, j) in ARCS) x[i, j];\nwriteln(problem.objval, \" \", x[\"b\", \"c\"].sol, \" \", c[\"c\", \"a\"].activity);",
         "24 2 2\n"},
    });
}

// Inside a loop over a compound set or a slice of it, an entry indexed by
// the loop's names is found by the member the loop is at: the same entry
// as by its values, whatever order the entries were made in, and by
// values again once the set was emptied and filled anew.
TEST_F(CompoundSets, EntriesByTheLoopsMemberAreTheEntriesOfItsValues) {
    constexpr char kOutOfOrder[] =
        "public v: array(ARCS) of integer;\n"
        "v[\"c\", \"a\"] := 4; v[\"a\", \"c\"] := 3; v[\"b\", \"c\"] := 2; v[\"a\", \"b\"] := 1;\n";
    expect_outputs({
        {std::string(kOutOfOrder) + "for (i, j) in ARCS do write(v[i, j]); end writeln(sum((i, j) in ARCS) v[i, j]);",
         "123410\n"},
        {std::string(kOutOfOrder) + "for n in {\"a\", \"c\"} do for j in ARCS(n, *) do write(v[n, j]); end end\n"
         "for n in {\"c\", \"a\"} do write(sum(i in ARCS(*, n)) v[i, n], \" \"); end writeln;",
         "1345 4 \n"},
        // the fixed name is a parameter; a loop over another set of the same type
        {std::string(kOutOfOrder) + "param P = \"a\";\npublic S: set of (string, string) = {(\"c\", \"a\"), (\"a\", \"b\")};\n"
         "for j in ARCS(P, *) do write(v[P, j]); end for (i, j) in S do write(v[i, j]); end writeln;",
         "1341\n"},
        // members appended while the loop runs keep the others' places
        {std::string(kOutOfOrder) + "for (i, j) in ARCS do include(ARCS, (j, i)); write(v[i, j]); end writeln(card(ARCS));",
         "12346\n"},
        // the set emptied and filled in another order while the loop runs
        {std::string(kOutOfOrder) + "for (i, j) in ARCS do\n"
         "  if i = \"a\" and j = \"b\" then ARCS := {(\"c\", \"a\"), (\"a\", \"c\"), (\"b\", \"c\"), (\"a\", \"b\")}; end\n"
         "  write(v[i, j]);\nend for (i, j) in ARCS do write(v[i, j]); end writeln;",
         "12344321\n"},
        // an entry of a tuple the set no longer holds is still found by its values
        {std::string(kOutOfOrder) + "ARCS := {(\"c\", \"a\"), (\"a\", \"b\")};\nwrite(v[\"b\", \"c\"], v[\"c\", \"a\"]);\n"
         "include(ARCS, (\"b\", \"a\")); v[\"b\", \"a\"] := 9;\nfor (i, j) in ARCS do write(v[i, j]); end writeln;",
         "24419\n"},
        // a sparse array: entries never assigned read as the default
        {"public sp: sparse array(ARCS) of real;\nsp[\"b\", \"c\"] := 2.5;\n"
         "for (i, j) in ARCS do write(sp[i, j], \" \"); end writeln(exists(sp[\"a\", \"b\"]));",
         "0 2.5 0 0 false\n"},
        // two arrays' variables made in turns: neither has consecutive columns
        {"public x: array(ARCS) of decision bounds(0, 10); public y: array(ARCS) of decision bounds(0, 10);\n"
         "public c: array(ARCS) of constraint;\nfor (i, j) in ARCS do c[i, j] := x[i, j] + y[i, j] <= size(i); end\n"
         "maximise sum((i, j) in ARCS) (x[i, j] + 2 * y[i, j]);\n"
         "writeln(problem.objval, \" \", sum((i, j) in ARCS) x[i, j].sol, \" \", y[\"b\", \"c\"].sol);",
         "8 0 1\n"},
        // variables made in the order of slices, not of the members
        {"public x: array(ARCS) of decision bounds(0, 10);\npublic N: set of string = {\"c\", \"b\", \"a\"};\n"
         "public c: array(N) of constraint;\n"
         "for n in N do c[n] := sum(j in ARCS(n, *)) x[n, j] <= sum(k in ARCS(n, *)) 1; end\n"
         "maximise sum((i, j) in ARCS) (sum(k in ARCS(i, *)) 1 + 1) * x[i, j];\n"
         "writeln(problem.objval, \" \", x[\"a\", \"b\"].sol + x[\"a\", \"c\"].sol, \" \", x[\"c\", \"a\"].sol);",
         "10 2 1\n"},
    });
}

TEST_F(CompoundSets, OutsideTheMembersIsARunTimeError) {
    rec().reset();
    Outcome o = run_source(std::string(kArcs) + "public cost: array(ARCS) of real;\ncost[\"b\", \"a\"] := 1;");
    EXPECT_EQ(o.result, KVAL_RT_ERROR);
    EXPECT_NE(o.err.find("index ['b', 'a'] is not in the index sets of the array"), std::string::npos) << o.err;
}

TEST_F(CompoundSets, TextDataBlocksRoundTrip) {
    std::string file = dir.file("block.txt");
    std::string src = std::string(kArcs) +
                      "public T: set of (integer, string) = {(1, \"x\"), (2, \"y\\\"z\")};\n"
                      "public cost: array(ARCS) of real; cost[\"a\", \"c\"] := 2.5;\n"
                      "init to \"" + file + "\" ARCS as \"A2\", T as \"T2\", cost as \"c2\" end\n"
                      "public A2: set of (string, string); public T2: set of (integer, string);\n"
                      "public c2: array(A2) of real;\n"
                      "init from \"" + file + "\" A2, T2, c2 end\n"
                      "for (i, j) in A2 do write(i, j, \" \"); end for (k, s) in T2 do write(k, s, \" \"); end\n"
                      "writeln(size(c2), \" \", c2[\"a\", \"c\"]);";
    Outcome o = run_source(src);
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "ab bc ac ca 1x 2y\"z 4 2.5\n");
    std::string text = text_of(file);
    EXPECT_NE(text.find("A2: {(\"a\", \"b\"), (\"b\", \"c\"), (\"a\", \"c\"), (\"c\", \"a\")}\n"), std::string::npos) << text;
    EXPECT_NE(text.find("T2: {(1, \"x\"), (2, \"y\\\"z\")}\n"), std::string::npos) << text;

    const std::pair<const char *, const char *> bad[] = {
        {"A2: {(\"a\")}\n", "a member (a, b, ...) of 2 values expected"},
        {"A2: {\"a\"}\n", "a member (a, b, ...) of 2 values expected"},
        {"A2: {(\"a\", 1)}\n", "a string \"...\" expected"},
        {"S: {(1, 2)}\n", "a value expected, not a tuple (the set is not compound)"},
    };
    for (const auto &[block, message] : bad) {
        dir.write("block.txt", block);
        rec().reset();
        Outcome f = run_source("public A2: set of (string, string); public S: set of integer;\n"
                               "init from \"" + file + "\" A2, S end");
        EXPECT_EQ(f.result, KVAL_RT_IOERR) << block;
        EXPECT_NE(f.err.find(message), std::string::npos) << block << f.err;
    }
}

// Min-cost flow from s to t: 2 units s-b-t (3 each), 2 units s-a-b-t (3
// each), 1 unit s-a-t (4): 16.
TEST_F(CompoundSets, NetworkFlowKnownOptimum) {
    Outcome o = run_source(
        "public NODES: set of string = {\"s\", \"a\", \"b\", \"t\"};\n"
        "public ARCS: set of (string, string) = {(\"s\", \"a\"), (\"s\", \"b\"), (\"a\", \"b\"), (\"a\", \"t\"), (\"b\", \"t\")};\n"
        "public cost: array(ARCS) of real; public cap: array(ARCS) of real;\n"
        "cost[\"s\", \"a\"] := 1; cost[\"s\", \"b\"] := 2; cost[\"a\", \"b\"] := 1; cost[\"a\", \"t\"] := 3; cost[\"b\", \"t\"] := 1;\n"
        "cap[\"s\", \"a\"] := 4; cap[\"s\", \"b\"] := 2; cap[\"a\", \"b\"] := 2; cap[\"a\", \"t\"] := 3; cap[\"b\", \"t\"] := 5;\n"
        "public supply: array(NODES) of real; supply[\"s\"] := 5; supply[\"t\"] := -5;\n"
        "public flow: array(ARCS) of decision;\n"
        "public balance: array(NODES) of constraint;\n"
        "for (i, j) in ARCS do flow[i, j].ub := cap[i, j]; end\n"
        "for n in NODES do\n"
        "  balance[n] := sum(j in ARCS(n, *)) flow[n, j] - sum(i in ARCS(*, n)) flow[i, n] = supply[n];\n"
        "end\n"
        "minimise sum((i, j) in ARCS) cost[i, j] * flow[i, j];\n"
        "writeln(problem.objval);\n"
        "for (i, j) in ARCS | flow[i, j].sol > 0 do write(i, j, \"=\", flow[i, j].sol, \" \"); end writeln;");
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "16\nsa=3 sb=2 ab=2 at=1 bt=4 \n");
}

// Two commodities share the capacity of b-d: commodity 2 (b to d, 6) has
// no other way, commodity 1 (a to d, 15) takes what is left of a-b-d (4 at
// 2), a-c-d (10 at 4) and a-d (1 at 5): 6 + 8 + 40 + 5 = 59.
TEST_F(CompoundSets, MultiCommodityFlowKnownOptimum) {
    Outcome o = run_source(
        "public NODES: set of string = {\"a\", \"b\", \"c\", \"d\"};\n"
        "public K: set of integer = {1, 2};\n"
        "public ARCS: set of (string, string) = {(\"a\", \"b\"), (\"b\", \"d\"), (\"a\", \"c\"), (\"c\", \"d\"), (\"a\", \"d\")};\n"
        "public cost: array(ARCS) of real; public cap: array(ARCS) of real;\n"
        "cost[\"a\", \"b\"] := 1; cost[\"b\", \"d\"] := 1; cost[\"a\", \"c\"] := 2; cost[\"c\", \"d\"] := 2; cost[\"a\", \"d\"] := 5;\n"
        "for (i, j) in ARCS do cap[i, j] := 10; end cap[\"a\", \"d\"] := 100;\n"
        "public DEMAND: set of (integer, string) = {(1, \"a\"), (1, \"d\"), (2, \"b\"), (2, \"d\")};\n"
        "public net: array(DEMAND) of real;\n"
        "net[1, \"a\"] := 15; net[1, \"d\"] := -15; net[2, \"b\"] := 6; net[2, \"d\"] := -6;\n"
        "public flow: array(K, ARCS) of decision;\n"
        "public shared: array(ARCS) of constraint;\n"
        "public balance: array(K, NODES) of constraint;\n"
        "for (i, j) in ARCS do shared[i, j] := sum(k in K) flow[k, i, j] <= cap[i, j]; end\n"
        "for k in K, n in NODES do\n"
        "  local want = 0.0;\n"
        "  if (k, n) in DEMAND then want := net[k, n]; end\n"
        "  balance[k, n] := sum(j in ARCS(n, *)) flow[k, n, j] - sum(i in ARCS(*, n)) flow[k, i, n] = want;\n"
        "end\n"
        "minimise sum(k in K, (i, j) in ARCS) cost[i, j] * flow[k, i, j];\n"
        "writeln(problem.objval, \" \", flow[2, \"b\", \"d\"].sol, \" \", flow[1, \"b\", \"d\"].sol, \" \", flow[1, \"a\", \"d\"].sol);");
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "59 6 4 1\n");
}

class CompoundSyntax : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(CompoundSyntax, IsRefused) { expect_compile_error(GetParam(), KVAL_COMP_SYNTAX); }
INSTANTIATE_TEST_SUITE_P(
    Table, CompoundSyntax,
    ::testing::Values(
        ErrorCase{"public S: set of (string, text);", "1:27", "a basic type (integer, real, string, boolean) for a tuple position"},
        ErrorCase{"public S: set of (string, integer;", "1:34", "')' after the tuple's types expected"},
        ErrorCase{"for (i, 2) in S do end", "1:9", "a name of a tuple position expected"},
        ErrorCase{"for (i, j in S do end", "1:11", "')' after the names of a tuple expected, found 'in'"},
        ErrorCase{"for (i) in S do end", "1:5", "a tuple binding names two or more positions: (i, j) in S"}));

class CompoundSemantics : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(CompoundSemantics, IsRefused) { expect_compile_error(GetParam(), KVAL_COMP_SEMANTIC); }
INSTANTIATE_TEST_SUITE_P(
    Table, CompoundSemantics,
    ::testing::Values(
        ErrorCase{"public S: set of (string);", "1:11", "a compound set has 2 to 8 positions"},
        ErrorCase{"public S: set of (string, string);\nfor x in S do end", "2:5",
                  "a loop over set of (string, string) binds a name per position (string, string): (a, b) in ..."},
        ErrorCase{"public S: set of (string, string);\nwriteln(sum((a, b, c) in S) 1);", "2:13",
                  "an aggregate binds 3 names, but its domain gives 2 values (string, string)"},
        ErrorCase{"public S: set of (string, string);\nwriteln((\"a\", 1) in S);", "2:15",
                  "tuple value is integer, expected string"},
        ErrorCase{"public S: set of (string, string);\nwriteln((\"a\", \"b\", \"c\") in S);", "2:9",
                  "a tuple of 3 values, expected 2 (string, string)"},
        ErrorCase{"public S: set of (string, string);\nwriteln(\"a\" in S);", "2:13",
                  "a member of a set of (string, string) is a tuple: (a, b) in S"},
        ErrorCase{"public S: set of string;\nwriteln((\"a\", \"b\") in S);", "2:23",
                  "a tuple is a member of a compound set, not of set of string"},
        ErrorCase{"public S: set of (string, string);\ninclude(S, \"a\");", "2:12",
                  "a member of a set of (string, string) is a tuple: include(S, (a, b))"},
        ErrorCase{"public S = {(\"a\", 1), (\"b\", \"c\")};", "1:29", "tuple value is string, expected integer"},
        ErrorCase{"public S = {(\"a\", 1), \"b\"};", "1:23", "every member of a compound set is a tuple (string, integer)"},
        ErrorCase{"public x = (1, 2);", "1:12", "a tuple (a, b) is a member of a compound set"},
        ErrorCase{"public S: set of (string, string);\nfor j in S(\"a\", \"b\") do end", "2:10",
                  "a slice leaves at least one position free ('*'); (a, b) in S tests a member"},
        ErrorCase{"public S: set of (string, string);\nfor j in S(*, *) do end", "2:10",
                  "a slice fixes at least one position; loop over the set itself"},
        ErrorCase{"public S: set of (string, string);\nfor j in S(\"a\") do end", "2:10",
                  "a slice of S names its 2 positions, a value or '*' each"},
        ErrorCase{"public S: set of (string, string);\nwriteln(card(S(\"a\", *)));", "2:14",
                  "a slice S(i, *) is the domain of a loop or an aggregate"},
        ErrorCase{"func f(a: integer, b: integer): integer return a; end\nwriteln(f(*, 1));", "2:11",
                  "'*' stands for a free position of a slice"},
        ErrorCase{"public S: set of (string, string);\npublic a: array(S) of real;\nwriteln(a[\"x\"]);", "3:10",
                  "array needs 2 indices, found 1"},
        ErrorCase{"public S: set of (string, string);\npublic a: array(S) of real;\nwriteln(a[\"x\", 1]);", "3:16",
                  "index is integer, expected string"},
        ErrorCase{"public S: set of (string, string);\npublic T: set of (string, string);\nT := S + T;", "3:8",
                  "operator '+' does not combine compound sets (build the set in a loop)"},
        ErrorCase{"public s: set of integer;\nwriteln(exists(s));", "2:16",
                  "'exists' takes an array entry, exists(a[i, j]); (a, b) in S tests a member"},
        ErrorCase{"public S: set of (string, string);\nwriteln(S);", "2:9", "cannot write a value of type set of (string, string)"}));

}  // namespace
}  // namespace kval::test
