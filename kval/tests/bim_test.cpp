#include "bim/bim.h"
#include "bim/format.h"
#include "tests/support.h"

#include <gtest/gtest.h>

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
