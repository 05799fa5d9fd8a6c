#include "kval.h"
#include "tests/support.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

namespace kval {
namespace {

class Models : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here or below skips the test body, so tests can rely on a compiled file;
        // TearDown still runs.
        ASSERT_EQ(KVALinit(), 0);
        src = dir.write("shop.vd", test::kShopSource);
        bim = dir.file("shop.bim");
        ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), bim.c_str(), nullptr), 0);
    }
    void TearDown() override {
        for (KVALmodel m : loaded) KVALunloadmod(m);
    }
    // Failed loads come back as null and are not recorded, so tests that expect a failure can use
    // this too.
    KVALmodel load(const std::string &path) {
        KVALmodel m = KVALloadmod(path.c_str(), "*");
        if (m) loaded.push_back(m);
        return m;
    }
    KVALmodel clone(KVALmodel m) {
        std::string number = std::to_string(prop(m, KVAL_PROP_NUMBER).i);
        // With the "!CLONE!" flag the first argument is the decimal number of a model that is
        // still loaded, not a path.
        KVALmodel c = KVALloadmodsec(number.c_str(), "*", "!CLONE!", nullptr, nullptr, nullptr);
        if (c) loaded.push_back(c);
        return c;
    }
    static KVALvalue prop(KVALmodel m, int code) {
        KVALvalue v;
        // Starts from a nonzero pattern, so a cell the getter leaves unwritten cannot pass for a
        // zero or null property.
        v.u = 0xDEADBEEF;
        EXPECT_EQ(KVALgetmodprop(m, code, &v), 0) << code;
        return v;
    }
    static std::map<std::string, std::string> annotations(KVALmodel m, const char *ident, const char *prefix) {
        // Without an array the call returns how many strings there are, not how many pairs: the
        // two annotations of "price" give 4.
        int n = KVALgetannotations(m, ident, prefix, nullptr, 0);
        EXPECT_GE(n, 0);
        // Clamped because a negative error code converted to size_t would ask for an enormous
        // vector.
        std::vector<const char *> texts(size_t(std::max(n, 0)), nullptr);
        EXPECT_EQ(KVALgetannotations(m, ident, prefix, texts.data(), n), n);
        std::map<std::string, std::string> out;
        // Names sit at even positions with their texts right after. The map drops the order, so
        // callers compare content only.
        for (int i = 0; i + 1 < n; i += 2) out[texts[size_t(i)]] = texts[size_t(i) + 1];
        return out;
    }

    test::ScratchDir dir;
    std::string src, bim;
    std::vector<KVALmodel> loaded;
};

TEST_F(Models, PropertiesOfALoadedModel) {
    KVALmodel m = load(bim);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(prop(m, KVAL_PROP_NAME).s, "Shop");
    EXPECT_GT(prop(m, KVAL_PROP_NUMBER).i, 0);
    EXPECT_EQ(prop(m, KVAL_PROP_VERSION).i, 1002003);
    EXPECT_NE(std::string(prop(m, KVAL_PROP_SYSCOMMENT).s).find("Vorda compiler"), std::string::npos);
    EXPECT_EQ(prop(m, KVAL_PROP_USERCOMMENT).s, nullptr);
    // The size is that of the BIM file on disk, in bytes.
    EXPECT_EQ(prop(m, KVAL_PROP_SIZE).u, test::read_bytes(bim).size());
    EXPECT_EQ(prop(m, KVAL_PROP_SECSTATUS).u, 0u);  // the whole cell is cleared
    EXPECT_EQ(prop(m, KVAL_PROP_FINGERPRINT).s, nullptr);
    KVALvalue v;
    // Called directly because prop() expects success, while these two calls must be refused.
    EXPECT_NE(KVALgetmodprop(m, 6, &v), 0);
    EXPECT_NE(KVALgetmodprop(m, KVAL_PROP_NAME, nullptr), 0);
    // From here on, the answers are those of a model that has been loaded but never run.
    EXPECT_EQ(KVALgetprobstat(m), -1);
    EXPECT_EQ(KVALgetobjval(m), 0.0);
    EXPECT_EQ(KVALexportprob(m, nullptr, nullptr, nullptr), KVAL_ERR_UNSUPPORTED);
    EXPECT_EQ(KVALresetmod(m), 0);
}

TEST_F(Models, ModelWithoutNameOrVersion) {
    std::string s = dir.write("anon.vd", "writeln(1);");
    // With no output path given, the compiled file is expected beside the source: anon.vd becomes
    // anon.bim.
    ASSERT_EQ(KVALcompmod(nullptr, s.c_str(), nullptr, nullptr), 0);
    KVALmodel m = load(dir.file("anon.bim"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(prop(m, KVAL_PROP_NAME).s, nullptr);
    EXPECT_EQ(prop(m, KVAL_PROP_VERSION).i, 0);
}

TEST_F(Models, ClonesAreIndependentInstances) {
    KVALmodel a = load(bim);
    ASSERT_NE(a, nullptr);
    KVALmodel b = clone(a);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_NE(prop(a, KVAL_PROP_NUMBER).i, prop(b, KVAL_PROP_NUMBER).i);
    EXPECT_STREQ(prop(b, KVAL_PROP_NAME).s, "Shop");
    EXPECT_EQ(prop(b, KVAL_PROP_SIZE).u, prop(a, KVAL_PROP_SIZE).u);
    // The clone outlives its source.
    ASSERT_EQ(KVALunloadmod(a), 0);
    // The source was loaded first, so it is the front entry; left there, TearDown would unload it
    // a second time.
    loaded.erase(loaded.begin());
    EXPECT_STREQ(prop(b, KVAL_PROP_NAME).s, "Shop");
    EXPECT_EQ(KVALgetmodprop(a, KVAL_PROP_NAME, nullptr), KVAL_ERR_ARG);
}

TEST_F(Models, CloningNeedsTheNumberOfALoadedModel) {
    ::testing::internal::CaptureStderr();
    // Covers empty, zero, negative, trailing letters, a number not in use, and one beyond the
    // range of a 32-bit int, which must not wrap round to some loaded model.
    for (const char *bad : {"", "0", "-1", "12x", "999999", "99999999999"})
        EXPECT_EQ(KVALloadmodsec(bad, "*", "!CLONE!", nullptr, nullptr, nullptr), nullptr) << bad;
    EXPECT_EQ(KVALloadmodsec(nullptr, "*", "!CLONE!", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(KVALloadmodsec(bim.c_str(), "*", "!OTHER!", nullptr, nullptr, nullptr), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no loaded model has number 999999"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown load flags '!OTHER!'"), std::string::npos) << err;
}

TEST_F(Models, SecuredLoadOfAPlainModel) {
    // The key file named here is never written by the test; a plain model must load regardless.
    KVALmodel m = KVALloadmodsec(bim.c_str(), "*", "", nullptr, nullptr, "keys.pub");
    ASSERT_NE(m, nullptr);
    loaded.push_back(m);
    EXPECT_STREQ(prop(m, KVAL_PROP_NAME).s, "Shop");
}

TEST_F(Models, DamagedAndForeignFilesGiveANullHandle) {
    std::vector<uint8_t> image = test::read_bytes(bim);
    ::testing::internal::CaptureStderr();
    for (size_t n : {size_t(0), size_t(10), size_t(24), image.size() / 2, image.size() - 1}) {
        std::string p = dir.file("cut.bim");
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), std::streamsize(n));
        EXPECT_EQ(load(p), nullptr) << n;
    }
    EXPECT_EQ(load(src), nullptr);                        // a source, not a BIM file
    EXPECT_EQ(load(dir.file("missing.bim")), nullptr);
    EXPECT_EQ(load(dir.path().string()), nullptr);        // a folder
    EXPECT_EQ(KVALloadmod(nullptr, "*"), nullptr);
    EXPECT_EQ(load("mem:&0x10"), nullptr);                // no block of ours
    EXPECT_EQ(load("mem:nothing"), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a BIM file"), std::string::npos) << err;
    EXPECT_NE(err.find("no memory block at 0x10"), std::string::npos) << err;
    EXPECT_NE(std::string(KVALgetlasterror()), "");
}

TEST_F(Models, AnnotationsByEntityAndPrefix) {
    KVALmodel m = load(bim);
    ASSERT_NE(m, nullptr);
    using Map = std::map<std::string, std::string>;
    // A null identifier selects the annotations of the model itself, and a null prefix lets all of
    // them through.
    EXPECT_EQ(annotations(m, nullptr, nullptr),
              (Map{{"doc", "Price list"}, {"author.name", "Ann"}, {"author.mail", "ann@example.org"}}));
    EXPECT_EQ(annotations(m, nullptr, "author."), (Map{{"author.name", "Ann"}, {"author.mail", "ann@example.org"}}));
    EXPECT_EQ(annotations(m, "price", nullptr), (Map{{"unit", "EUR"}, {"doc.short", "prices"}}));
    // The prefix is compared as plain text and needs no trailing dot: "doc" matches "doc.short"
    // and leaves out "unit".
    EXPECT_EQ(annotations(m, "price", "doc"), (Map{{"doc.short", "prices"}}));
    EXPECT_EQ(KVALgetannotations(m, "items", nullptr, nullptr, 0), 0);
    EXPECT_EQ(KVALgetannotations(m, "nothing", nullptr, nullptr, 0), 0);
    // A short array receives whole pairs only.
    const char *texts[3] = {nullptr, nullptr, nullptr};
    // Four strings are available and three slots offered: one pair fits, so 2 is returned and the
    // last slot stays null.
    EXPECT_EQ(KVALgetannotations(m, "price", nullptr, texts, 3), 2);
    EXPECT_EQ(texts[2], nullptr);
    EXPECT_LT(KVALgetannotations(nullptr, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(Models, PerModelDefaultStreams) {
    KVALmodel m = load(bim);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KVALsetdefstream(m, KVAL_STREAM_OUTPUT | KVAL_STREAM_LINBUF, "out.txt"), 0);
    EXPECT_EQ(KVALsetdefstream(m, KVAL_STREAM_ERROR, nullptr), 0);
    EXPECT_EQ(KVALsetdefstream(m, KVAL_STREAM_INPUT, "in.txt"), 0);
    // One call sets one stream: naming two is refused, as is appending to an input.
    EXPECT_EQ(KVALsetdefstream(m, KVAL_STREAM_OUTPUT | KVAL_STREAM_ERROR, "x"), KVAL_ERR_ARG);
    EXPECT_EQ(KVALsetdefstream(m, 64, "x"), KVAL_ERR_ARG);
    EXPECT_EQ(KVALsetdefstream(m, KVAL_STREAM_INPUT | KVAL_STREAM_APPEND, "x"), KVAL_ERR_ARG);
    // A non-null pointer that is no model must also be answered with an error.
    EXPECT_EQ(KVALsetdefstream(reinterpret_cast<KVALmodel>(&m), KVAL_STREAM_OUTPUT, "x"), KVAL_ERR_ARG);
}

TEST_F(Models, UnloadForgetsTheHandle) {
    // Loaded without the helper, since the test unloads the model itself.
    KVALmodel m = KVALloadmod(bim.c_str(), "*");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KVALunloadmod(m), 0);
    EXPECT_EQ(KVALunloadmod(m), KVAL_ERR_ARG);
    EXPECT_EQ(KVALresetmod(m), KVAL_ERR_ARG);
    EXPECT_EQ(KVALisrunmod(m), 0);
    EXPECT_EQ(KVALunloadmod(nullptr), KVAL_ERR_ARG);
}

TEST_F(Models, NumbersStayUniqueAcrossThreads) {
    constexpr int kThreads = 8, kEach = 25;
    // Each thread appends only to its own vector and the outer one is never resized, so no lock is
    // needed.
    std::vector<std::vector<int>> numbers(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it; the rest is by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The load() helper would push to the fixture's unguarded list from several
                // threads at once.
                KVALmodel m = KVALloadmod(bim.c_str(), "*");
                if (!m) {
                    ++failures;
                    continue;
                }
                std::string num;
                KVALvalue v;
                if (KVALgetmodprop(m, KVAL_PROP_NUMBER, &v) != 0) ++failures;
                numbers[size_t(t)].push_back(v.i);
                num = std::to_string(v.i);
                KVALmodel c = KVALloadmodsec(num.c_str(), "*", "!CLONE!", nullptr, nullptr, nullptr);
                // The order of the conditions matters: the name is read only once the clone exists
                // and the getter has succeeded.
                if (!c || KVALgetmodprop(c, KVAL_PROP_NAME, &v) != 0 || std::string(v.s) != "Shop") ++failures;
                if (c) {
                    KVALgetmodprop(c, KVAL_PROP_NUMBER, &v);
                    numbers[size_t(t)].push_back(v.i);
                }
                if (KVALunloadmod(m) != 0 || (c && KVALunloadmod(c) != 0)) ++failures;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<int> all;
    size_t total = 0;
    for (auto &v : numbers) {
        all.insert(v.begin(), v.end());
        total += v.size();
    }
    // A repeated number would make the set smaller than the total. Numbers of models already
    // unloaded are included, so reusing one fails as well.
    EXPECT_EQ(all.size(), total);
    // 8 threads, 25 rounds and 2 models a round give 400 numbers; this catches rounds that
    // recorded too few.
    EXPECT_EQ(total, size_t(kThreads * kEach * 2));
}

TEST_F(Models, StopAndTerminateNeedARunningModel) {
    KVALmodel m = load(bim);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KVALisrunmod(m), 0);
    // A valid but idle model gives the state error, whereas a null handle gives the argument
    // error.
    EXPECT_EQ(KVALstoprunmod(m), KVAL_ERR_STATE);
    EXPECT_EQ(KVALtermrunmod(m), KVAL_ERR_STATE);
    EXPECT_EQ(KVALstoprunmod(nullptr), KVAL_ERR_ARG);
}

TEST_F(Models, TypeCodesOfNamedTypes) {
    KVALmodel m = load(bim);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KVALfindtypecode(m, "integer"), KVAL_BASE_INTEGER);
    EXPECT_EQ(KVALfindtypecode(m, "text"), -1);  // the model does not use vdsystem
    std::string s = dir.write("t.vd", "uses vdsystem; public t: text;");
    ASSERT_EQ(KVALcompmod(nullptr, s.c_str(), nullptr, nullptr), 0);
    KVALmodel t = load(dir.file("t.bim"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(KVALfindtypecode(t, "text"), KVAL_BASE_TEXT);
    EXPECT_EQ(KVALfindtypecode(t, "nothing"), -1);
    int v = -1;
    // A text is read as a string, while the handle type below reports 0.
    EXPECT_EQ(KVALgettypeprop(t, KVAL_BASE_TEXT, KVAL_TYPEPROP_READAS, &v), 0);
    EXPECT_EQ(v, KVAL_BASE_STRING);
    EXPECT_EQ(KVALgettypeprop(t, KVAL_BASE_HANDLE, KVAL_TYPEPROP_READAS, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_NE(KVALgettypeprop(t, 77, KVAL_TYPEPROP_READAS, &v), 0);
}

}  // namespace
}  // namespace kval
