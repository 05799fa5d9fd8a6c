#include "bim/bim.h"
#include "bim/container.h"
#include "bim/format.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace kval {
namespace {

Program sample() {
    mc::CompileResult r = test::compile(
        std::string(test::kShopSource) +
        "uses vdsystem; public t: text; public l: list of list of integer = [[1]];\n"
        "func f(x: real): real return x * 2; end writeln(f(1.5), \"s\", true);\n"
        "init to \"vordapy:\" price as \"P\" end\n");
    EXPECT_EQ(r.code, 0) << r.message;
    r.program.has_user_comment = true;
    r.program.user_comment = "made by a test";
    return r.program;
}

TEST(Bim, RoundTripKeepsEveryField) {
    Program p = sample();
    std::vector<uint8_t> image = bim::encode(p);
    Program q;
    ASSERT_EQ(bim::decode(image.data(), image.size(), q), "");
    // Encoding is a function of every field: equal images mean equal programs.
    EXPECT_EQ(bim::encode(q), image);
    EXPECT_EQ(q.name, "Shop");
    EXPECT_EQ(q.version, 1002003);
    EXPECT_EQ(q.user_comment, "made by a test");
    EXPECT_EQ(q.annotations.size(), p.annotations.size());
    EXPECT_EQ(q.routines.size(), p.routines.size());
    EXPECT_EQ(q.routines[1].code.size(), p.routines[1].code.size());
}

TEST(Bim, HeaderLayout) {
    std::vector<uint8_t> image = bim::encode(sample());
    ASSERT_GT(image.size(), bim::kHeaderSize);
    EXPECT_TRUE(std::equal(std::begin(bim::kMagic), std::end(bim::kMagic), image.begin()));
    EXPECT_EQ(image[8], bim::kFormatMajor);
    uint32_t payload = image[16] | image[17] << 8 | image[18] << 16 | uint32_t(image[19]) << 24;
    EXPECT_EQ(payload, image.size() - bim::kHeaderSize);
}

// The standard CRC-32 a bit at a time: what the checksum must equal.
uint32_t crc32_bitwise(const uint8_t *data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

TEST(Bim, ChecksumIsTheStandardCrc32) {
    const std::string check = "123456789";
    EXPECT_EQ(bim::crc32(reinterpret_cast<const uint8_t *>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(bim::crc32(nullptr, 0), 0u);
    // Every length and alignment around the sizes that a step of several
    // bytes works on, and a long range.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(70000);
    for (uint8_t &b : bytes) b = uint8_t(random());
    for (size_t start = 0; start < 8; ++start)
        for (size_t n : {size_t(1), size_t(3), size_t(7), size_t(8), size_t(15), size_t(31), size_t(33),
                         size_t(64), size_t(255), size_t(4097), bytes.size() - 8})
            EXPECT_EQ(bim::crc32(bytes.data() + start, n), crc32_bitwise(bytes.data() + start, n))
                << "start " << start << ", length " << n;
}

// The BIM files kept as fuzz seeds were written by earlier builds: their
// headers' checksums still match.
TEST(Bim, ChecksumsOfKeptFilesStillMatch) {
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(KVAL_BIM_SEEDS)) {
        if (entry.path().extension() != ".bim") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        bim::Container c;
        EXPECT_EQ(bim::read_container(image.data(), image.size(), c), "") << entry.path();
        ++files;
    }
    EXPECT_GE(files, 5u);
}

TEST(Bim, EveryTruncationFails) {
    std::vector<uint8_t> image = bim::encode(sample());
    for (size_t n = 0; n < image.size(); ++n) {
        Program q;
        EXPECT_NE(bim::decode(image.data(), n, q), "") << "length " << n;
    }
}

TEST(Bim, EveryByteFlipFails) {
    std::vector<uint8_t> image = bim::encode(sample());
    for (size_t i = 0; i < image.size(); ++i) {
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> bad = image;
            bad[i] ^= mask;
            Program q;
            EXPECT_NE(bim::decode(bad.data(), bad.size(), q), "") << "byte " << i;
        }
    }
}

// Below the checksum: every flipped payload byte either fails the checks
// or gives a program that passes the verifier (never a crash; run under
// the sanitizers this also proves no read goes astray).
TEST(Bim, PayloadFlipsAreCaughtByTheFieldChecks) {
    std::vector<uint8_t> image = bim::encode(sample());
    std::vector<uint8_t> payload(image.begin() + bim::kHeaderSize, image.end());
    size_t failed = 0;
    for (size_t i = 0; i < payload.size(); ++i) {
        std::vector<uint8_t> bad = payload;
        bad[i] ^= 0xFF;
        Program q;
        std::string why = bim::decode_payload(bad.data(), bad.size(), q);
        if (why.empty()) {
            EXPECT_EQ(verify_program(q), "");
        } else {
            ++failed;
        }
    }
    EXPECT_GT(failed, payload.size() / 4);
}

TEST(Bim, ForeignAndHugeDeclarationsFail) {
    Program q;
    const uint8_t text[] = "model M; writeln(1); just some text that is long enough";
    EXPECT_NE(bim::decode(text, sizeof text, q), "");
    std::vector<uint8_t> image = bim::encode(sample());
    image[12] = bim::kFlagSigned;  // a signed model cannot be verified here
    EXPECT_NE(bim::decode(image.data(), image.size(), q).find("signed"), std::string::npos);

    // A payload that announces a huge table must fail before allocating it.
    std::vector<uint8_t> payload = {0, 0, 0, 0, 0};                       // has_name, name ""
    payload.insert(payload.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0});           // version, sys_comment
    payload.insert(payload.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0});           // user comment, source
    payload.insert(payload.end(), {0xFF, 0xFF, 0x3F, 0x00});              // uses: 4 million
    EXPECT_NE(bim::decode_payload(payload.data(), payload.size(), q), "");
}

TEST(Bim, VerifierRefusesInconsistentPrograms) {
    Program base = sample();
    auto broken = [&](auto &&change) {
        Program p = base;
        change(p);
        return verify_program(p);
    };
    EXPECT_NE(broken([](Program &p) { p.routines[0].code.push_back(Insn{uint16_t(Op::Count_), 0, 0, 0}); }), "");
    EXPECT_NE(broken([](Program &p) { p.routines[0].code[0].a = 60000; }), "");
    EXPECT_NE(broken([](Program &p) {
        Insn j{uint16_t(Op::JMP), 0, 0, 0};
        j.set_jump(1000);
        p.routines[0].code.push_back(j);
        p.routines[0].pos.push_back({});
    }), "");
    EXPECT_NE(broken([](Program &p) { p.globals[0].type = 9999; }), "");
    EXPECT_NE(broken([](Program &p) { p.types.back().elem = uint32_t(p.types.size()); }), "");
    EXPECT_NE(broken([](Program &p) { p.routines.clear(); }), "");
    EXPECT_NE(broken([](Program &p) { p.blocks[0].labels[0].global = 9999; }), "");
}

}  // namespace
}  // namespace kval
