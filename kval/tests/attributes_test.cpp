// Attributes of whole entities through the C interface (`meet.dual` as an
// array of reals over the entity's index sets, `total.slack` as a real),
// the facts of the last solve (`problem.NAME`), the init-to blocks that
// send attributes as text, and a problem built and exported without a
// solve.
#include "tests/run_support.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace kval::test {
namespace {

// The transportation problem of two plants and three markets: at the
// optimum (153.675) seattle ships 300 to chicago, san-diego 325 to
// new-york and 275 to topeka. The demand rows' duals are the markets'
// cheapest delivered costs (0.225, 0.153, 0.126), seattle keeps 50 cases
// of its capacity, and the routes not used cost 0.036 (seattle-topeka:
// 0.162 - 0.126) and 0.009 (san-diego-chicago: 0.162 - 0.153) more than
// the markets pay.
constexpr char kTransport[] = R"(
public PLANTS: set of string = {"seattle", "san-diego"};
public MARKETS: set of string = {"new-york", "chicago", "topeka"};
public capacity: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public dist: array(PLANTS, MARKETS) of real;
capacity["seattle"] := 350; capacity["san-diego"] := 600;
demand["new-york"] := 325; demand["chicago"] := 300; demand["topeka"] := 275;
dist["seattle", "new-york"] := 2.5; dist["seattle", "chicago"] := 1.7; dist["seattle", "topeka"] := 1.8;
dist["san-diego", "new-york"] := 2.5; dist["san-diego", "chicago"] := 1.8; dist["san-diego", "topeka"] := 1.4;
public ship: array(PLANTS, MARKETS) of decision;
public supply: array(PLANTS) of constraint;
public meet: array(MARKETS) of constraint;
public total: constraint;
for p in PLANTS do supply[p] := sum(m in MARKETS) ship[p, m] <= capacity[p]; end
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end
total := sum(p in PLANTS, m in MARKETS) ship[p, m] <= 1000;
minimise sum(p in PLANTS, m in MARKETS) 90 * dist[p, m] / 1000 * ship[p, m];
)";

// The entries of an array reference, keyed by their index values joined
// with ",".
std::map<std::string, double> entries(KVALarray a) {
    std::map<std::string, double> out;
    int dims = KVALgetarrdim(a);
    std::vector<KVALset> sets(static_cast<size_t>(dims));
    KVALgetarrsets(a, sets.data());
    std::vector<int> pos(static_cast<size_t>(dims));
    for (int more = KVALgetfirstarrtruentry(a, pos.data()) == 0; more; more = KVALgetnextarrtruentry(a, pos.data()) == 0) {
        std::string key;
        for (int d = 0; d < dims; ++d) {
            KVALvalue v;
            KVALgetelsetval(sets[size_t(d)], pos[size_t(d)], &v);
            key += (d ? "," : "") + std::string(v.s);
        }
        KVALvalue v;
        EXPECT_EQ(KVALgetarrval(a, pos.data(), &v), 0);
        out[key] = v.r;
    }
    return out;
}

class AttributeLabelErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AttributeLabelErrors, GiveCodeTwoWithPosition) { expect_compile_error(GetParam(), KVAL_COMP_SEMANTIC); }

#define VARS "public x: decision; public c: constraint; public r: real; public xs: array(1..2) of decision;\n"

const ErrorCase kLabelErrors[] = {
    {VARS "init from \"f\" c.dual end", "2:15", "cannot initialise 'c.dual': attributes are sent to data, not read from it"},
    {VARS "init to \"f\" c.value end", "2:13", "unknown attribute 'value' of a constraint (dual, slack, activity)"},
    {VARS "init to \"f\" xs.dual end", "2:13", "unknown attribute 'dual' of a decision variable (sol, redcost, lb, ub)"},
    {VARS "init to \"f\" r.sol end", "2:13", "'r.sol': only decision variables and constraints have attributes to send"},
    {VARS "init to \"f\" x.sol, x.sol end", "2:20", "label 'x.sol' appears twice"},
    {VARS "init to \"f\" x.sol as \"a\", xs.lb as \"a\" end", "2:27", "label 'a' appears twice"},
    {VARS "init from \"f\" problem.bound end", "2:15", "cannot initialise 'problem.bound': the problem's facts are sent"},
    {VARS "init to \"f\" problem.speed end", "2:13", "unknown attribute 'speed' of the problem (status, objval, bound, gap"},
    {VARS "writeln(problem.solve);", "2:16", "problem.solve is a solver setting: it can be assigned, not read"},
    {VARS "problem.outcome := \"x\";", "2:8", "problem.outcome cannot be assigned"},
};

INSTANTIATE_TEST_SUITE_P(Table, AttributeLabelErrors, ::testing::ValuesIn(kLabelErrors));

using Attributes = RunFixture;

TEST_F(Attributes, ArrayAttributesAreArraysOfRealsOverTheEntitysSets) {
    KVALmodel m = load(kTransport);
    ASSERT_EQ(run(m).result, KVAL_RT_OK);
    KVALvalue v;
    ASSERT_EQ(KVALfindident(m, "meet.dual", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_REAL);
    std::map<std::string, double> duals = entries(static_cast<KVALarray>(v.ref));
    ASSERT_EQ(duals.size(), 3u);
    EXPECT_NEAR(duals["new-york"], 0.225, 1e-9);
    EXPECT_NEAR(duals["chicago"], 0.153, 1e-9);
    EXPECT_NEAR(duals["topeka"], 0.126, 1e-9);
    EXPECT_EQ(KVALgetarrsize(static_cast<KVALarray>(v.ref)), 3u);

    ASSERT_EQ(KVALfindident(m, "ship.redcost", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_REAL);
    std::map<std::string, double> rc = entries(static_cast<KVALarray>(v.ref));
    EXPECT_NEAR(rc["seattle,topeka"], 0.036, 1e-9);
    EXPECT_NEAR(rc["san-diego,chicago"], 0.009, 1e-9);
    EXPECT_EQ(rc["seattle,chicago"], 0.0);

    ASSERT_EQ(KVALfindident(m, "supply.slack", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_REAL);
    std::map<std::string, double> slack = entries(static_cast<KVALarray>(v.ref));
    EXPECT_NEAR(slack["seattle"], 50, 1e-9);
    EXPECT_NEAR(slack["san-diego"], 0, 1e-9);

    ASSERT_EQ(KVALfindident(m, "ship.sol", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_REAL);
    EXPECT_NEAR(entries(static_cast<KVALarray>(v.ref))["san-diego,new-york"], 325, 1e-9);
    ASSERT_EQ(KVALfindident(m, "ship.ub", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_REAL);
    EXPECT_TRUE(std::isinf(entries(static_cast<KVALarray>(v.ref))["seattle,topeka"]));

    // A scalar constraint's attribute is a real in the value slot.
    ASSERT_EQ(KVALfindident(m, "total.slack", &v), KVAL_BASE_REAL);
    EXPECT_NEAR(v.r, 100, 1e-9);
    ASSERT_EQ(KVALfindident(m, "total.activity", &v), KVAL_BASE_REAL);
    EXPECT_NEAR(v.r, 900, 1e-9);

    // The index sets' names are the entity's.
    const char *names[2] = {nullptr, nullptr};
    ASSERT_EQ(KVALgetarrsetnames(m, "ship.redcost", names, 2), 2);
    EXPECT_STREQ(names[0], "PLANTS");
    EXPECT_STREQ(names[1], "MARKETS");

    // Names that are no attribute of an entity of variables or constraints.
    for (const char *name : {"meet.sol", "capacity.dual", "meet.", "nothing.dual", "problem.nothing", "meet.dual.dual"})
        EXPECT_EQ(KVALfindident(m, name, &v), 0) << name;
}

TEST_F(Attributes, ProblemFactsOfTheLastSolve) {
    KVALmodel m = load(kTransport);
    KVALvalue v;
    // Before any run there is no problem.
    ASSERT_EQ(KVALfindident(m, "problem.outcome", &v), KVAL_BASE_STRING);
    EXPECT_STREQ(v.s, "no problem");
    ASSERT_EQ(run(m).result, KVAL_RT_OK);
    ASSERT_EQ(KVALfindident(m, "problem.outcome", &v), KVAL_BASE_STRING);
    EXPECT_STREQ(v.s, "optimal");
    ASSERT_EQ(KVALfindident(m, "problem.bound", &v), KVAL_BASE_REAL);
    EXPECT_NEAR(v.r, 153.675, 1e-9);
    ASSERT_EQ(KVALfindident(m, "problem.gap", &v), KVAL_BASE_REAL);
    EXPECT_EQ(v.r, 0.0);
    ASSERT_EQ(KVALfindident(m, "problem.nodes", &v), KVAL_BASE_INTEGER);
    EXPECT_EQ(v.i, 0);
    ASSERT_EQ(KVALfindident(m, "problem.iterations", &v), KVAL_BASE_INTEGER);
    EXPECT_GT(v.i, 0);
    ASSERT_EQ(KVALfindident(m, "problem.solve_time", &v), KVAL_BASE_REAL);
    EXPECT_GE(v.r, 0.0);
    EXPECT_LT(v.r, 5.0);
    ASSERT_EQ(KVALfindident(m, "problem.status", &v), KVAL_BASE_INTEGER);
    EXPECT_EQ(v.i, KVALgetprobstat(m));
    ASSERT_EQ(KVALfindident(m, "problem.objval", &v), KVAL_BASE_REAL);
    EXPECT_NEAR(v.r, 153.675, 1e-9);
}

TEST_F(Attributes, ModelReadsTheFactsOfEachOutcome) {
    struct Case {
        const char *model, *params, *outcome;
    };
    const Case cases[] = {
        {"public x: decision; public c: constraint = x >= 2; minimise x;", nullptr, "optimal"},
        {"public x: decision; public c: constraint = x <= -1; minimise x;", nullptr, "infeasible"},
        {"public x: decision; public c: constraint = x >= 1; maximise x;", nullptr, "unbounded"},
        {"public x: decision; public c: constraint = (exp(1000) - exp(1000)) * x <= 1; maximise x;", nullptr,
         "invalid data"},
        {"public x: decision; public c: constraint = x >= 2; minimise x;", "solver.solve=false", "no problem"},
        {"public y: integer = 1;", nullptr, "no problem"},
    };
    for (const Case &c : cases) {
        rec().reset();
        Outcome o = run_source(std::string(c.model) + "\nwriteln(problem.outcome);", c.params);
        ASSERT_EQ(o.result, KVAL_RT_OK) << c.model << o.err;
        EXPECT_EQ(o.out, std::string(c.outcome) + "\n") << c.model;
    }
}

TEST_F(Attributes, InitToBlocksSendAttributesAsText) {
    std::string file = dir.file("out.dat");
    Outcome o = run_source(std::string(kTransport) + "init to \"" + file +
                           "\" meet.dual, supply.slack as \"spare\", total.slack, meet end");
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The duals as the solver gives them (0.126 as 0.12599999999999997).
    std::string meet_dual = "meet.dual: [(\"new-york\") 0.225, (\"chicago\") 0.153, (\"topeka\") 0.12";
    EXPECT_EQ(text.str().substr(0, meet_dual.size()), meet_dual);
    std::string rest = text.str().substr(text.str().find('\n') + 1);
    EXPECT_EQ(rest,
              "spare: [(\"seattle\") 50, (\"san-diego\") 0]\n"
              "total.slack: 100\n"
              "meet: [(\"new-york\") 325, (\"chicago\") 300, (\"topeka\") 275]\n");
}

TEST_F(Attributes, DriversReceiveAttributesAsRealsUnderTheirLabels) {
    std::map<std::string, std::map<std::string, double>> arrays;
    std::map<std::string, double> scalars;
    rec().take = [&](KVALexecctx *, const std::string &label, int type, void *ref) {
        if (type == (KVAL_STRUCT_ARRAY | KVAL_BASE_REAL)) arrays[label] = entries(static_cast<KVALarray>(ref));
        else if (type == KVAL_BASE_REAL) scalars[label] = *static_cast<const double *>(ref);
    };
    Outcome o = run_source(std::string(kTransport) +
                           "init to \"rec:\" meet.dual, ship.redcost as \"rc\", total.slack, problem.bound, meet end");
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    std::vector<DriverCall> calls = rec().calls_of("initto");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].labels, (std::vector<std::string>{"meet.dual", "rc", "total.slack", "problem.bound", "meet"}));
    EXPECT_EQ(calls[0].types, (std::vector<int>{KVAL_STRUCT_ARRAY | KVAL_BASE_REAL, KVAL_STRUCT_ARRAY | KVAL_BASE_REAL,
                                                KVAL_BASE_REAL, KVAL_BASE_REAL,
                                                KVAL_STRUCT_ARRAY | KVAL_BASE_CONSTRAINT}));
    EXPECT_NEAR(arrays["meet.dual"]["chicago"], 0.153, 1e-9);
    EXPECT_NEAR(arrays["rc"]["san-diego,chicago"], 0.009, 1e-9);
    EXPECT_NEAR(scalars["total.slack"], 100, 1e-9);
    EXPECT_NEAR(scalars["problem.bound"], 153.675, 1e-9);
}

TEST_F(Attributes, SparseArraysGiveTheirEntriesOnly) {
    KVALmodel m = load(R"(
public arcs: set of string = {"a-b", "b-c", "a-c"};
public flow: sparse array(arcs) of decision bounds(0, 4);
public cut: constraint = flow["a-b"] + flow["a-c"] >= 6;
minimise flow["a-b"] + 2 * flow["a-c"];
)");
    ASSERT_EQ(run(m).result, KVAL_RT_OK);
    KVALvalue v;
    ASSERT_EQ(KVALfindident(m, "flow.sol", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_REAL);
    std::map<std::string, double> sol = entries(static_cast<KVALarray>(v.ref));
    EXPECT_EQ(sol, (std::map<std::string, double>{{"a-b", 4.0}, {"a-c", 2.0}}));
}

TEST_F(Attributes, ProblemBuiltWithoutSolvingIsExported) {
    KVALmodel m = load("public x: decision integer bounds(0, 10); public y: decision;\n"
                       "public c: constraint = x + 2 * y <= 7;\n"
                       "problem.solve := false;\n"
                       "maximise 3 * x + y;\n"
                       "writeln(problem.status, \" \", problem.outcome, \" \", problem.iterations);");
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "0 no problem 0\n");
    std::string file = dir.file("p.lp");
    ASSERT_EQ(KVALexportprob(m, nullptr, file.c_str(), nullptr), 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("max"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("+3 x"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace kval::test
