/*
 * Checks the process-wide part of the runtime's C interface: start-up, versions, registration, the
 * temporary directory, settings and shutdown. The state behind these calls belongs to the process
 * and outlives a single test, so several tests put a setting back before they end. The last two
 * compile a small model, load it and call KVALfinish, once with the model idle and once while a
 * second thread runs it.
 */
#include "kval.h"
#include "tests/support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace kval {
namespace {

// Two distinct functions, so that one name can be registered with different callbacks. The
// registration test looks only at what KVALregstatdso returns.
int dummy_init(const KVALnifn *, int *, int *, const void **) { return 0; }
int other_init(const KVALnifn *, int *, int *, const void **) { return 1; }

TEST(Process, InitAndVersions) {
    EXPECT_EQ(KVALinit(), 0);
    // A repeated call must succeed too: the run fixture calls KVALinit in SetUp before each of its
    // tests.
    EXPECT_EQ(KVALinit(), 0);
    EXPECT_NE(std::string(KVALgetversion()).find("Vorda runtime"), std::string::npos);
    EXPECT_EQ(KVALgetversions(KVAL_VERSION_NATIVE), KVAL_NATIVE_INTERFACE_VERSION);
    EXPECT_EQ(KVALgetversions(KVAL_VERSION_BIM), 100);
    EXPECT_EQ(KVALgetversions(KVAL_VERSION_LANGUAGE), 10000);
    EXPECT_EQ(KVALgetversions(KVAL_VERSION_SOLVER), 0);
    // A selector that is not known gives -1, which stays apart from the solver's 0.
    EXPECT_EQ(KVALgetversions(4), -1);
}

TEST(Process, LibraryPathIsTheFolderOfTheRuntime) {
    const char *p = KVALgetlibpath();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(p));
    bool found = false;
    for (auto &e : std::filesystem::directory_iterator(p))
        found = found || e.path().filename().string().find("kval_rt") != std::string::npos;
    EXPECT_TRUE(found) << p;
}

TEST(Process, RegisteringExtensions) {
    EXPECT_EQ(KVALregstatdso("testext", dummy_init), 0);
    EXPECT_EQ(KVALregstatdso("testext", other_init), 1);
    EXPECT_EQ(KVALregstatdso(nullptr, dummy_init), 2);
    EXPECT_EQ(KVALregstatdso("", dummy_init), 2);
    EXPECT_EQ(KVALregstatdso("x", nullptr), 2);
    // Length boundary of a name: 64 characters are refused, 63 are accepted.
    EXPECT_EQ(KVALregstatdso(std::string(64, 'n').c_str(), dummy_init), 2);
    EXPECT_EQ(KVALregstatdso(std::string(63, 'n').c_str(), dummy_init), 0);
}

TEST(Process, TemporaryDirectoryIsMadeOnFirstUseAndRemoved) {
    EXPECT_EQ(KVALremovetmpdir(), 0);  // nothing to remove
    // Copied into a string, because the path is still needed after the directory is gone.
    std::string d = KVALgettmpdir();
    ASSERT_TRUE(std::filesystem::is_directory(d));
    EXPECT_EQ(std::string(KVALgettmpdir()), d);
    // Makes the directory non-empty, so that removing it has to include its contents.
    std::filesystem::create_directories(d + "/sub");
    EXPECT_EQ(KVALremovetmpdir(), 0);
    EXPECT_FALSE(std::filesystem::exists(d));
    // The next request must make a directory again. Its path may differ from the first, so only
    // its existence is checked.
    std::string again = KVALgettmpdir();
    EXPECT_TRUE(std::filesystem::is_directory(again));
    EXPECT_EQ(KVALremovetmpdir(), 0);
}

TEST(Process, TextSettingsRoundTrip) {
    struct Setting {
        const char *(*get)();
        int (*set)(const char *);
    };
    // Both settings must return the text unchanged, colon and space included, and null must clear
    // them so that the getter returns null again.
    for (Setting s : {Setting{KVALgetbimprefix, KVALsetbimprefix}, Setting{KVALgetlocaledir, KVALsetlocaledir}}) {
        EXPECT_EQ(s.set("/a:/b c"), 0);
        EXPECT_STREQ(s.get(), "/a:/b c");
        EXPECT_EQ(s.set(nullptr), 0);
        EXPECT_EQ(s.get(), nullptr);
    }
}

TEST(Process, DefaultWorkingDirectoryMustExist) {
    test::ScratchDir dir;
    EXPECT_EQ(KVALgetdefworkdir(), nullptr);
    EXPECT_EQ(KVALsetdefworkdir(dir.path().c_str()), 0);
    EXPECT_EQ(std::string(KVALgetdefworkdir()), dir.path().string());
    // A missing path, a regular file and an empty string are each refused, and a refusal must
    // leave the earlier value in place.
    EXPECT_EQ(KVALsetdefworkdir((dir.path() / "missing").c_str()), KVAL_ERR_ARG);
    EXPECT_EQ(KVALsetdefworkdir(dir.write("file", "x").c_str()), KVAL_ERR_ARG);
    EXPECT_EQ(KVALsetdefworkdir(""), KVAL_ERR_ARG);
    EXPECT_EQ(std::string(KVALgetdefworkdir()), dir.path().string());  // unchanged
    EXPECT_EQ(KVALsetdefworkdir(nullptr), 0);
    EXPECT_EQ(KVALgetdefworkdir(), nullptr);
}

TEST(Process, StackDumpDepthRange) {
    EXPECT_EQ(KVALgetsdmax(), 10);
    EXPECT_EQ(KVALsetsdmax(3), 0);
    EXPECT_EQ(KVALgetsdmax(), 3);
    EXPECT_EQ(KVALsetsdmax(-1), KVAL_ERR_ARG);
    EXPECT_EQ(KVALgetsdmax(), 3);
    EXPECT_EQ(KVALsetsdmax(INT32_MAX), 0);  // deeper than any stack: all frames
    EXPECT_EQ(KVALgetsdmax(), INT32_MAX);
    // Puts back the value expected at the start of this test.
    EXPECT_EQ(KVALsetsdmax(10), 0);
}

TEST(Process, PackageDefaultStreams) {
    EXPECT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT, "vordapy:sys.stdout"), 0);
    EXPECT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_ERROR | KVAL_STREAM_APPEND, "err.log"), 0);
    EXPECT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_INPUT, nullptr), 0);
    EXPECT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT | KVAL_STREAM_LINBUF, nullptr), 0);
    EXPECT_EQ(KVALsetdefstream(nullptr, 1, "x"), KVAL_ERR_ARG);
}

TEST(Process, FinishUnloadsEverything) {
    test::ScratchDir dir;
    std::string src = dir.write("m.vd", "model M;");
    // With no output path the compiled file lands beside the source with its extension replaced,
    // so m.vd gives the m.bim loaded next.
    ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), nullptr, nullptr), 0);
    KVALmodel m = KVALloadmod(dir.file("m.bim").c_str(), "*");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KVALfinish(), 0);
    // The handle is stale by now, and the runtime must answer with an error instead of acting on
    // it.
    EXPECT_EQ(KVALunloadmod(m), KVAL_ERR_ARG);
}

TEST(Process, FinishTerminatesAModelStillRunning) {
    test::ScratchDir dir;
    // 100000 rounds of 5 ms each make the 500 s mentioned below.
    std::string src = dir.write("busy.vd", "for k in 1..100000 do sleep(5); end\nwriteln(\"after\");\n");
    ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), nullptr, nullptr), 0);
    KVALmodel m = KVALloadmod(dir.file("busy.bim").c_str(), "*");
    ASSERT_NE(m, nullptr);
    // -1 means that the run has not returned yet. It is atomic because the runner thread writes it
    // while this thread polls.
    std::atomic<int> result{-1};
    std::thread runner([&] {
        int code = 0;
        result = KVALdbg_runmod(m, &code, nullptr, nullptr, nullptr);
    });
    while (!KVALisrunmod(m)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above makes sure the run has begun; otherwise this could meet an idle model and
    // repeat the previous test.
    EXPECT_EQ(KVALfinish(), 0);
    // Without the terminate request the run would go on for 500 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls up to a deadline, since a plain join would block for the whole run if the stop request
    // had no effect.
    while (result == -1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(result.load(), KVAL_RT_STOP);
    if (result == -1) runner.detach();
    else runner.join();
}

}  // namespace
}  // namespace kval
