/*
 * Checks the control side of the library: results forced on its calls, the arguments and counts it
 * records, and the trace of calls. Each test starts from a compiled and loaded shop model, sets
 * something through the kvaltest functions, makes ordinary KVAL calls and compares what comes
 * back. Forced results and records outlast the call that made them, so the fixture resets them
 * before and after a test, and a test that needs a real result again first lifts the force.
 */
#include "kval.h"
#include "kvaltest.h"
#include "tests/support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kval {
namespace {

class TestControl : public ::testing::Test {
protected:
    void SetUp() override {
        // A result forced earlier must not reach the compile and load below, which need the real
        // functions.
        kvaltest_reset();
        src = dir.write("m.vd", test::kShopSource);
        ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), nullptr, nullptr), 0);
        // With no output name given, the compiler puts m.bim beside m.vd.
        model = KVALloadmod(dir.file("m.bim").c_str(), "*");
        ASSERT_NE(model, nullptr);
    }
    void TearDown() override {
        // The reset comes before the unload, since a forced KVALunloadmod returns its code and
        // leaves the model loaded. TearDown also runs when SetUp has failed, with model still
        // null.
        kvaltest_reset();
        KVALunloadmod(model);
        // Ends a trace that a failed assertion left on, before dir is destroyed with the file in
        // it.
        kvaltest_trace(nullptr);
    }
    // A std::string cannot be built from null, so null becomes a visible text. An index past the
    // last argument would look the same, which is why that check asks kvaltest_arg itself.
    std::string arg(const char *fn, int i) {
        const char *a = kvaltest_arg(fn, i);
        return a ? a : "(null)";
    }
    test::ScratchDir dir;
    std::string src;
    KVALmodel model = nullptr;
};

TEST_F(TestControl, ForcedResultsReplaceRealOnes) {
    struct Case {
        const char *name;
        int code;
        int (*call)(KVALmodel);
    };
    const Case cases[] = {
        {"KVALinit", 7, [](KVALmodel) { return KVALinit(); }},
        {"KVALregstatdso", 2, [](KVALmodel) {
             return KVALregstatdso("pyinit", [](const KVALnifn *, int *, int *, const void **) { return 0; });
         }},
        {"KVALgetmodprop", 5, [](KVALmodel m) { KVALvalue v; return KVALgetmodprop(m, 0, &v); }},
        {"KVALunloadmod", 3, [](KVALmodel m) { return KVALunloadmod(m); }},
        {"KVALresetmod", 4, [](KVALmodel m) { return KVALresetmod(m); }},
        {"KVALgetprobstat", 0x13, [](KVALmodel m) { return KVALgetprobstat(m); }},
        {"KVALsetdefstream", 9, [](KVALmodel m) { return KVALsetdefstream(m, 2, "x"); }},
        {"KVALexportprob", 8, [](KVALmodel m) { return KVALexportprob(m, nullptr, nullptr, nullptr); }},
        {"KVALremovetmpdir", 6, [](KVALmodel) { return KVALremovetmpdir(); }},
        {"KVALsetdefworkdir", 2, [](KVALmodel) { return KVALsetdefworkdir("/"); }},
        {"KVALgetfirstarrtruentry", 1, [](KVALmodel) { int p[2]; return KVALgetfirstarrtruentry(nullptr, p); }},
        {"KVALcompmod", 7, [](KVALmodel) { return KVALcompmod(nullptr, "x.vd", nullptr, nullptr); }},
        {"KVALcompmodsec", 7, [](KVALmodel) {
             return KVALcompmodsec(nullptr, "x.vd", nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
    };
    // The cases share one model: the forced KVALunloadmod must leave it loaded, as the cases after
    // it still use it.
    for (const Case &c : cases) {
        ASSERT_EQ(kvaltest_force(c.name, c.code), 0) << c.name;
        EXPECT_EQ(c.call(model), c.code) << c.name;
        ASSERT_EQ(kvaltest_unforce(c.name), 0);
    }
    // The model survived the forced unload failure and works again.
    KVALvalue v;
    EXPECT_EQ(KVALgetmodprop(model, KVAL_PROP_NAME, &v), 0);
    EXPECT_STREQ(v.s, "Shop");
    // The real answer again, in place of the forced 0x13.
    EXPECT_EQ(KVALgetprobstat(model), -1);
}

TEST_F(TestControl, ForcedLoadFailureAndStatusWords) {
    ASSERT_EQ(kvaltest_force("KVALloadmod", 1), 0);
    EXPECT_EQ(KVALloadmod(dir.file("m.bim").c_str(), "*"), nullptr);
    ASSERT_EQ(kvaltest_force("KVALloadmodsec", 1), 0);
    EXPECT_EQ(KVALloadmodsec("1", "*", "!CLONE!", nullptr, nullptr, nullptr), nullptr);

    // The number after the dot picks one property and forces its value, not the return code: the
    // call still gives 0.
    ASSERT_EQ(kvaltest_force("KVALgetmodprop.11", 0x06), 0);
    ASSERT_EQ(kvaltest_force_text("KVALgetmodprop.12", "ab:cd"), 0);
    KVALvalue v;
    ASSERT_EQ(KVALgetmodprop(model, KVAL_PROP_SECSTATUS, &v), 0);
    EXPECT_EQ(v.i, 0x06);
    ASSERT_EQ(KVALgetmodprop(model, KVAL_PROP_FINGERPRINT, &v), 0);
    EXPECT_STREQ(v.s, "ab:cd");
    ASSERT_EQ(kvaltest_force_text("KVALgetmodprop.12", nullptr), 0);
    ASSERT_EQ(KVALgetmodprop(model, KVAL_PROP_FINGERPRINT, &v), 0);
    EXPECT_EQ(v.s, nullptr);
}

TEST_F(TestControl, ForcedAnnotations) {
    const char *texts[] = {"a", "1", "b", "2"};
    ASSERT_EQ(kvaltest_force_annotations(4, texts), 0);
    // The forced count is returned even for a null model and no room for texts.
    EXPECT_EQ(KVALgetannotations(nullptr, nullptr, nullptr, nullptr, 0), 4);
    const char *out[4] = {};
    EXPECT_EQ(KVALgetannotations(model, "x", nullptr, out, 4), 4);
    EXPECT_STREQ(out[0], "a");
    EXPECT_STREQ(out[3], "2");
    ASSERT_EQ(kvaltest_force_annotations(-3, nullptr), 0);
    EXPECT_EQ(KVALgetannotations(model, nullptr, nullptr, nullptr, 0), -3);
    ASSERT_EQ(kvaltest_unforce("KVALgetannotations"), 0);
    // The real count covers texts, not pairs: the model's own doc, author.name and author.mail
    // give 3 * 2 = 6.
    EXPECT_EQ(KVALgetannotations(model, nullptr, nullptr, nullptr, 0), 6);
}

TEST_F(TestControl, RecordsTheArgumentsOfTheLastCall) {
    // Drops the KVALcompmod call made by SetUp, so that the count at the end is 1 and not 2.
    kvaltest_reset();
    EXPECT_EQ(kvaltest_argc("KVALcompmodsec"), -1);
    // The arguments are recorded whether or not the call succeeds, so its result is not looked at.
    KVALcompmodsec("-s", "in.vd", "out.bim", nullptr, "pw", nullptr, "keys");
    ASSERT_EQ(kvaltest_argc("KVALcompmodsec"), 7);
    std::vector<std::string> want = {"-s", "in.vd", "out.bim", "(null)", "pw", "(null)", "keys"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(arg("KVALcompmodsec", i), want[size_t(i)]) << i;
    EXPECT_EQ(kvaltest_arg("KVALcompmodsec", 7), nullptr);

    KVALcompmod(nullptr, src.c_str(), nullptr, "c");
    EXPECT_EQ(arg("KVALcompmod", 1), src);
    EXPECT_EQ(arg("KVALcompmod", 3), "c");

    KVALloadmodsec("42", "*", "!CLONE!", nullptr, "priv", nullptr);
    EXPECT_EQ(arg("KVALloadmodsec", 0), "42");
    EXPECT_EQ(arg("KVALloadmodsec", 2), "!CLONE!");
    EXPECT_EQ(arg("KVALloadmodsec", 4), "priv");

    KVALsetdefstream(nullptr, 18, "vordapy:sys.stdout");
    EXPECT_EQ(arg("KVALsetdefstream", 0), "(null)");
    EXPECT_EQ(arg("KVALsetdefstream", 1), "18");
    EXPECT_EQ(arg("KVALsetdefstream", 2), "vordapy:sys.stdout");

    KVALexportprob(model, nullptr, "p.lp", nullptr);
    EXPECT_EQ(arg("KVALexportprob", 1), "(null)");
    EXPECT_EQ(arg("KVALexportprob", 2), "p.lp");
    // The model is recorded by its address, which differs between runs, so only null is ruled out.
    EXPECT_NE(arg("KVALexportprob", 0), "(null)");

    EXPECT_EQ(kvaltest_calls("KVALcompmod"), 1);
    kvaltest_reset();
    EXPECT_EQ(kvaltest_calls("KVALcompmod"), 0);
}

TEST_F(TestControl, CountsAndTracesFinish) {
    std::string trace = dir.file("trace.txt");
    ASSERT_EQ(kvaltest_trace(trace.c_str()), 0);
    ASSERT_EQ(kvaltest_force("KVALfinish", 3), 0);
    EXPECT_EQ(KVALfinish(), 3);
    EXPECT_EQ(kvaltest_calls("KVALfinish"), 1);
    EXPECT_EQ(KVALunloadmod(model), KVAL_ERR_ARG);  // it really finished
    // The trace is closed before it is read, so that its lines are in the file.
    ASSERT_EQ(kvaltest_trace(nullptr), 0);
    std::ifstream in(trace);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("KVALfinish\n"), std::string::npos) << all.str();
    EXPECT_NE(all.str().find("KVALunloadmod\t0x"), std::string::npos) << all.str();
}

TEST_F(TestControl, UnknownNamesAreRefused) {
    EXPECT_EQ(kvaltest_force("KVALnothing", 1), -1);
    EXPECT_EQ(kvaltest_force(nullptr, 1), -1);
    EXPECT_EQ(kvaltest_unforce("KVALnothing"), -1);
    EXPECT_EQ(kvaltest_force_text("KVALinit", "x"), -1);
    // An unknown name has a count of 0, while the other functions answer it with -1.
    EXPECT_EQ(kvaltest_calls("KVALnothing"), 0);
    EXPECT_EQ(kvaltest_argc(nullptr), -1);
    EXPECT_EQ(kvaltest_trace("/no/such/dir/trace"), -1);
}

}  // namespace
}  // namespace kval
