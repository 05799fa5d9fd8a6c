#include "kval.h"
#include "tests/support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace kval {
namespace {

// The default working directory outlasts a single test, so it is reset on both sides: before, so
// that nothing set earlier leaks in, and after, because some tests point it at their scratch
// folder. TearDown runs before dir is destroyed, so the setting is gone before the folder object
// is.
class CompilerApi : public ::testing::Test {
protected:
    void SetUp() override { KVALsetdefworkdir(nullptr); }
    void TearDown() override { KVALsetdefworkdir(nullptr); }
    test::ScratchDir dir;
};

// Compiles with stderr captured; returns the code, the message in `err`.
int compile_capture(std::string &err, const char *opts, const char *src, const char *dst,
                    const char *comment = nullptr) {
    ::testing::internal::CaptureStderr();
    // gtest allows one stderr capture at a time, so the call and the read that ends the capture
    // stay together, with nothing in between that could return early.
    int rc = KVALcompmod(opts, src, dst, comment);
    err = ::testing::internal::GetCapturedStderr();
    return rc;
}

TEST_F(CompilerApi, CompilesToTheGivenFile) {
    std::string src = dir.write("shop.vd", test::kShopSource);
    std::string dst = dir.file("out.bim");
    ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), dst.c_str(), "a comment"), KVAL_COMP_OK);
    EXPECT_TRUE(std::filesystem::exists(dst));
    KVALmodel m = KVALloadmod(dst.c_str(), "*");
    ASSERT_NE(m, nullptr);
    KVALvalue v;
    ASSERT_EQ(KVALgetmodprop(m, KVAL_PROP_USERCOMMENT, &v), 0);
    // The string is compared while the model is still loaded; the unload comes last.
    EXPECT_STREQ(v.s, "a comment");
    EXPECT_EQ(KVALunloadmod(m), 0);
}

TEST_F(CompilerApi, DefaultDestinationIsNextToTheSource) {
    std::string src = dir.write("a.model.vd", test::kShopSource);
    ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), nullptr, nullptr), KVAL_COMP_OK);
    // Only the last suffix is replaced: a.model.vd becomes a.model.bim, not a.bim.
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.model.bim")));
    std::string bare = dir.write("plain", "writeln(1);");
    ASSERT_EQ(KVALcompmod(nullptr, bare.c_str(), nullptr, nullptr), KVAL_COMP_OK);
    // A source without a suffix gets .bim added.
    EXPECT_TRUE(std::filesystem::exists(dir.file("plain.bim")));
}

// The source, the destination and the name given to KVALloadmod are all relative, and all three
// have to resolve against the folder set here rather than the process's own current directory.
TEST_F(CompilerApi, RelativePathsFollowTheDefaultWorkingDirectory) {
    dir.write("rel.vd", "model Rel;");
    ASSERT_EQ(KVALsetdefworkdir(dir.path().c_str()), 0);
    ASSERT_EQ(KVALcompmod(nullptr, "rel.vd", "rel-out.bim", nullptr), KVAL_COMP_OK);
    EXPECT_TRUE(std::filesystem::exists(dir.file("rel-out.bim")));
    KVALmodel m = KVALloadmod("rel-out.bim", "*");
    ASSERT_NE(m, nullptr);
    KVALunloadmod(m);
}

// The folder's files by name.
std::vector<std::string> files_in(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory iterator gives entries in no set order, so they are sorted to make the lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CompilerApi, CompilesIntoMemory) {
    std::string src = dir.write("m.vd", test::kShopSource);
    test::MemBlock blk;
    // Nothing is written to disk, not even a temporary file beside a
    // relative destination.
    ASSERT_EQ(KVALsetdefworkdir(dir.path().c_str()), 0);
    ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), blk.name(), nullptr), KVAL_COMP_OK);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"m.vd"});
    EXPECT_NE(blk.record().data, 0u);
    EXPECT_GT(blk.record().size, 24u);
    KVALmodel m = KVALloadmod(blk.name(), "*");
    ASSERT_NE(m, nullptr);
    KVALvalue v;
    ASSERT_EQ(KVALgetmodprop(m, KVAL_PROP_SIZE, &v), 0);
    EXPECT_EQ(v.u, blk.record().size);
    // Compiling again into the same record replaces its block.
    ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), blk.name(), nullptr), KVAL_COMP_OK);
    KVALfreememblk(&blk.record());
    EXPECT_EQ(KVALloadmod(blk.name(), "*"), nullptr);  // released: nothing to load
    // A freed record is no destination either: nothing is written there.
    std::string err;
    EXPECT_EQ(compile_capture(err, nullptr, src.c_str(), blk.name()), KVAL_COMP_OUTPUT);
    EXPECT_NE(err.find("error: no memory block at 0x"), std::string::npos) << err;
    KVALunloadmod(m);  // the loaded model does not depend on the block
}

// One failing compile. The name becomes part of the test's name, so it has to be unique and made
// of letters, digits and underscores.
struct FailCase {
    const char *name;
    const char *source;  // null: no such file
    const char *options;
    // Sends the output to a folder that does not exist, so that writing fails although the source
    // is good.
    bool bad_output;
    int code;
    // Searched for as a part of the output, so the folder in front of the file name may be left
    // out.
    const char *message;
};

std::ostream &operator<<(std::ostream &o, const FailCase &c) { return o << c.name; }

// Takes the parameter through WithParamInterface because CompilerApi already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class CompilerFailures : public CompilerApi, public ::testing::WithParamInterface<FailCase> {};

// A message has to reach the caller both ways, on stderr and through KVALgetlasterror, and no
// failure may leave a file at the destination, whichever step it came from.
TEST_P(CompilerFailures, GiveTheirCodeAndMessage) {
    const FailCase &c = GetParam();
    std::string src = c.source ? dir.write("f.vd", c.source) : dir.file("missing.vd");
    std::string dst = c.bad_output ? dir.file("no/such/dir/out.bim") : dir.file("out.bim");
    std::string err;
    EXPECT_EQ(compile_capture(err, c.options, src.c_str(), dst.c_str()), c.code) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(std::string(KVALgetlasterror()).find(c.message), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dst));
}

// KVAL_COMP_SYNTAX covers more than parsing here: an unreadable source and bad options give it
// too. In the last row -n replaces the file's name in messages, and the quotes keep the blank
// inside it; the column stays 6, where the semicolon of "x := ;" stands.
INSTANTIATE_TEST_SUITE_P(
    Table, CompilerFailures,
    ::testing::Values(
        FailCase{"syntax", "x := ;", nullptr, false, KVAL_COMP_SYNTAX, "f.vd:1:6: error: an expression expected"},
        FailCase{"semantic", "\n  y := 1;", nullptr, false, KVAL_COMP_SEMANTIC, "f.vd:2:3: error: undeclared name 'y'"},
        FailCase{"unreadable", nullptr, nullptr, false, KVAL_COMP_SYNTAX, "missing.vd: error: cannot read source"},
        FailCase{"output", "model M;", nullptr, true, KVAL_COMP_OUTPUT, "error: cannot write output"},
        FailCase{"options", "model M;", "-x", false, KVAL_COMP_SYNTAX, "unknown compiler option '-x'"},
        FailCase{"name_missing", "model M;", "-s -n", false, KVAL_COMP_SYNTAX, "option -n needs a NAME"},
        FailCase{"named_source", "x := ;", "-n \"my model.vd\"", false, KVAL_COMP_SYNTAX,
                 "my model.vd:1:6: error: an expression expected"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CompilerApi, NullSourceAndBadMemoryNames) {
    std::string err;
    // A null source gets the same code as a source file that cannot be read.
    EXPECT_EQ(compile_capture(err, nullptr, nullptr, nullptr), KVAL_COMP_SYNTAX);
    std::string src = dir.write("m.vd", "model M;");
    // The prefix marks a memory block, but zz is not a hexadecimal number. The source is valid, so
    // the error can only concern the destination.
    EXPECT_EQ(compile_capture(err, nullptr, src.c_str(), "mem:&0xzz"), KVAL_COMP_OUTPUT);
    EXPECT_NE(err.find("malformed memory block name"), std::string::npos) << err;
}

TEST_F(CompilerApi, SecuredCompileWithoutKeysIsPlainWithMissingKeysRefused) {
    std::string src = dir.write("s.vd", "model S;");
    std::string dst = dir.file("s.bim");
    EXPECT_EQ(KVALcompmodsec(nullptr, src.c_str(), dst.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(dst));
    std::string err;
    ::testing::internal::CaptureStderr();
    int rc = KVALcompmodsec(nullptr, src.c_str(), dir.file("k.bim").c_str(), nullptr, nullptr, "key", nullptr);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, KVAL_COMP_OUTPUT);
    // The argument is named; the text given (which might be a key) is not quoted.
    EXPECT_NE(err.find("private_key is neither a key text nor a readable key file (No such file or directory)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("'key'"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("k.bim")));
}

// A destination that is not a regular file is written into, never
// replaced; a folder is refused.
TEST_F(CompilerApi, DevicesAreWrittenIntoAndFoldersRefused) {
    std::string src = dir.write("d.vd", "model D;");
    ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), "/dev/null", nullptr), KVAL_COMP_OK);
    // Were the output put in place by renaming a temporary file over the destination, the device
    // would now be a regular file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    std::string err;
    EXPECT_EQ(compile_capture(err, nullptr, src.c_str(), dir.path().c_str()), KVAL_COMP_OUTPUT);
    EXPECT_NE(err.find("is a directory"), std::string::npos) << err;
}

// Threads compiling into memory at once each get their own model.
TEST_F(CompilerApi, ParallelCompilesIntoMemory) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Each thread writes its own element. Elements of vector<int> are separate objects, so this
    // needs no lock; vector<bool> packs its flags into shared words and would make the writes
    // race.
    std::vector<int> ok(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The sources are written by the main thread, before the thread that reads each one
        // starts, so dir is not used from several threads. The lambda copies t and src since both
        // end with this turn of the loop, while ok lives until after the joins.
        std::string src = dir.write("p" + std::to_string(t) + ".vd", "model P" + std::to_string(t) + ";");
        threads.emplace_back([&ok, t, src] {
            for (int i = 0; i < 20; ++i) {
                test::MemBlock blk;
                // A failure just returns and leaves the thread's flag at 0; the main thread counts
                // the flags after joining. The flag is set only after 20 good rounds, so a full
                // count stands for 8 * 20 = 160 correct compiles.
                if (KVALcompmod(nullptr, src.c_str(), blk.name(), nullptr) != 0) return;
                KVALmodel m = KVALloadmod(blk.name(), "*");
                KVALvalue v;
                if (!m || KVALgetmodprop(m, KVAL_PROP_NAME, &v) != 0) return;
                // Compared before the unload, while the model that supplied the name is still
                // loaded. A name from another thread's model would show that blocks or results
                // were mixed up.
                bool right = std::string(v.s) == "P" + std::to_string(t);
                if (KVALunloadmod(m) != 0 || !right) return;
            }
            ok[size_t(t)] = 1;
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), kThreads);
}

// The example models (one of them the example of docs/language.md) compile
// into memory and load with their declared name.
TEST_F(CompilerApi, ExampleModelsCompileAndLoad) {
    // Both files declare the model name Shop, so the messages give the file name to tell them
    // apart.
    const std::pair<const char *, const char *> examples[] = {{"shop.vd", "Shop"}, {"full.vd", "Shop"}};
    for (auto [file, name] : examples) {
        std::string src = std::string(KVAL_TEST_DATA) + "/" + file;
        test::MemBlock blk;
        ASSERT_EQ(KVALcompmod(nullptr, src.c_str(), blk.name(), nullptr), 0) << file;
        KVALmodel m = KVALloadmod(blk.name(), "*");
        ASSERT_NE(m, nullptr) << file;
        KVALvalue v;
        ASSERT_EQ(KVALgetmodprop(m, KVAL_PROP_NAME, &v), 0);
        EXPECT_STREQ(v.s, name);
        // No buffers are passed, only nulls and a size of 0; the return value alone has to show
        // that the model has annotations.
        EXPECT_GT(KVALgetannotations(m, nullptr, nullptr, nullptr, 0), 0) << file;
        KVALunloadmod(m);
    }
}

}  // namespace
}  // namespace kval
