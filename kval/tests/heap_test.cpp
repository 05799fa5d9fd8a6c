// The heap of a model's data: what the collector keeps and frees, and that
// a long run does not keep the garbage it makes.
#include "capi/store.h"
#include "exec/exec_heap.h"
#include "tests/run_support.h"

namespace kval::test {
namespace {

using namespace kval::exec;

TEST(Heap, CollectKeepsWhatTheRootsReach) {
    Heap h;
    const char *kept = h.string("kept");
    h.string("lost");
    auto *set = h.make<SetObj>(KVAL_BASE_STRING, false);
    set->add(h, cell_ptr("member"));  // the set keeps a string of its own
    auto *list = h.make<ListObj>(kNoIndex, KVAL_STRUCT_LIST);  // a list of lists
    auto *inner = h.make<ListObj>(kNoIndex, KVAL_BASE_STRING);
    inner->items.push_back(cell_ptr(h.string("deep")));
    list->items.push_back(cell_ptr(inner));
    TextObj *text = h.text("pinned");
    h.pin(text);
    EXPECT_EQ(h.live_objects(), 8u);

    h.collect([&](Heap &m) {
        m.mark(kept);
        m.mark(set);
        m.mark(list);
        Cell noise = cell_int(12345);  // cells that are no references are ignored
        m.mark(noise.p);
    });
    EXPECT_EQ(h.live_objects(), 7u);  // "lost" is gone
    EXPECT_EQ(h.find(kept)->kind, Kind::String);
    EXPECT_NE(h.find(inner->items[0].p), nullptr);
    EXPECT_EQ(h.find(text->address()), text);

    EXPECT_TRUE(h.unpin(text));
    EXPECT_FALSE(h.unpin(text));
    h.collect([](Heap &) {});
    EXPECT_EQ(h.live_objects(), 0u);
}

TEST(Heap, SetsFindEveryValueWhateverTheOrderOfTheLookUps) {
    Heap h;
    auto *names = h.make<SetObj>(KVAL_BASE_STRING, false);
    auto *reals = h.make<SetObj>(KVAL_BASE_REAL, false);
    const char *words[] = {"a", "b", "c", "d"};
    for (const char *w : words) names->add(h, cell_ptr(w));
    for (double r : {0.0, 1.5, -2.0, 7.0}) reals->add(h, cell_real(r));
    // Repeated, next, previous, skipping, back to the start; equal content
    // at another address; absent values in between.
    const int order[] = {1, 1, 2, 3, 3, 2, 4, 1, 4, 4, 3, 1, 2};
    for (int position : order) {
        int32_t found = -1;
        std::string copy = words[position - 1];
        ASSERT_TRUE(names->find(cell_ptr(copy.c_str()), found)) << copy;
        EXPECT_EQ(found, position) << copy;
        ASSERT_TRUE(names->find(names->elems[size_t(position) - 1], found));
        EXPECT_EQ(found, position);
        EXPECT_FALSE(names->find(cell_ptr("e"), found));
        EXPECT_FALSE(names->find(cell_ptr(""), found));
    }
    int32_t found = -1;
    ASSERT_TRUE(reals->find(cell_real(-0.0), found));  // -0.0 is 0.0
    EXPECT_EQ(found, 1);
    ASSERT_TRUE(reals->find(cell_real(1.5), found));
    EXPECT_EQ(found, 2);
    ASSERT_TRUE(reals->find(cell_real(7.0), found));
    EXPECT_EQ(found, 4);
    EXPECT_FALSE(reals->find(cell_real(8.0), found));
    // Emptied and filled again, shorter and in another order: a position
    // found before points past the end or at another value now.
    names->clear();
    EXPECT_FALSE(names->find(cell_ptr("d"), found));
    names->add(h, cell_ptr("c"));
    names->add(h, cell_ptr("a"));
    ASSERT_TRUE(names->find(cell_ptr("a"), found));
    EXPECT_EQ(found, 2);
    ASSERT_TRUE(names->find(cell_ptr("c"), found));
    EXPECT_EQ(found, 1);
    EXPECT_FALSE(names->find(cell_ptr("d"), found));
}

// The inline read of a dense array over a set of strings takes the set's
// own strings at its look-up hint; anything else (an equal copy, a value
// elsewhere, a set that grew since the array was laid out) is left to
// `entry`, which finds the same cell.
TEST(Heap, DenseArraysOverStringSetsReadTheSetsOwnStringsInline) {
    Heap h;
    auto *names = h.make<SetObj>(KVAL_BASE_STRING, false);
    for (const char *w : {"a", "b", "c"}) names->add(h, cell_ptr(w));
    auto *steps = h.make<SetObj>(KVAL_BASE_INTEGER, true);
    steps->set_range(1, 2);
    auto *array = h.make<ArrayObj>(h, 0, KVAL_BASE_REAL, false);
    array->bind({names, steps});
    array->fit();
    auto cell_at = [&](int32_t name, int32_t step) {
        int32_t positions[] = {name, step};
        return array->entry(positions, false);
    };
    for (int32_t n = 1; n <= 3; ++n) {
        Cell index[] = {names->elems[size_t(n) - 1], cell_int(2)};
        EXPECT_EQ(array->dense_cell(index), cell_at(n, 2)) << n;  // a loop's order
    }
    Cell again[] = {names->elems[2], cell_int(1)};
    EXPECT_EQ(array->dense_cell(again), cell_at(3, 1));  // the same one again
    std::string copy = "b";
    Cell equal[] = {cell_ptr(copy.c_str()), cell_int(1)};
    EXPECT_EQ(array->dense_cell(equal), nullptr);
    Cell far[] = {names->elems[0], cell_int(1)};
    EXPECT_EQ(array->dense_cell(far), nullptr);  // not at the hint
    Cell outside[] = {names->elems[2], cell_int(3)};
    EXPECT_EQ(array->dense_cell(outside), nullptr);
    names->add(h, cell_ptr("d"));
    Cell grown[] = {names->elems[2], cell_int(1)};
    EXPECT_EQ(array->dense_cell(grown), nullptr);  // laid out for three
    array->fit();
    Cell fourth[] = {names->elems[3], cell_int(2)};
    EXPECT_EQ(array->dense_cell(fourth), cell_at(4, 2));
}

using HeapRuns = RunFixture;

// Reads, stores and decision variables of arrays over sets of strings give
// the same entries whichever way the index strings come: the loop's own,
// equal strings made anew, out of order, and after the set grew.
TEST_F(HeapRuns, ArraysOverStringSetsFindTheSameEntriesWhateverTheStrings) {
    KVALmodel m = load(
        "public S: set of string;\n"
        "public a: array(S, 1..2) of real;\n"
        "public x: array(S) of decision;\n"
        "S := {\"p\", \"q\", \"r\"};\n"
        "for s in S, k in 1..2 do a[s, k] := 10 * k; end\n"
        "a[\"q\" + \"\", 1] := 5;\n"
        "for s in S do a[s, 2] := a[s, 2] + a[\"r\", 1]; end\n"
        "include(S, \"t\");\n"
        "a[\"t\", 1] := 7;\n"
        "for s in S do write(s, \"=\", a[s, 1], \"/\", a[s, 2], \" \"); end\n"
        "public c: constraint;\n"
        "c := sum(s in S) x[s] + x[\"p\"] + x[\"t\" + \"\"] <= 4;\n"
        "writeln(problem.columns);");
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "p=10/30 q=5/30 r=10/30 t=7/0 4\n");
}

TEST_F(HeapRuns, LongRunsDoNotKeepTheirGarbage) {
    KVALmodel m = load(
        "public s: string;\n"
        "public keep: list of string;\n"
        "for i in 1..400000 do\n"
        "  s := \"value \" + str(i);\n"
        "  if i mod 100000 = 0 then append(keep, s); end\n"
        "end\n"
        "writeln(s, \" \", size(keep));");
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "value 400000 4\n");
    std::shared_ptr<ModelInstance> model = ModelStore::the().find(m);
    ASSERT_NE(model, nullptr);
    // 800000 strings were made; what is left is the last collection's
    // survivors and what came after it.
    EXPECT_LT(model->data()->heap().live_objects(), 400000u);
    KVALvalue v;
    ASSERT_EQ(KVALfindident(m, "keep", &v), KVAL_STRUCT_LIST | KVAL_BASE_STRING);
    std::string all;
    for (auto &[type, item] : list_items(static_cast<KVALlist>(v.ref))) all += std::string(item.s) + ";";
    EXPECT_EQ(all, "value 100000;value 200000;value 300000;value 400000;");
}

}  // namespace
}  // namespace kval::test
