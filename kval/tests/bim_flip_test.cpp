// Damaged models must never hurt the runtime: 10,000 single-byte changes
// of a small compiled model, each with the checksum made to match so that
// the change reaches the field checks and the verifier, are each refused at
// load or run to a clean end (under the sanitizers: without a stray read).
#include "bim/bim.h"
#include "bim/format.h"
#include "fuzz/bounded_run.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <random>

namespace kval {
namespace {

// A little of everything the interpreter does: a loop, a call, strings,
// a set, a list, an array, output.
const char *const kSmallModel =
    "public names: set of string; public l: list of integer; public a: array(1..3) of real;\n"
    "func twice(x: integer): integer return x * 2; end\n"
    "public s: string; public n: integer;\n"
    "for i in 1..3 do a[i] := i / 2; append(l, twice(i)); end\n"
    "include(names, \"a\"); include(names, \"b\");\n"
    "for e in names do s := s + e; end\n"
    "while n < 5 do n := n + 1; end\n"
    "writeln(s, \" \", size(l), \" \", a[2], \" \", \"a\" in names);\n";

// Changes byte `at` of the image and fixes the checksum (only).
std::vector<uint8_t> flipped(const std::vector<uint8_t> &image, size_t at, uint8_t mask) {
    std::vector<uint8_t> bad = image;
    bad[at] ^= mask;
    uint32_t crc = bim::crc32(bad.data() + bim::kHeaderSize, bad.size() - bim::kHeaderSize);
    for (int i = 0; i < 4; ++i) bad[20 + size_t(i)] = uint8_t(crc >> (8 * i));
    return bad;
}

TEST(BimFlips, EveryChangedModelIsRefusedOrRunsToACleanEnd) {
    ASSERT_EQ(KVALinit(), 0);
    test::ScratchDir dir;
    ASSERT_EQ(KVALsetdefworkdir(dir.path().c_str()), 0);  // whatever a changed model opens lands here
    ASSERT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_ERROR, "/dev/null"), 0);  // the load failures
    mc::CompileResult r = test::compile(kSmallModel);
    ASSERT_EQ(r.code, 0) << r.message;
    const std::vector<uint8_t> image = bim::encode(r.program);

    std::minstd_rand rng(20240611);
    fuzz::BoundedRunner runner(std::chrono::milliseconds(20));
    int refused = 0, ran_ok = 0, ran_failed = 0;
    for (int i = 0; i < 10000; ++i) {
        size_t at = rng() % image.size();
        uint8_t mask = uint8_t(1 + rng() % 255);
        KVALmodel m = fuzz::load_image(flipped(image, at, mask));
        if (!m) {
            ++refused;
            continue;
        }
        ASSERT_EQ(KVALsetdefstream(m, KVAL_STREAM_OUTPUT, "/dev/null"), 0);
        ASSERT_EQ(KVALsetdefstream(m, KVAL_STREAM_ERROR, "/dev/null"), 0);
        ASSERT_EQ(KVALsetdefstream(m, KVAL_STREAM_INPUT, "mem:no-input"), 0);
        int code = 0;
        int result = runner.run(m, &code);
        EXPECT_TRUE(fuzz::is_clean_end(result)) << "byte " << at << " ^ " << int(mask) << ": result " << result;
        (result == KVAL_RT_OK ? ran_ok : ran_failed) += 1;
        ASSERT_EQ(KVALunloadmod(m), KVAL_OK);
    }
    KVALsetdefstream(nullptr, KVAL_STREAM_ERROR, nullptr);
    // Both ways out are taken: the changes reach the checks and the runs.
    EXPECT_GT(refused, 1000);
    EXPECT_GT(ran_ok, 100);
    std::printf("refused %d, ran to OK %d, ran to a run-time error or stop %d\n", refused, ran_ok, ran_failed);
}

}  // namespace
}  // namespace kval
