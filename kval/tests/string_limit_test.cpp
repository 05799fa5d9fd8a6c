// The string limit (2^26 bytes) wherever a string enters a model: a read
// from a stream, a text data block, the parameter text, concatenation and
// the NativeInterface's string entry. A string at the limit is taken, one
// byte more ends the run with ERROR and the documented message; words and
// lines are bounded while they are read.
#include "runtime/memblk.h"
#include "tests/run_support.h"

#include <cstring>

namespace kval::test {
namespace {

using StringLimit = RunFixture;

constexpr size_t kLimit = size_t(1) << 26;
const char *const kTooLong = "a string of more than 2^26 bytes";

// The bytes `prefix`, `count` times `fill`, `suffix` as a memory block.
void store(MemBlock &block, const std::string &prefix, size_t count, char fill, const std::string &suffix) {
    std::vector<uint8_t> bytes(prefix.begin(), prefix.end());
    bytes.resize(prefix.size() + count, uint8_t(fill));
    bytes.insert(bytes.end(), suffix.begin(), suffix.end());
    memblk::store(&block.record(), bytes);
}

// A run on input of `length` bytes: at the limit it gives `out`, one byte
// over it ends with `result` and `message`.
void expect_limit(const Outcome &o, size_t length, const std::string &out, int result, const char *message) {
    if (length == kLimit) {
        EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
        EXPECT_EQ(o.out, out);
    } else {
        EXPECT_EQ(o.result, result);
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

struct InputCase {
    const char *name;
    std::string prefix, suffix;
    std::string body;  // reads the block named BLOCK into s
};

std::string with_block(std::string body, const std::string &block) {
    for (size_t at; (at = body.find("BLOCK")) != std::string::npos;) body.replace(at, 5, block);
    return body;
}

const InputCase kInputs[] = {
    {"read", "", "\n", "private f: stream; f := open(\"BLOCK\", \"r\"); read(f, s);"},
    {"readCrLf", "", "\r\n", "private f: stream; f := open(\"BLOCK\", \"r\"); readln(f, s);"},
    {"readAtEnd", "", "", "private f: stream; f := open(\"BLOCK\", \"r\"); read(f, s);"},
    {"dataBlock", "s: \"", "\"\n", "init from \"BLOCK\" s end"},
};

// Each source is a test of its own: each moves a few hundred megabytes.
class StringInput : public RunFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(StringInput, StopsAtTheLimit) {
    const InputCase &c = GetParam();
    for (size_t length : {kLimit, kLimit + 1}) {
        rec().reset();
        MemBlock block;
        store(block, c.prefix, length, 'a', c.suffix);
        KVALmodel m = load("public s: string;\n" + with_block(c.body, block.name()) + "\nwriteln(size(s));");
        expect_limit(run(m), length, std::to_string(kLimit) + "\n", KVAL_RT_ERROR, kTooLong);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StringInput, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<InputCase> &info) { return info.param.name; });

// A word (an integer, a real, a boolean) is bounded as a string is; longer
// input is bad input, however it goes on.
TEST_F(StringLimit, WordsReadFromStreamsStopAtTheLimit) {
    for (size_t length : {kLimit, kLimit + 1}) {
        rec().reset();
        MemBlock block;
        store(block, "", length - 1, '0', "7 ");
        KVALmodel m = load("private n: integer; private f: stream; f := open(\"" + std::string(block.name()) +
                           "\", \"r\"); read(f, n); writeln(n);");
        expect_limit(run(m), length, "7\n", KVAL_RT_IOERR, "a word of more than 2^26 bytes");
    }
}

TEST_F(StringLimit, ParameterTextStopsAtTheLimit) {
    KVALmodel m = load("param S = \"\"; writeln(size(S));");
    for (size_t length : {kLimit, kLimit + 1}) {
        rec().reset();
        std::string params = "S='" + std::string(length, 'p') + "'";
        expect_limit(run(m, params.c_str()), length, std::to_string(kLimit) + "\n", KVAL_RT_ERROR, kTooLong);
    }
}

// Doubling reaches the limit exactly; one more byte is refused.
TEST_F(StringLimit, ConcatenationStopsAtTheLimit) {
    Outcome o = run_source(
        "private s = \"a\";\n"
        "for k in 1..26 do s := s + s; end\n"
        "writeln(size(s));\n"
        "s := s + \"b\";\n"
        "writeln(\"not reached\");");
    EXPECT_EQ(o.result, KVAL_RT_ERROR);
    EXPECT_EQ(o.out, std::to_string(kLimit) + "\n");
    EXPECT_NE(o.err.find(".vd:4:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(kTooLong), std::string::npos) << o.err;
}

// An extension asking for a string the model cannot hold gets null and
// the reason as the last error; one at the limit is made.
TEST_F(StringLimit, NativeInterfaceRefusesStringsOverTheLimit) {
    std::string at_limit(kLimit, 'n'), over(kLimit + 1, 'n');
    const char *made = nullptr, *refused = &at_limit[0];
    std::string why;
    rec().fill = [&](KVALexecctx *ctx, const KVALnifn *table, const std::string &, int, void *ref) {
        auto newstring = ni<KVALni_newstring>(table, KVAL_NI_NEWSTRING);
        refused = newstring(ctx, over.c_str());
        why = KVALgetlasterror();
        made = newstring(ctx, at_limit.c_str());
        std::memcpy(ref, &made, sizeof made);
        return made != nullptr;
    };
    Outcome o = run_source("public s: string; init from \"rec:\" s end writeln(size(s));");
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(why, kTooLong);
    EXPECT_EQ(o.out, std::to_string(kLimit) + "\n");
}

}  // namespace
}  // namespace kval::test
