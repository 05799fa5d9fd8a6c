// Data-initialisation blocks through a driver (labels, type codes,
// references, the NativeInterface entries a driver fills entities with)
// and the entity interface after a run.
#include "tests/run_support.h"

#include <cstring>
#include <map>

namespace kval::test {
namespace {

using Blocks = RunFixture;

// Clears the whole value before setting its pointer, so no byte of the union is left undefined.
// The string is made by the runtime for this context; the literal's own address is never stored in
// an entity.
KVALvalue string_value(KVALexecctx *ctx, const KVALnifn *table, const char *text) {
    KVALvalue v;
    v.u = 0;
    v.s = ni<KVALni_newstring>(table, KVAL_NI_NEWSTRING)(ctx, text);
    return v;
}

// Writes a text through the system module's services, as a driver does.
bool store_text(KVALexecctx *ctx, const KVALnifn *table, void *text, const char *content) {
    // A text can only be filled through the module that owns the type: find the module by name,
    // get its service table and its cell for this context, then ask the allocation service for a
    // buffer.
    void *module = ni<KVALni_findmodule>(table, KVAL_NI_FINDMODULE)("vdsystem");
    void *services = nullptr;
    void **cell = ni<KVALni_modservices>(table, KVAL_NI_MODSERVICES)(ctx, module, &services);
    // All three must be there before the next lines index the service table and dereference the
    // cell.
    if (!module || !services || !cell) return false;
    auto alloc = reinterpret_cast<KVALsys_textalloc>(static_cast<void **>(services)[KVAL_SYS_TEXTALLOC]);
    // The length leaves out the terminating zero, and the copy below writes just that many bytes.
    // The text is later read as a C string, so the terminator has to come from the allocation.
    char *buf = alloc(ctx, *cell, text, int(std::strlen(content)));
    if (!buf) return false;
    std::memcpy(buf, content, std::strlen(content));
    return true;
}

// The order of labels matters: names is filled before cost, which is indexed by it. The writeln
// between the two blocks shows that the program itself sees what the driver stored, before the
// second block hands it out again.
const char *kModel =
    "uses vdsystem;\n"
    "param P = 7;\n"
    "public n: integer;\n"
    "public name: string;\n"
    "public names: set of string;\n"
    "public cost: array(names) of real;\n"
    "public t: text;\n"
    "public l: list of integer;\n"
    "public tags: array(1..2) of text;\n"
    "init from \"rec:\" n, name as \"NAME\", names, cost, t, l, tags end\n"
    "writeln(n, \"|\", name, \"|\", size(names), \"|\", cost[\"y\"], \"|\", str(t), \"|\", size(l), \"|\", str(tags[2]));\n"
    "init to \"rec:res\" n as \"N\", names, cost, t, P end\n";

// Follows the values one way and back: fill writes each entity in the form its type needs, the
// program prints them, take reads them in the second block, and the recorded calls are then
// compared with what the block declared.
TEST_F(Blocks, InitFromAndToHandTheDriverEverything) {
    // Only the address counts: it is passed to the run and must reach the driver unchanged as its
    // user pointer.
    int token = 0;
    rec().fill = [](KVALexecctx *ctx, const KVALnifn *t, const std::string &label, int, void *ref) {
        if (label == "n") {
            int32_t v = 42;
            // The reference of an integer points at its 32-bit storage, so the value is copied
            // straight into the entity.
            std::memcpy(ref, &v, sizeof v);
        } else if (label == "NAME") {
            KVALvalue v = string_value(ctx, t, "a b");
            // A string entity holds just a pointer, so the pointer is copied and not the
            // characters.
            std::memcpy(ref, &v.s, sizeof v.s);
        } else if (label == "names") {
            for (const char *s : {"x", "y"}) {
                KVALvalue v = string_value(ctx, t, s);
                int pos = 0;
                // Zero means success. The position found is not needed here, but the entry takes a
                // place to write it.
                if (ni<KVALni_setadd>(t, KVAL_NI_SETADD)(ctx, static_cast<KVALset>(ref), &v, &pos) != 0) return false;
            }
        } else if (label == "cost") {
            auto arr = static_cast<KVALarray>(ref);
            // Filling starts here; from now until the matching end call the index set is not
            // allowed to grow.
            if (ni<KVALni_arrbegin>(t, KVAL_NI_ARRBEGIN)(ctx, arr, KVAL_BASE_REAL) != 0) return false;
            KVALset index;
            // One handle is written for each dimension. A single variable is enough because cost
            // has one index set.
            KVALgetarrsets(arr, &index);
            KVALvalue key = string_value(ctx, t, "y");
            int pos = 0;
            // "y" is already the second element of names, so adding it again changes nothing: it
            // succeeds and reports position 2. This is how a driver turns an index value into a
            // position during a filling.
            if (ni<KVALni_setadd>(t, KVAL_NI_SETADD)(ctx, index, &key, &pos) != 0 || pos != 2) return false;
            KVALvalue missing = string_value(ctx, t, "zz");
            int none = 0;
            // "zz" would be a new element and must be refused, since the array being filled is
            // laid out by the present size of its index set.
            if (ni<KVALni_setadd>(t, KVAL_NI_SETADD)(ctx, index, &missing, &none) == 0) return false;
            KVALvalue v;
            v.r = 2.5;
            int rc = ni<KVALni_arrset>(t, KVAL_NI_ARRSET)(ctx, arr, &pos, &v);
            // The result of the store is kept until after this call, so a failed store still ends
            // the filling; the last argument tells the runtime that it failed.
            ni<KVALni_arrend>(t, KVAL_NI_ARREND)(ctx, arr, rc != 0);
            return rc == 0;
        } else if (label == "t") {
            return store_text(ctx, t, ref, "hi");
        } else if (label == "l") {
            for (int i : {1, 2}) {
                KVALvalue v;
                v.u = 0;
                v.i = i;
                if (ni<KVALni_listadd>(t, KVAL_NI_LISTADD)(ctx, static_cast<KVALlist>(ref), KVAL_BASE_INTEGER, &v) != 0)
                    return false;
            }
        } else if (label == "tags") {
            int pos = 2;
            KVALvalue v;
            v.u = 0;
            // For an element that is a text the entry stores nothing itself: it answers 2 and puts
            // the element's reference in v.ref. The driver then fills that text like a plain one,
            // here tags[2].
            if (ni<KVALni_arrset>(t, KVAL_NI_ARRSET)(ctx, static_cast<KVALarray>(ref), &pos, &v) != 2) return false;
            return store_text(ctx, t, v.ref, "second");
        }
        // Reached by the branches that have no result of their own to return; true reports the
        // label as transferred.
        return true;
    };
    std::map<std::string, std::string> taken;
    rec().take = [&](KVALexecctx *, const std::string &label, int type, void *ref) {
        if (label == "N") {
            int32_t v;
            std::memcpy(&v, ref, sizeof v);
            taken[label] = std::to_string(v);
        } else if (label == "names") {
            auto s = static_cast<KVALset>(ref);
            std::string all;
            // Both ends are inclusive. For this set they are 1 and 2, the positions of "x" and
            // "y".
            for (int p = KVALgetfirstsetndx(s); p <= KVALgetlastsetndx(s); ++p) {
                KVALvalue v;
                EXPECT_EQ(KVALgetelsetval(s, p, &v), 0);
                all += std::string(v.s) + ";";
            }
            taken[label] = all;
        } else if (label == "cost") {
            auto a = static_cast<KVALarray>(ref);
            int pos = 0;
            std::string all = std::to_string(KVALgetarrsize(a)) + ":";
            // Both calls answer 0 while they have an entry and write its position into pos, which
            // the next call continues from. One int is enough for one dimension.
            for (int rc = KVALgetfirstarrtruentry(a, &pos); rc == 0; rc = KVALgetnextarrtruentry(a, &pos)) {
                KVALvalue v;
                EXPECT_EQ(KVALgetarrval(a, &pos, &v), 0);
                all += std::to_string(pos) + "=" + std::to_string(v.r) + ";";
            }
            taken[label] = all;
        } else if (label == "t") {
            const char *content;
            std::memcpy(&content, ref, sizeof content);  // a text begins with its content
            taken[label] = content;
        } else if (label == "P") {
            KVALvalue v;
            v.u = 0;
            v.ref = ref;  // a parameter comes as its value
            taken[label] = std::to_string(v.i) + "/" + std::to_string(type);
        }
    };
    KVALmodel m = load(kModel);
    Outcome o = run(m, nullptr, &token);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "42|a b|2|2.5|hi|2|second\n");

    std::vector<DriverCall> from = rec().calls_of("initfrom"), to = rec().calls_of("initto");
    ASSERT_EQ(from.size(), 1u);
    ASSERT_EQ(to.size(), 1u);
    // The driver gets the name given with "as" where there is one, so name arrives as "NAME" and
    // the others under their own names.
    EXPECT_EQ(from[0].labels, (std::vector<std::string>{"n", "NAME", "names", "cost", "t", "l", "tags"}));
    // The low digits give the element type and the higher ones the structure: integer is 1, string
    // 3 and text 10, so an array of real is 0x2002 and an array of text 0x200A.
    EXPECT_EQ(from[0].types, (std::vector<int>{1, 3, 0x43003, 0x2002, 10, 0x4001, 0x200A}));
    EXPECT_EQ(from[0].user, &token);
    EXPECT_EQ(to[0].labels, (std::vector<std::string>{"N", "names", "cost", "t", "P"}));
    EXPECT_EQ(to[0].types, (std::vector<int>{1, 0x43003, 0x2002, 10, 0xD001}));
    EXPECT_EQ(taken["N"], "42");
    EXPECT_EQ(taken["names"], "x;y;");
    // The array is dense, so its size is 2 and position 1 is visited although nothing was stored
    // there; it shows as 0.
    EXPECT_EQ(taken["cost"], "2:1=0.000000;2=2.500000;");
    EXPECT_EQ(taken["t"], "hi");
    // 53249 is 0xD001 in decimal, the type code expected for P above.
    EXPECT_EQ(taken["P"], "7/53249");

    // The block handles: opened in init mode with an empty name ("from")
    // and with the write bit ("to"), closed after the transfer.
    std::vector<std::string> flow;
    // Calls under the names "out" and "err" are dropped, so that only the handles of the two
    // blocks are compared.
    for (const DriverCall &c : rec().calls())
        if (c.name != "out" && c.name != "err") flow.push_back(c.op + " '" + c.name + "' " + std::to_string(c.mode));
    EXPECT_EQ(flow, (std::vector<std::string>{"open '' 32", "initfrom '' 0", "close '' 0", "open 'res' 34",
                                              "initto '' 0", "close 'res' 0"}));

    // After the run the entities keep their values.
    KVALvalue v;
    EXPECT_EQ(KVALfindident(m, "n", &v), KVAL_BASE_INTEGER);
    EXPECT_EQ(v.i, 42);
    EXPECT_EQ(KVALfindident(m, "P", &v), KVAL_STRUCT_PARAM | KVAL_BASE_INTEGER);
    EXPECT_EQ(v.i, 7);
    EXPECT_EQ(KVALfindident(m, "t", &v), KVAL_BASE_TEXT);
    // v.ref points at the text, whose first field is the pointer to its characters, hence the
    // extra dereference.
    EXPECT_STREQ(*static_cast<const char *const *>(v.ref), "hi");
}

// With take_blocks off, the runtime must parse and write the block itself over the driver's plain
// stream. The input also holds a label the block does not list, "other", which has to be skipped
// without disturbing the names after it.
TEST_F(Blocks, DriverThatKeepsTheInitBitGetsTheBlockAsText) {
    rec().take_blocks = false;
    rec().set_input("", "n: 5\nother: {1, 2}\nnames: {\"a\", \"b c\"}\n", 4);
    Outcome o = run_source(
        "public n: integer; public names: set of string;\n"
        "init from \"rec:\" n, names end\n"
        "init to \"rec:res\" n as \"N\", names end\n"
        "writeln(n + 1, \" \", size(names));");
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "6 2\n");
    EXPECT_TRUE(rec().calls_of("initfrom").empty());
    // The output uses the "as" label N, and n is still 5: the 6 printed above is only the value of
    // n + 1.
    EXPECT_EQ(rec().written("res"), "N: 5\nnames: {\"a\", \"b c\"}\n");
    EXPECT_EQ(rec().calls_of("close").size(), rec().calls_of("open").size());
}

// Two separate models share the declarations and nothing else, so each value the second one prints
// must have come through the file.
TEST_F(Blocks, TextBlocksOnFilesRoundTrip) {
    const char *decls =
        "uses vdsystem;\n"
        "public i: integer; public r: real; public s: string; public b: boolean; public t: text;\n"
        "public names: set of string; public idx: range;\n"
        "public cost: sparse array(names, idx) of real;\n"
        "public ll: list of list of integer; public empty: list of integer;\n"
        "public tags: array(names) of text;\n";
    std::string write = std::string(decls) +
                        "i := -3; r := 0.1; s := \"say \\\"hi\\\"\\n\"; b := true; t := \"tx\";\n"
                        "names := {\"a\", \"b\"}; idx := 1..2; cost[\"b\", 2] := 2.5; ll := [[1, 2]]; append(ll, empty);\n"
                        "tags[\"a\"] := \"first\";\n"
                        "init to \"data.txt\" i, r, s, b, t, names, idx, cost, ll, tags end\n";
    std::string read = std::string(decls) +
                       "init from \"data.txt\" i, r, s, b, t, names, idx, cost, ll, tags end\n"
                       "writeln(i, \"|\", r, \"|\", s, \"|\", b, \"|\", str(t), \"|\", size(names), \"|\", size(idx),\n"
                       "        \"|\", cost[\"b\", 2], \"|\", size(cost), \"|\", size(ll), \"|\", str(tags[\"a\"]), str(tags[\"b\"]));\n";
    const char *saved = KVALgetdefworkdir();
    // Copied before the directory is changed, so that restoring it does not depend on the returned
    // pointer staying valid.
    std::string before = saved ? saved : "";
    ASSERT_EQ(KVALsetdefworkdir(dir.path().c_str()), 0);
    Outcome w = run_source(write);
    Outcome r = run_source(read);
    // Restored before the assertions, which leave the test when they fail and would otherwise pass
    // the scratch directory on to later tests. An empty string means none was set, so null is
    // passed.
    KVALsetdefworkdir(before.empty() ? nullptr : before.c_str());
    ASSERT_EQ(w.result, KVAL_RT_OK) << w.err;
    ASSERT_EQ(r.result, KVAL_RT_OK) << r.err;
    // The sparse cost counts only its one assigned entry, ll counts the appended empty list, and
    // tags["b"] was never set, so nothing follows "first".
    EXPECT_EQ(r.out, "-3|0.1|say \"hi\"\n|true|tx|2|2|2.5|1|2|first\n");
    std::vector<uint8_t> bytes = read_bytes(dir.file("data.txt"));
    std::string text(bytes.begin(), bytes.end());
    // Entries are written with their index values, not positions: "b" and 2, then the value.
    EXPECT_NE(text.find("cost: [(\"b\", 2) 2.5]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("idx: 1..2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ll: [[1, 2], []]\n"), std::string::npos) << text;
}

TEST_F(Blocks, MalformedTextBlockIsAnIoError) {
    MemBlock block;
    // The model writes the bad block itself and closes the stream before reading it back. Index 3
    // lies outside 1..2, so the entry is well formed but has no place in the array.
    KVALmodel m = load(std::string("public n: integer; public a: array(1..2) of integer;\n") +
                       "private w: stream; w := open(\"" + block.name() + "\", \"w\");\n"
                       "writeln(w, \"a: [(3) 1]\"); close(w);\n"
                       "init from \"" + block.name() + "\" a end");
    Outcome o = run(m);
    EXPECT_EQ(o.result, KVAL_RT_IOERR);
    EXPECT_NE(o.err.find("bad data in '" + std::string(block.name()) + "' (line 1): index value 3 is not in its index set"),
              std::string::npos)
        << o.err;
}

// Deep or unclosed nesting in a text block is refused with a message, not
// followed down the stack.
TEST_F(Blocks, DeeplyNestedTextBlockIsAnIoError) {
    // Only "lists" is balanced. The others never close, and they must still fail for their depth
    // and not for the missing end; "entries" mixes two kinds of bracket, so the depth has to be
    // counted across kinds.
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"lists", "ll: " + std::string(100000, '[') + std::string(100000, ']')},
        {"sets", "ll: " + std::string(100000, '{')},
        {"unclosed", "ll: " + std::string(1000000, '[')},
        {"entries", "ll: " + std::string(100000, '[') + std::string(100000, '(')},
    };
    for (const Case &c : cases) {
        MemBlock block;
        KVALmodel m = load(std::string("public ll: list of list of integer;\n") + "private w: stream; w := open(\"" +
                           block.name() + "\", \"w\");\n" + "write(w, \"" + c.text + "\"); close(w);\n" +
                           "init from \"" + block.name() + "\" ll end");
        Outcome o = run(m);
        EXPECT_EQ(o.result, KVAL_RT_IOERR) << c.name;
        EXPECT_NE(o.err.find("(line 1): nesting too deep"), std::string::npos) << c.name << ": " << o.err;
    }
}

// Nesting up to the limit is read as usual.
TEST_F(Blocks, TextBlockNestedToTheLimitIsRead) {
    MemBlock block;
    std::string lists = std::string(199, '[') + "7" + std::string(199, ']');
    std::string type = "integer";
    // Adds 198 levels, and the declaration below puts one more "list of" in front: 199 in all,
    // matching the 199 brackets around the 7.
    for (int i = 0; i < 198; ++i) type = "list of " + type;
    KVALmodel m = load("public deep: list of " + type + ";\n" + "private w: stream; w := open(\"" + block.name() +
                       "\", \"w\");\n" + "write(w, \"deep: " + lists + "\"); close(w);\n" + "init from \"" +
                       block.name() + "\" deep end\nwriteln(size(deep));");
    Outcome o = run(m);
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err.substr(0, 300);
    // size counts the outermost list only, which holds a single element.
    EXPECT_EQ(o.out, "1\n");
}

// A false from the driver means the label was not transferred. Only b changes, from 2 to 5, so the
// output is 1, 5 and "kept" written without separators.
TEST_F(Blocks, LabelsNotTransferredKeepTheirValues) {
    rec().fill = [](KVALexecctx *, const KVALnifn *, const std::string &label, int, void *ref) {
        if (label != "b") return false;
        int32_t v = 5;
        std::memcpy(ref, &v, sizeof v);
        return true;
    };
    Outcome o = run_source(
        "uses vdsystem; public a: integer = 1; public b: integer = 2; public t: text = \"kept\";\n"
        "init from \"rec:\" a, b, t end writeln(a, b, str(t));");
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "15kept\n");
}

TEST_F(Blocks, NonsenseResultOfABlockEntryIsAFailureOfTheDriver) {
    // One value on each side of the accepted results; neither may be taken for success or for an
    // untransferred block.
    for (int bad : {-1, 2}) {
        rec().reset();
        rec().block_result = bad;
        Outcome o = run_source("public a: integer; init to \"rec:\" a end writeln(\"after\");");
        EXPECT_EQ(o.result, KVAL_RT_NIFCT) << bad;
        // The run stops at the block, so the writeln after it is never reached.
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("driver 'rec' failed in its init-to entry (result " + std::to_string(bad) + ")"),
                  std::string::npos)
            << o.err;
    }
}

TEST_F(Blocks, NativeInterfaceRefusesForeignContextsAndUnknownPositions) {
    const KVALnifn *table = nullptr;
    // The block serves only to get hold of the entry table, which is then used after the run has
    // ended.
    rec().fill = [&](KVALexecctx *, const KVALnifn *t, const std::string &, int, void *) {
        table = t;
        return true;
    };
    Outcome o = run_source("public a: integer; init from \"rec:\" a end");
    ASSERT_EQ(o.result, KVAL_RT_OK);
    ASSERT_NE(table, nullptr);
    // Outside a run every entry fails cleanly.
    KVALexecctx fake{};
    EXPECT_EQ(ni<KVALni_newstring>(table, KVAL_NI_NEWSTRING)(&fake, "x"), nullptr);
    EXPECT_EQ(ni<KVALni_newvalue>(table, KVAL_NI_NEWVALUE)(&fake, KVAL_BASE_TEXT, 0), nullptr);
    KVALvalue v;
    v.u = 0;
    int pos = 0;
    EXPECT_NE(ni<KVALni_setadd>(table, KVAL_NI_SETADD)(&fake, nullptr, &v, &pos), 0);
    // A position without an operation answers null / 0 and says so.
    auto unused = reinterpret_cast<intptr_t (*)()>(table[3]);
    // The entry is called as a function returning a pointer-sized integer, so a null pointer and a
    // zero both compare equal to 0.
    EXPECT_EQ(unused(), 0);
    EXPECT_NE(std::string(KVALgetlasterror()).find("position 3"), std::string::npos);
}

TEST_F(Blocks, EntityQueriesAfterARun) {
    KVALmodel m = load(
        "public idx: range = 2..4;\n"
        "public s: set of integer = {5, 3};\n"
        "public ll: list of list of integer = [[1], [2, 3]];\n"
        "public sp: sparse array(idx, s) of integer;\n"
        "public d: array(1..2, 1..3) of integer;\n"
        "public empty: sparse array(idx) of real;\n"
        "private hidden: integer = 1;\n"
        "sp[3, 5] := 10; sp[2, 3] := 20;\n"
        "for i in 1..2 do for j in 1..3 do d[i, j] := 10 * i + j; end end\n");
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    KVALvalue v;
    // A private name is answered just like an unknown one.
    EXPECT_EQ(KVALfindident(m, "hidden", &v), 0);
    EXPECT_EQ(KVALfindident(m, "nothing", &v), 0);

    ASSERT_EQ(KVALfindident(m, "idx", &v), KVAL_STRUCT_SET | KVAL_BASE_INTEGER);
    auto idx = static_cast<KVALset>(v.ref);
    EXPECT_EQ(KVALgetsettype(idx), KVAL_BASE_INTEGER);  // a range: the range flag is clear
    // A range uses its values as indexes, so they run from 2 to 4, whereas the set s below is
    // indexed by positions counted from 1.
    EXPECT_EQ(KVALgetfirstsetndx(idx), 2);
    EXPECT_EQ(KVALgetlastsetndx(idx), 4);

    ASSERT_EQ(KVALfindident(m, "s", &v), KVAL_STRUCT_SET | KVAL_BASE_INTEGER | KVAL_TYPE_RANGE_FLAG);
    auto s = static_cast<KVALset>(v.ref);
    EXPECT_EQ(KVALgetfirstsetndx(s), 1);
    EXPECT_EQ(KVALgetlastsetndx(s), 2);
    KVALvalue e;
    ASSERT_EQ(KVALgetelsetval(s, 1, &e), 0);
    // Elements keep the order in which they were given: 5 comes first although 3 is smaller.
    EXPECT_EQ(e.i, 5);
    EXPECT_NE(KVALgetelsetval(s, 3, &e), 0);

    // The elements are lists themselves, so the outer type carries no base type; the integer shows
    // up one level down, in the type of each item.
    ASSERT_EQ(KVALfindident(m, "ll", &v), KVAL_STRUCT_LIST);
    std::string lists;
    for (auto &[type, item] : list_items(static_cast<KVALlist>(v.ref))) {
        EXPECT_EQ(type, KVAL_STRUCT_LIST | KVAL_BASE_INTEGER);
        lists += "[";
        for (auto &[inner_type, inner] : list_items(static_cast<KVALlist>(item.ref))) {
            EXPECT_EQ(inner_type, KVAL_BASE_INTEGER);
            lists += std::to_string(inner.i);
        }
        lists += "]";
    }
    EXPECT_EQ(lists, "[1][23]");

    ASSERT_EQ(KVALfindident(m, "sp", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_INTEGER);
    auto sp = static_cast<KVALarray>(v.ref);
    EXPECT_EQ(KVALgetarrdim(sp), 2);
    EXPECT_EQ(KVALgetarrtype(sp), KVAL_BASE_INTEGER);
    KVALset sets[2] = {nullptr, nullptr};
    ASSERT_EQ(KVALgetarrsets(sp, sets), 0);
    // The very handles found by name above come back, so a caller may compare them to tell which
    // set indexes an array.
    EXPECT_EQ(sets[0], idx);
    EXPECT_EQ(sets[1], s);
    // Only the two assigned entries count, out of 3 x 2 possible ones.
    EXPECT_EQ(KVALgetarrsize(sp), 2u);
    int pos[2] = {0, 0};
    std::string entries;
    for (int rc = KVALgetfirstarrtruentry(sp, pos); rc == 0; rc = KVALgetnextarrtruentry(sp, pos)) {
        ASSERT_EQ(KVALgetarrval(sp, pos, &e), 0);
        entries += std::to_string(pos[0]) + "," + std::to_string(pos[1]) + "=" + std::to_string(e.i) + ";";
    }
    EXPECT_EQ(entries, "3,1=10;2,2=20;");  // the order of assignment; 5 is the first element of s

    ASSERT_EQ(KVALfindident(m, "d", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_INTEGER);
    auto d = static_cast<KVALarray>(v.ref);
    EXPECT_EQ(KVALgetarrsize(d), 6u);
    entries.clear();
    for (int rc = KVALgetfirstarrtruentry(d, pos); rc == 0; rc = KVALgetnextarrtruentry(d, pos)) {
        ASSERT_EQ(KVALgetarrval(d, pos, &e), 0);
        entries += std::to_string(e.i) + ";";
    }
    EXPECT_EQ(entries, "11;12;13;21;22;23;");  // row-major

    ASSERT_EQ(KVALfindident(m, "empty", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_REAL);
    EXPECT_EQ(KVALgetarrsize(static_cast<KVALarray>(v.ref)), 0u);
    // With no entries the first call already fails, so a loop like those above would not run its
    // body.
    EXPECT_NE(KVALgetfirstarrtruentry(static_cast<KVALarray>(v.ref), pos), 0);

    // Resetting returns to the state right after loading.
    ASSERT_EQ(KVALresetmod(m), 0);
    // The entity is looked up again instead of using d, which was obtained before the reset.
    ASSERT_EQ(KVALfindident(m, "d", &v), KVAL_STRUCT_ARRAY | KVAL_BASE_INTEGER);
    EXPECT_EQ(KVALgetarrsize(static_cast<KVALarray>(v.ref)), 0u);  // 1..2 x 1..3 is made when declared
}

}  // namespace
}  // namespace kval::test
