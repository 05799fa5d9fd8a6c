// The transfer functions' fread/fwrite contract.
#include "bindrv/transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace vordapy::binary;

TEST(MemorySource, ShortRequestCopiesWhatRemainsAndReportsZero) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    memory_source_state state{data, 5, 2};
    uint8_t out[8] = {};
    // Three bytes remain from position 2, too few for one 8-byte item, so the count is 0 even
    // though those bytes are copied and the position moves to the end.
    EXPECT_EQ(memory_source(out, 8, 1, &state), 0u);
    EXPECT_EQ(state.position, 5);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(memory_source(out, 1, 1, &state), 0u);
    EXPECT_EQ(state.position, 5);
}

TEST(MemorySource, CountsWholeItems) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7};
    memory_source_state state{data, 7, 0};
    uint8_t out[8] = {};
    EXPECT_EQ(memory_source(out, 2, 4, &state), 3u);  // 7 bytes = 3 whole pairs
    // The odd seventh byte is consumed too, although the returned count leaves it out.
    EXPECT_EQ(state.position, 7);
}

TEST(VectorSink, AppendsEveryPiece) {
    byte_vector sink;
    uint8_t a[] = {9}, b[] = {1, 2, 3};
    EXPECT_EQ(vector_sink(a, 1, 1, &sink), 1u);
    EXPECT_EQ(vector_sink(b, 3, 1, &sink), 1u);
    EXPECT_EQ(sink.to_vector(), (std::vector<uint8_t>{9, 1, 2, 3}));
    EXPECT_FALSE(sink.out_of_memory());
}

TEST(FileTransfers, WriteThenRead) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    char text[] = "abcdef";
    EXPECT_EQ(file_sink(text, 6, 1, file), 1u);
    // A stream opened for update needs a repositioning call between writing and reading; this one
    // also returns to the first byte.
    std::rewind(file);
    // Zero-filled and longer than the six bytes read, so EXPECT_STREQ finds a terminator.
    char back[8] = {};
    EXPECT_EQ(file_source(back, 6, 1, file), 1u);
    EXPECT_STREQ(back, "abcdef");
    EXPECT_EQ(file_source(back, 1, 1, file), 0u);
    std::fclose(file);
}

TEST(VectorSink, GrowsAcrossManyAppends) {
    byte_vector sink;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 5000; ++i) {
        uint8_t piece[3] = {uint8_t(i), uint8_t(i >> 8), 7};
        // Lengths cycle through 1, 2 and 3: i = 257 appends 1, 1, 7, and the whole loop appends
        // 9999 bytes.
        ASSERT_EQ(vector_sink(piece, size_t(1 + i % 3), 1, &sink), 1u);
        expected.insert(expected.end(), piece, piece + 1 + i % 3);
    }
    EXPECT_EQ(sink.to_vector(), expected);
}
