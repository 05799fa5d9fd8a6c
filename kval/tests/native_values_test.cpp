// The NativeInterface entries that take a value check it against the entity
// they touch: a slot that does not hold a value of the entity's type (an
// integer where a string is expected, a pointer the runtime never made) is
// answered with the entry's failure code instead of being read as memory.
#include "tests/run_support.h"

#include <cstring>
#include <map>

namespace kval::test {
namespace {

using NativeValues = RunFixture;

const char *kModel =
    "uses vdsystem;\n"
    "public names: set of string = {\"a\"};\n"
    "public an: array(names) of real;\n"
    "public labels: array(1..2) of string default \"\";\n"
    "public words: list of string;\n"
    "public texts: list of text;\n"
    "public konst: string = \"konst\";\n"
    "public flag: boolean = true;\n"
    "public word: string;\n"
    "word := str(flag);\n"
    "init from \"rec:\" konst, word, names, an, labels, words, texts end\n"
    "writeln(size(names), \"|\", size(words), \"|\", size(texts), \"|\", labels[1], \"|\", labels[2]);\n";

// Hands `value` to every entry that takes one, for the entity of each label,
// and records the answers under "<label> <operation>".
void hand_everywhere(Recorder &rec, std::map<std::string, int> &answers, KVALvalue value) {
    rec.fill = [&answers, value](KVALexecctx *ctx, const KVALnifn *t, const std::string &label, int, void *ref) {
        KVALvalue v = value;
        int position = 0;
        if (label == "names") {
            answers["names add"] = ni<KVALni_setadd>(t, KVAL_NI_SETADD)(ctx, static_cast<KVALset>(ref), &v, &position);
        } else if (label == "an") {
            auto array = static_cast<KVALarray>(ref);
            if (ni<KVALni_arrbegin>(t, KVAL_NI_ARRBEGIN)(ctx, array, KVAL_BASE_REAL) != 0) return false;
            KVALset index;
            KVALgetarrsets(array, &index);
            answers["an lookup"] = ni<KVALni_setadd>(t, KVAL_NI_SETADD)(ctx, index, &v, &position);
            ni<KVALni_arrend>(t, KVAL_NI_ARREND)(ctx, array, 0);
        } else if (label == "labels") {
            auto array = static_cast<KVALarray>(ref);
            if (ni<KVALni_arrbegin>(t, KVAL_NI_ARRBEGIN)(ctx, array, KVAL_BASE_STRING) != 0) return false;
            int first = 1;
            answers["labels store"] = ni<KVALni_arrset>(t, KVAL_NI_ARRSET)(ctx, array, &first, &v);
            ni<KVALni_arrend>(t, KVAL_NI_ARREND)(ctx, array, 0);
        } else if (label == "words") {
            answers["words append"] =
                ni<KVALni_listadd>(t, KVAL_NI_LISTADD)(ctx, static_cast<KVALlist>(ref), KVAL_BASE_STRING, &v);
        } else if (label == "texts") {
            answers["texts append"] =
                ni<KVALni_listadd>(t, KVAL_NI_LISTADD)(ctx, static_cast<KVALlist>(ref), KVAL_BASE_TEXT, &v);
        }
        return true;
    };
}

TEST_F(NativeValues, AnIntegerIsNoStringAndNoText) {
    std::map<std::string, int> answers;
    hand_everywhere(rec(), answers, integer_slot(2));
    Outcome o = run_source(kModel);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(answers, (std::map<std::string, int>{{"names add", 1}, {"an lookup", 1}, {"labels store", 1},
                                                   {"words append", 1}, {"texts append", 1}}));
    EXPECT_EQ(o.out, "1|0|0||\n");  // nothing stored
}

TEST_F(NativeValues, APointerTheRuntimeNeverMadeIsNoString) {
    static const char foreign[] = "a";  // the characters of an element, but not the runtime's
    std::map<std::string, int> answers;
    hand_everywhere(rec(), answers, string_slot(foreign));
    Outcome o = run_source(kModel);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(answers["names add"], 1);
    EXPECT_EQ(answers["an lookup"], 1);
    EXPECT_EQ(answers["labels store"], 1);
    EXPECT_EQ(answers["words append"], 1);
    EXPECT_EQ(o.out, "1|0|0||\n");
}

// Strings the runtime made are taken wherever they come from: its heap
// (entry 57), the program's constants and the interpreter's fixed words (as
// an extension reads them from entities), and null for the empty string.
TEST_F(NativeValues, StringsOfTheRuntimeAreTaken) {
    std::vector<const char *> strings;  // read from konst and word, then made by entry 57
    rec().fill = [&strings](KVALexecctx *ctx, const KVALnifn *t, const std::string &label, int, void *ref) {
        if (label == "konst" || label == "word") {
            const char *s;
            std::memcpy(&s, ref, sizeof s);
            strings.push_back(s);
            return true;
        }
        if (label == "names") {
            strings.push_back(ni<KVALni_newstring>(t, KVAL_NI_NEWSTRING)(ctx, "made"));
            strings.push_back(nullptr);
            for (const char *s : strings) {
                KVALvalue v = string_slot(s);
                int position = 0;
                if (ni<KVALni_setadd>(t, KVAL_NI_SETADD)(ctx, static_cast<KVALset>(ref), &v, &position) != 0)
                    return false;
            }
        } else if (label == "labels") {
            auto array = static_cast<KVALarray>(ref);
            if (ni<KVALni_arrbegin>(t, KVAL_NI_ARRBEGIN)(ctx, array, KVAL_BASE_STRING) != 0) return false;
            int rc = 0;
            for (int position : {1, 2}) {
                KVALvalue v = string_slot(strings[size_t(position) - 1]);
                rc |= ni<KVALni_arrset>(t, KVAL_NI_ARRSET)(ctx, array, &position, &v);
            }
            ni<KVALni_arrend>(t, KVAL_NI_ARREND)(ctx, array, rc != 0);
            return rc == 0;
        } else if (label == "words") {
            KVALvalue v = string_slot(strings[0]);
            return ni<KVALni_listadd>(t, KVAL_NI_LISTADD)(ctx, static_cast<KVALlist>(ref), KVAL_BASE_STRING, &v) == 0;
        }
        return true;
    };
    Outcome o = run_source(kModel);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "5|1|0|konst|true\n");  // "a", "konst", "true", "made" and ""
}

}  // namespace
}  // namespace kval::test
