// Filling arrays through NativeInterface entries 104, 24 and 105: entry 24
// trusts the reference that 104 checked, and only that one; every other
// reference is still looked up and refused unless it is an array of the run.
// An array's layout is taken again at every 104, since its index sets may
// have grown since the last one.
#include "tests/run_support.h"

#include <map>

namespace kval::test {
namespace {

using ArrayFill = RunFixture;

struct Entries {
    const KVALnifn *table;
    KVALexecctx *ctx;

    int begin(void *array) const { return ni<KVALni_arrbegin>(table, KVAL_NI_ARRBEGIN)(ctx, static_cast<KVALarray>(array), KVAL_BASE_REAL); }
    int end(void *array) const { return ni<KVALni_arrend>(table, KVAL_NI_ARREND)(ctx, static_cast<KVALarray>(array), 0); }
    int store(void *array, int position, double r) const {
        KVALvalue v = real_slot(r);
        return ni<KVALni_arrset>(table, KVAL_NI_ARRSET)(ctx, static_cast<KVALarray>(array), &position, &v);
    }
    int add(void *set, const char *name) const {
        KVALvalue v = string_slot(ni<KVALni_newstring>(table, KVAL_NI_NEWSTRING)(ctx, name));
        int position = 0;
        return ni<KVALni_setadd>(table, KVAL_NI_SETADD)(ctx, static_cast<KVALset>(set), &v, &position);
    }
};

TEST_F(ArrayFill, OnlyTheCheckedReferenceIsTrustedWhileAnArrayIsFilled) {
    std::map<std::string, int> answers;
    std::map<std::string, void *> refs;
    KVALexecctx *saved_ctx = nullptr;
    rec().fill = [&](KVALexecctx *ctx, const KVALnifn *t, const std::string &label, int, void *ref) {
        refs[label] = ref;
        if (label != "a") return true;
        Entries e{t, ctx};
        saved_ctx = ctx;
        alignas(16) static unsigned char look_alike[256] = {};  // memory the runtime never made
        EXPECT_EQ(e.begin(ref), 0);
        answers["a"] = e.store(ref, 1, 1.5);
        answers["foreign"] = e.store(look_alike, 1, 9.0);
        answers["null"] = e.store(nullptr, 1, 9.0);
        answers["a set"] = e.store(refs["idx"], 1, 9.0);
        answers["outside"] = e.store(ref, 3, 9.0);
        answers["other array"] = e.store(refs["b"], 2, 4.5);  // looked up: an array of the run
        e.end(ref);
        answers["a after end"] = e.store(ref, 2, 2.5);  // looked up again
        return true;
    };
    Outcome o = run_source(
        "public idx: set of string = {\"x\"};\n"
        "public b: array(1..2) of real;\n"
        "public a: array(1..2) of real;\n"
        "init from \"rec:\" idx, b, a end\n"
        "writeln(a[1], \" \", a[2], \" \", b[2]);\n");
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(answers, (std::map<std::string, int>{{"a", 0}, {"foreign", 1}, {"null", 1}, {"a set", 1},
                                                   {"outside", 1}, {"other array", 0}, {"a after end", 0}}));
    EXPECT_EQ(o.out, "1.5 2.5 4.5\n");
    // After the run its context and references are stale: refused.
    ASSERT_NE(saved_ctx, nullptr);
    Entries stale{rec().native(), saved_ctx};
    EXPECT_EQ(stale.store(refs["a"], 1, 9.0), 1);
}

TEST_F(ArrayFill, AnArrayIsLaidOutAgainWhenItsIndexSetGrewBetweenFillings) {
    std::map<std::string, void *> refs;
    std::vector<int> answers;
    rec().fill = [&](KVALexecctx *ctx, const KVALnifn *t, const std::string &label, int, void *ref) {
        refs[label] = ref;
        if (label != "a") return true;
        Entries e{t, ctx};
        EXPECT_EQ(e.add(refs["names"], "p"), 0);
        EXPECT_EQ(e.begin(ref), 0);
        answers.push_back(e.store(ref, 1, 1.5));
        e.end(ref);
        // Between two fillings the index set may grow (no array is being
        // initialised): the second filling must see its second position.
        EXPECT_EQ(e.add(refs["names"], "q"), 0);
        EXPECT_EQ(e.begin(ref), 0);
        answers.push_back(e.store(ref, 2, 2.5));
        answers.push_back(e.store(ref, 1, 1.25));
        e.end(ref);
        return true;
    };
    Outcome o = run_source(
        "public names: set of string;\n"
        "public a: array(names) of real;\n"
        "init from \"rec:\" names, a end\n"
        "writeln(size(names), \" \", a[\"p\"], \" \", a[\"q\"]);\n");
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(answers, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(o.out, "2 1.25 2.5\n");
}

// The entity functions of the C interface answer a reference of another
// kind, or memory the runtime never made, with their failure value.
TEST_F(ArrayFill, EntityFunctionsRefuseOtherKindsAndForeignMemory) {
    KVALmodel m = load("public s: set of integer = {4};\npublic a: array(1..2) of real;\n");
    ASSERT_EQ(run(m).result, KVAL_RT_OK);
    KVALvalue v;
    ASSERT_NE(KVALfindident(m, "s", &v), 0);
    void *set = v.ref;
    alignas(16) static unsigned char look_alike[256] = {};
    int positions[1] = {1};
    for (void *bad : {set, static_cast<void *>(look_alike)}) {
        auto array = static_cast<KVALarray>(bad);
        KVALset sets[1] = {nullptr};
        EXPECT_EQ(KVALgetarrdim(array), 0);
        EXPECT_EQ(KVALgetarrsets(array, sets), KVAL_ERR_ARG);
        EXPECT_EQ(KVALgetarrsize(array), 0u);
        EXPECT_EQ(KVALgetfirstarrtruentry(array, positions), KVAL_ERR_ARG);
        EXPECT_EQ(KVALgetnextarrtruentry(array, positions), KVAL_ERR_ARG);
        EXPECT_EQ(KVALgetarrval(array, positions, &v), KVAL_ERR_ARG);
    }
    ASSERT_NE(KVALfindident(m, "a", &v), 0);
    EXPECT_EQ(KVALgetsettype(static_cast<KVALset>(v.ref)), 0);  // an array is no set
    EXPECT_EQ(KVALgetsettype(reinterpret_cast<KVALset>(look_alike)), 0);
}

}  // namespace
}  // namespace kval::test
