// Entries of dense input arrays: the account an array keeps of the entries
// a data block gave (dropped when it gave them all, so that reads go the
// inline way), the run-time error at the read of an entry never given, the
// run parameter data.strict, and defaults.
#include "exec/exec_heap.h"
#include "exec/exec_objects.h"
#include "tests/run_support.h"

#include <map>

namespace kval::test {
namespace {

using namespace kval::exec;

// A dense array of reals over the range 1..n, in a heap of its own.
struct RangeArray {
    explicit RangeArray(int32_t n) {
        set = heap.make<SetObj>(KVAL_BASE_INTEGER, true);
        set->set_range(1, n);
        array = heap.make<ArrayObj>(heap, 0, KVAL_BASE_REAL, false);
        array->name = "level";
        array->bind({set});
    }
    Cell *at(int32_t position) { return array->entry(&position, false); }
    void give(int32_t position, double value) {
        Cell *c = array->entry(&position, true);
        *c = cell_real(value);
        array->note_given(c);
    }
    Cell index(int32_t i) const { return cell_int(i); }

    Heap heap;
    SetObj *set;
    ArrayObj *array;
};

TEST(InputArray, ACompleteArrayDropsItsAccountAndReadsTheInlineWay) {
    RangeArray a(3);
    Cell i2 = a.index(2);
    ASSERT_NE(a.array->dense_cell(&i2), nullptr);
    a.array->begin_input();
    EXPECT_EQ(a.array->dense_cell(&i2), nullptr);  // while the block fills it
    for (int32_t p = 1; p <= 3; ++p) a.give(p, p * 1.5);
    int32_t missing = -1;
    EXPECT_TRUE(a.array->end_input(&missing));
    EXPECT_EQ(a.array->given_state, ArrayObj::Given::Complete);
    EXPECT_TRUE(a.array->given.empty());
    EXPECT_EQ(a.array->dense_cell(&i2), a.at(2));
    // A later block finds it complete and keeps no account either.
    a.array->begin_input();
    EXPECT_TRUE(a.array->end_input(&missing));
    EXPECT_NE(a.array->dense_cell(&i2), nullptr);
}

TEST(InputArray, AnIncompleteArrayNamesItsFirstMissingEntryAndChecksReads) {
    RangeArray a(130);  // three words of the account, the last one partial
    a.array->begin_input();
    for (int32_t p = 1; p <= 130; ++p)
        if (p != 70 && p != 129) a.give(p, 1.0);
    int32_t missing = -1;
    EXPECT_FALSE(a.array->end_input(&missing));
    EXPECT_EQ(missing, 70);
    Cell i1 = a.index(1);
    EXPECT_EQ(a.array->dense_cell(&i1), nullptr);  // reads are checked
    EXPECT_TRUE(a.array->is_given(a.at(1)));
    EXPECT_FALSE(a.array->is_given(a.at(70)));
    EXPECT_FALSE(a.array->is_given(a.at(129)));
    EXPECT_TRUE(a.array->is_given(a.at(130)));
    // A second block that gives the rest completes it.
    a.array->begin_input();
    a.give(70, 2.0);
    a.give(129, 2.0);
    EXPECT_TRUE(a.array->end_input(&missing));
    EXPECT_TRUE(a.array->direct);
}

TEST(InputArray, EntriesSetBeforeTheFirstBlockCountAsGiven) {
    RangeArray a(3);
    *a.at(2) = cell_real(4.0);
    a.array->begin_input();
    a.give(1, 1.0);
    int32_t missing = -1;
    EXPECT_FALSE(a.array->end_input(&missing));
    EXPECT_EQ(missing, 3);
}

TEST(InputArray, AGrowingIndexSetAddsInputEntriesDuringABlockAndGivenOnesAfterIt) {
    RangeArray a(2);
    a.array->begin_input();
    a.set->set_range(1, 3);  // a set of the same block grew
    a.give(1, 1.0);
    a.give(3, 3.0);
    int32_t missing = -1;
    EXPECT_FALSE(a.array->end_input(&missing));
    EXPECT_EQ(missing, 2);
    a.set->set_range(1, 5);  // the model's own entries now
    EXPECT_FALSE(a.array->is_given(a.at(2)));
    EXPECT_TRUE(a.array->is_given(a.at(4)));
    EXPECT_TRUE(a.array->is_given(a.at(5)));
}

TEST(InputArray, ADefaultFillsEveryEntryAndTakesNoAccount) {
    RangeArray a(2);
    a.array->has_default = true;
    a.array->fill = cell_real(7.5);
    a.array->bind({a.set});
    EXPECT_EQ(a.at(1)->r, 7.5);
    a.array->begin_input();
    EXPECT_TRUE(a.array->direct);
    a.set->set_range(1, 3);
    EXPECT_EQ(a.at(3)->r, 7.5);  // entries added later start at it too
}

using InputRuns = RunFixture;

// Gives entries 1 and 3 of the array "a" through entries 104, 24 and 105.
void give_two_of_three(Recorder &rec) {
    rec.fill = [](KVALexecctx *ctx, const KVALnifn *t, const std::string &label, int, void *ref) {
        if (label != "a") return true;
        auto *array = static_cast<KVALarray>(ref);
        EXPECT_EQ(ni<KVALni_arrbegin>(t, KVAL_NI_ARRBEGIN)(ctx, array, KVAL_BASE_REAL), 0);
        for (int position : {1, 3}) {
            KVALvalue v = real_slot(position * 10.0);
            EXPECT_EQ(ni<KVALni_arrset>(t, KVAL_NI_ARRSET)(ctx, array, &position, &v), 0);
        }
        ni<KVALni_arrend>(t, KVAL_NI_ARREND)(ctx, array, 0);
        return true;
    };
}

const char *const kReadsAll =
    "public a: array(1..3) of real;\n"
    "init from \"rec:\" a end\n"
    "writeln(a[1]);\n"
    "writeln(a[2]);\n";

TEST_F(InputRuns, ReadingAnEntryNoBlockGaveEndsTheRunAtTheRead) {
    give_two_of_three(rec());
    Outcome o = run_source(kReadsAll);
    EXPECT_EQ(o.result, KVAL_RT_ERROR);
    EXPECT_EQ(o.out, "10\n");
    EXPECT_NE(o.err.find(".vd:4:10: run-time error: a[2] has no value"), std::string::npos) << o.err;
}

TEST_F(InputRuns, StrictDataEndsTheRunAtTheBlock) {
    give_two_of_three(rec());
    Outcome o = run_source("public a: array(1..3) of real;\ninit from \"rec:\" a end\nwriteln(a[1]);\n",
                           "data.strict=true");
    EXPECT_EQ(o.result, KVAL_RT_ERROR);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(".vd:2:1: run-time error: a[2] has no value"), std::string::npos) << o.err;
    for (const char *bad : {"data.strict=maybe", "data.other=1"}) {
        rec().reset();
        Outcome b = run_source("public a: array(1..3) of real;\n", bad);
        EXPECT_EQ(b.result, KVAL_RT_ERROR) << bad;
        EXPECT_NE(b.err.find("parameter text: "), std::string::npos) << b.err;
    }
}

TEST_F(InputRuns, TheModelsOwnAssignmentsAndADefaultMakeEntriesGiven) {
    give_two_of_three(rec());
    Outcome o = run_source(
        "public a: array(1..3) of real;\n"
        "init from \"rec:\" a end\n"
        "a[2] := 5;\n"
        "writeln(a[1] + a[2] + a[3]);\n");
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "45\n");
    rec().reset();
    give_two_of_three(rec());
    Outcome d = run_source(
        "public a: array(1..3) of real default -1;\n"
        "public s: sparse array(1..3) of real default 2;\n"
        "init from \"rec:\" a end\n"
        "writeln(a[1] + a[2] + a[3], \" \", s[1]);\n");
    EXPECT_EQ(d.result, KVAL_RT_OK) << d.err;
    EXPECT_EQ(d.out, "39 2\n");
}

TEST_F(InputRuns, ATextBlockFeedsTheSameRule) {
    std::string block = dir.write("block.txt", "a: [(1) 1.5, (3) 3.5]\n");
    Outcome o = run_source("public a: array(1..3) of real;\ninit from \"" + block + "\" a end\nwriteln(a[3]);\nwriteln(a[2]);\n");
    EXPECT_EQ(o.result, KVAL_RT_ERROR);
    EXPECT_EQ(o.out, "3.5\n");
    EXPECT_NE(o.err.find("run-time error: a[2] has no value"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace kval::test
