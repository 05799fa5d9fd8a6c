// Token library: the byte tables both ways, lookahead and end-of-input
// rules, and the failure results of every operation.
#include "bindrv/bindrv.h"
#include "bindrv/transfer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vordapy::binary::byte_vector;
using vordapy::binary::memory_source;
using vordapy::binary::memory_source_state;
using vordapy::binary::vector_sink;

namespace {

using bytes = std::vector<uint8_t>;

}  // namespace

// Under AddressSanitizer an allocation beyond a child's memory limit comes
// back null, as it does without the sanitizer, instead of ending the child.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Spaces are skipped and every other step takes two characters, so the digits of a byte must come
// in complete pairs: a lone last digit would carry p past the terminator.
bytes hex(const char *text) {
    bytes out;
    for (const char *p = text; *p;) {
        if (*p == ' ') { ++p; continue; }
        // The pair is copied out first because strtoul reads on through adjacent digits: "1F20"
        // would otherwise parse as one number instead of 0x1F and 0x20.
        out.push_back(uint8_t(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Writes with one put operation into a fresh vector.
template <typename Put>
bytes written(Put put) {
    byte_vector sink;
    bindrv_ctx *ctx = bindrv_new(vector_sink, &sink);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot stand
    // in a function that returns bytes.
    EXPECT_EQ(put(ctx), 0);
    // The context holds the address of sink, so it is deleted while sink is still alive.
    bindrv_delete(ctx);
    return sink.to_vector();
}

// A source over fixed bytes that counts transfer calls.
struct counted_source {
    memory_source_state state;
    int calls = 0;
    bytes data;
    // state is declared before data and so is initialised first, when there is no buffer to point
    // at yet. The body fills it in once data owns the bytes. From then on state points into data,
    // so a plain copy of the object would still refer to the original's buffer.
    explicit counted_source(bytes b) : state{nullptr, 0, 0}, data(std::move(b)) {
        state = {data.data(), int64_t(data.size()), 0};
    }
    static size_t transfer(void *buffer, size_t size, size_t count, void *self) {
        auto *source = static_cast<counted_source *>(self);
        // Counted before delegating, so a call that finds no more bytes counts too.
        ++source->calls;
        return memory_source(buffer, size, count, &source->state);
    }
};

// Ties a source and a reading context together for one test. source_ is declared before ctx_, so
// it is complete when bindrv_new receives its address, and the destructor body deletes the context
// before source_ goes. A reader has to stay where it was built and must not be copied, because the
// context keeps that address and each copy would delete it again.
class reader {
public:
    explicit reader(bytes b) : source_(std::move(b)), ctx_(bindrv_new(counted_source::transfer, &source_)) {}
    explicit reader(const char *hex_text) : reader(hex(hex_text)) {}
    ~reader() { bindrv_delete(ctx_); }
    bindrv_ctx *ctx() const { return ctx_; }
    int calls() const { return source_.calls; }
    // Bytes the source has handed out so far, which includes a header that was looked at but not
    // consumed.
    int64_t position() const { return source_.state.position; }

private:
    counted_source source_;
    bindrv_ctx *ctx_;
};

// One value with its exact token; the tests use the table in both directions.
struct integer_case {
    int64_t value;
    const char *bytes;
};

// The cases sit on both sides of each change of form. 0 to 31 and -1 to -32 fit in the header; -32
// is 3F because the short negative form stores -1 - value. Beyond that the low three header bits
// hold the payload size minus one, bit 08 marks a negative, and the payload is the magnitude, low
// byte first: 256 gives 41 00 01 and -33 gives 48 21. Values outside 32 bits take at least five
// payload bytes, as 2147483648 does.
const integer_case kIntegers[] = {
    {0, "00"},
    {31, "1F"},
    {32, "40 20"},
    {-1, "20"},
    {-32, "3F"},
    {-33, "48 21"},
    {255, "40 FF"},
    {256, "41 00 01"},
    {65536, "42 00 00 01"},
    {2147483647, "43 FF FF FF 7F"},
    {-2147483647 - 1, "4B 00 00 00 80"},
    {2147483648LL, "44 00 00 00 80 00"},
    {-2147483649LL, "4C 01 00 00 80 00"},
    {4294967296LL, "44 00 00 00 00 01"},
    {INT64_MAX, "47 FF FF FF FF FF FF FF 7F"},
    {INT64_MIN, "4F 00 00 00 00 00 00 00 80"},
};

TEST(BindrvIntegers, PutLongWritesTheTable) {
    for (const auto &c : kIntegers)
        EXPECT_EQ(written([&](bindrv_ctx *ctx) { return bindrv_putlong(ctx, c.value); }), hex(c.bytes))
            << c.value;
}

TEST(BindrvIntegers, PutIntMatchesPutLongInRange) {
    for (const auto &c : kIntegers) {
        // The cast below would change these values, so their expected bytes would no longer apply.
        if (c.value < INT32_MIN || c.value > INT32_MAX) continue;
        EXPECT_EQ(written([&](bindrv_ctx *ctx) { return bindrv_putint(ctx, int32_t(c.value)); }), hex(c.bytes));
    }
}

TEST(BindrvIntegers, GetLongReadsTheTableBack) {
    for (const auto &c : kIntegers) {
        reader r(c.bytes);
        // A value absent from the table, so an output left unwritten shows up as a mismatch.
        int64_t value = 12345;
        ASSERT_EQ(bindrv_getlong(r.ctx(), &value), 0) << c.bytes;
        EXPECT_EQ(value, c.value);
        // End of input right after the value proves the whole token was consumed, payload
        // included.
        EXPECT_EQ(bindrv_nexttoken(r.ctx()), BINDRV_EOF);
    }
}

// A get that meets the wrong kind returns that kind as its result and consumes nothing. That is
// why getlong still succeeds after two refusals. getreal accepts INT tokens but not LONG ones.
TEST(BindrvIntegers, GetIntRefusesLongTokensAndLeavesThemPending) {
    reader r("44 00 00 00 80 00");
    int32_t small = 0;
    EXPECT_EQ(bindrv_getint(r.ctx(), &small), BINDRV_TYP_LONG);
    double real = 0;
    EXPECT_EQ(bindrv_getreal(r.ctx(), &real), BINDRV_TYP_LONG);
    int64_t value = 0;
    EXPECT_EQ(bindrv_getlong(r.ctx(), &value), 0);
    EXPECT_EQ(value, 2147483648LL);
}

// 50 is 40 with bit 10 set; both announce one payload byte, here 07.
TEST(BindrvIntegers, IgnoredHeaderBitReadsLikeThePlainHeader) {
    reader r("50 07");
    int32_t value = 0;
    ASSERT_EQ(bindrv_getint(r.ctx(), &value), 0);
    EXPECT_EQ(value, 7);
}

// 41 announces two payload bytes and only one follows. The second get fails the same way, yet the
// kind is still INT rather than end of input, because a failed integer read does not drop its
// header.
TEST(BindrvIntegers, TruncatedPayloadFailsAndKeepsTheHeader) {
    reader r("41 00");
    int64_t value = 0;
    EXPECT_EQ(bindrv_getlong(r.ctx(), &value), BINDRV_EOF);
    int32_t small = 0;
    EXPECT_EQ(bindrv_getint(r.ctx(), &small), BINDRV_EOF);
    EXPECT_EQ(bindrv_nexttoken(r.ctx()), BINDRV_TYP_INT);  // header still pending
}

struct real_case {
    double value;
    const char *bytes;
};

// The payload is the double's eight bytes, high byte first, with trailing zero bytes dropped; the
// header adds their count to 80. 1.5 is 3F F8 followed by six zero bytes, so it becomes 82 3F F8.
// 0.0 needs no payload, while 5e-324 needs all eight because only its last byte is set.
TEST(BindrvReals, PutAndGetTheTableBitForBit) {
    const real_case cases[] = {
        {0.0, "80"},
        {-0.0, "81 80"},
        {2.0, "81 40"},
        {1.5, "82 3F F8"},
        {0.1, "88 3F B9 99 99 99 99 99 9A"},
        {INFINITY, "82 7F F0"},
        {-INFINITY, "82 FF F0"},
        {5e-324, "88 00 00 00 00 00 00 00 01"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(written([&](bindrv_ctx *ctx) { return bindrv_putreal(ctx, c.value); }), hex(c.bytes));
        reader r(c.bytes);
        double value = 42;
        ASSERT_EQ(bindrv_getreal(r.ctx(), &value), 0);
        // Compared as memory because == treats 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(&value, &c.value, sizeof value), 0) << c.bytes;
    }
}

TEST(BindrvReals, NanKeepsItsPattern) {
    double nan = std::nan("");
    bytes b = written([&](bindrv_ctx *ctx) { return bindrv_putreal(ctx, nan); });
    reader r(b);
    double value = 0;
    ASSERT_EQ(bindrv_getreal(r.ctx(), &value), 0);
    // A NaN never equals itself, so only the bytes can be compared.
    EXPECT_EQ(std::memcmp(&value, &nan, sizeof value), 0);
}

// A double represents every 32-bit integer exactly, so the comparison needs no tolerance.
TEST(BindrvReals, IntTokensConvertExactly) {
    reader r("4B 00 00 00 80");
    double value = 0;
    ASSERT_EQ(bindrv_getreal(r.ctx(), &value), 0);
    EXPECT_EQ(value, -2147483648.0);
}

// These headers announce 9 to 31 payload bytes, more than a double has. For 89 all nine are
// present, so the refusal comes from the header and not from missing input. Position 1 shows that
// no payload byte was fetched.
TEST(BindrvReals, OverlongHeaderIsRefusedAndNotConsumed) {
    for (int header = 0x89; header <= 0x9F; ++header) {
        reader r(bytes{uint8_t(header), 1, 2, 3, 4, 5, 6, 7, 8, 9});
        double value = 0;
        EXPECT_EQ(bindrv_getreal(r.ctx(), &value), BINDRV_EOF);
        EXPECT_EQ(bindrv_nexttoken(r.ctx()), BINDRV_TYP_REAL);
        EXPECT_EQ(r.position(), 1);
    }
}

TEST(BindrvReals, ShortPayloadFails) {
    reader r("83 3F F8");
    double value = 0;
    EXPECT_EQ(bindrv_getreal(r.ctx(), &value), BINDRV_EOF);
}

// Writing reduces any nonzero flag to 1, so 7 gives C1. Reading does the same: C3 yields 1, not 3.
// Control codes occupy the low five header bits, which makes 31, or FF, the largest.
TEST(BindrvScalars, BooleansAndControls) {
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putbool(ctx, 1); }), hex("C1"));
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putbool(ctx, 7); }), hex("C1"));
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putbool(ctx, 0); }), hex("C0"));
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putctrl(ctx, BINDRV_CTRL_OPENLST); }), hex("E2"));
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putctrl(ctx, BINDRV_CTRL_CLOSELST); }), hex("E3"));
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putctrl(ctx, 31); }), hex("FF"));

    reader r("C1 C0 C3 E0 FF E6");
    // Neither 9 here nor -5 for code below is an expected result, so an untouched output would be
    // noticed.
    uint8_t flag = 9;
    ASSERT_EQ(bindrv_getbool(r.ctx(), &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(bindrv_getbool(r.ctx(), &flag), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(bindrv_getbool(r.ctx(), &flag), 0);
    EXPECT_EQ(flag, 1);
    int32_t code = -5;
    for (int expected : {0, 31, int(BINDRV_CTRL_NONE)}) {
        ASSERT_EQ(bindrv_getctrl(r.ctx(), &code), 0);
        EXPECT_EQ(code, expected);
    }
}

// Cycling letters make a lost or shifted byte visible, and the text holds no zero byte that would
// end it early as a C string.
std::string repeat(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char('a' + i % 26));
    return s;
}

// Lengths up to 30 are added to A0. From 31 on the header is BF, followed by an integer token
// holding length - 31: for 300 that is 269, or 010D, written as 41 0D 01.
TEST(BindrvStrings, LengthFormsBothWays) {
    struct { size_t length; const char *prefix; } cases[] = {
        {0, "A0"}, {1, "A1"}, {30, "BE"}, {31, "BF 00"}, {63, "BF 40 20"}, {300, "BF 41 0D 01"},
    };
    for (const auto &c : cases) {
        std::string text = repeat(c.length);
        bytes expected = hex(c.prefix);
        expected.insert(expected.end(), text.begin(), text.end());
        bytes b = written([&](bindrv_ctx *ctx) { return bindrv_putstring(ctx, text.c_str()); });
        EXPECT_EQ(b, expected) << c.length;
        reader r(b);
        char *read = nullptr;
        ASSERT_EQ(bindrv_getstring(r.ctx(), &read), 0);
        EXPECT_EQ(std::string(read), text);
        // The string returned by getstring belongs to the caller and is released with free.
        std::free(read);
    }
}

TEST(BindrvStrings, NullCountsAsEmptyAndBytesPassUnchanged) {
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putstring(ctx, nullptr); }), hex("A0"));
    EXPECT_EQ(written([](bindrv_ctx *ctx) { return bindrv_putstring(ctx, "\xC3\xA9"); }), hex("A2 C3 A9"));
}

TEST(BindrvStrings, LongStringsReadBackAcrossPieces) {
    std::string text = repeat((size_t(1) << 21) + 77);  // larger than one read piece
    bytes b = written([&](bindrv_ctx *ctx) { return bindrv_putstring(ctx, text.c_str()); });
    reader r(b);
    char *read = nullptr;
    ASSERT_EQ(bindrv_getstring(r.ctx(), &read), 0);
    EXPECT_EQ(std::string(read), text);
    std::free(read);
}

// The address space the process has mapped now, in bytes (0 if unknown).
rlim_t mapped_bytes() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    unsigned long long kib = 0;
    // Stops at the first match; if no line matches, kib stays 0 and the caller sees "unknown".
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
    std::fclose(status);
    return rlim_t(kib) * 1024;
}

// Runs `body` in a child process that may map at most `headroom` bytes more
// than it has now, and exits with the status `body` returns: an allocation
// beyond the headroom fails there (or aborts under a sanitizer).
template <typename Body>
int limited(rlim_t bytes, Body &body) {
    rlimit limit{bytes, bytes};
    // 100 separates a limit that could not be set from the results of the body.
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 100;
    return body();
}

// EXPECT_EXIT evaluates its statement in a child, so the limit never touches the test process.
// Only the exit status is checked: the body must report failure through a nonzero return value,
// not through assertions. _Exit ends the child without running exit handlers or static
// destructors.
template <typename Body>
void in_child_with_memory_limit(rlim_t headroom, Body body) {
    rlim_t now = mapped_bytes();
    // With an unknown size the limit would be the headroom alone rather than an amount on top of
    // current use, so the test stops here.
    ASSERT_GT(now, rlim_t(0));
    EXPECT_EXIT(std::_Exit(limited(now + headroom, body)), ::testing::ExitedWithCode(0), "");
}

TEST(BindrvStrings, HugeLengthWithFewBytesFailsWithoutHugeAllocation) {
    // Largest readable extension: 2^31 - 1 + 31 bytes announced, 3 present.
    // Reading must fail at the end of the bytes without ever asking for
    // the announced 2 GiB: the child may map only 256 MiB more.
    in_child_with_memory_limit(rlim_t(256) << 20, [] {
        reader r("BF 43 FF FF FF 7F 61 62 63");
        char *read = nullptr;
        int status = bindrv_getstring(r.ctx(), &read);
        std::free(read);
        // Other results become nonzero exit codes that still tell them apart: an unexpected
        // success exits with 10, and -2 exits with 12.
        return status == BINDRV_EOF ? 0 : 10 - status;  // -2: the allocation failed
    });
}

// Without this check the test above could pass merely because the limit had no effect.
TEST(BindrvStrings, MemoryLimitOfTheChildIsFelt) {
    // The measurement itself: the same limit refuses a 2 GiB allocation.
    in_child_with_memory_limit(rlim_t(256) << 20, [] {
        void *volatile huge = std::malloc(size_t(1) << 31);  // volatile: the call is not optimised away
        bool refused = huge == nullptr;
        std::free(huge);
        return refused ? 0 : 1;
    });
}

// Each malformed extension gives BINDRV_EOF, even when the cause is a wrong kind and not missing
// bytes. The negative ones matter because 31 + (-1) would otherwise pass for a length of 30. The
// pointer stays null, so there is nothing to free.
TEST(BindrvStrings, BadExtensionsAreRefused) {
    const char *cases[] = {
        "BF 44 00 00 00 80 00 61",  // LONG extension
        "BF 20 61",                 // negative extension
        "BF 48 FF 61",              // negative multi-byte extension
        "BF",                       // no extension at all
        "BF A1 61",                 // extension of another kind
    };
    for (const char *c : cases) {
        reader r(c);
        char *read = nullptr;
        EXPECT_EQ(bindrv_getstring(r.ctx(), &read), BINDRV_EOF) << c;
        EXPECT_EQ(read, nullptr) << c;
    }
}

TEST(BindrvStrings, ShortPayloadLeavesTheBufferToTheCaller) {
    reader r("A3 61 62");
    // Must start as null, since free runs whether or not the failed read stored a buffer.
    char *read = nullptr;
    EXPECT_EQ(bindrv_getstring(r.ctx(), &read), BINDRV_EOF);
    std::free(read);  // may be set; must be freeable either way
    // Unlike a truncated integer, a truncated string does not leave its header pending.
    EXPECT_EQ(bindrv_nexttoken(r.ctx()), BINDRV_EOF);
}

// The kind follows from the header byte alone, so no payload is supplied. Within 40 to 4F the low
// three bits decide: 43 means four payload bytes and is INT, 44 means five and is LONG.
TEST(BindrvReading, KindsOfEveryHeaderClass) {
    struct { uint8_t header; int kind; } cases[] = {
        {0x00, BINDRV_TYP_INT},  {0x3F, BINDRV_TYP_INT},    {0x43, BINDRV_TYP_INT},
        {0x44, BINDRV_TYP_LONG}, {0x4F, BINDRV_TYP_LONG},   {0x60, BINDRV_TYP_UNASSIGNED},
        {0x7F, BINDRV_TYP_UNASSIGNED}, {0x80, BINDRV_TYP_REAL}, {0xA0, BINDRV_TYP_STRING},
        {0xC0, BINDRV_TYP_BOOL}, {0xE0, BINDRV_TYP_CTRL},   {0xFF, BINDRV_TYP_CTRL},
    };
    for (const auto &c : cases) {
        reader r(bytes{c.header});
        EXPECT_EQ(bindrv_nexttoken(r.ctx()), c.kind) << int(c.header);
        EXPECT_EQ(bindrv_nexttoken(r.ctx()), c.kind);  // looking does not consume
        // The first look fetches the header and the second is answered from the byte the context
        // kept.
        EXPECT_EQ(r.calls(), 1);
    }
}

// All six gets meet the same pending 60. The numeric outputs can stay uninitialised because a
// refused get's output is never read here.
TEST(BindrvReading, UnassignedClassIsRefusedByEveryGet) {
    reader r("60");
    int32_t i32;
    int64_t i64;
    double real;
    uint8_t flag;
    char *text = nullptr;
    EXPECT_EQ(bindrv_getint(r.ctx(), &i32), BINDRV_TYP_UNASSIGNED);
    EXPECT_EQ(bindrv_getlong(r.ctx(), &i64), BINDRV_TYP_UNASSIGNED);
    EXPECT_EQ(bindrv_getreal(r.ctx(), &real), BINDRV_TYP_UNASSIGNED);
    EXPECT_EQ(bindrv_getbool(r.ctx(), &flag), BINDRV_TYP_UNASSIGNED);
    EXPECT_EQ(bindrv_getctrl(r.ctx(), &i32), BINDRV_TYP_UNASSIGNED);
    EXPECT_EQ(bindrv_getstring(r.ctx(), &text), BINDRV_TYP_UNASSIGNED);
    EXPECT_EQ(text, nullptr);
}

TEST(BindrvReading, WrongKindLeavesTheTokenForTheNextCall) {
    reader r("A1 61");
    int64_t value;
    EXPECT_EQ(bindrv_getlong(r.ctx(), &value), BINDRV_TYP_STRING);
    uint8_t flag;
    EXPECT_EQ(bindrv_getbool(r.ctx(), &flag), BINDRV_TYP_STRING);
    char *text = nullptr;
    ASSERT_EQ(bindrv_getstring(r.ctx(), &text), 0);
    EXPECT_STREQ(text, "a");
    std::free(text);
}

TEST(BindrvReading, EndOfInputIsFinalAndStopsTransfers) {
    reader r("01");
    int32_t value;
    ASSERT_EQ(bindrv_getint(r.ctx(), &value), 0);
    // Taken after the successful read, so only calls made while looking for the end are counted
    // below.
    int calls = r.calls();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bindrv_nexttoken(r.ctx()), BINDRV_EOF);
    EXPECT_EQ(bindrv_getint(r.ctx(), &value), BINDRV_EOF);
    EXPECT_EQ(r.calls(), calls + 1);  // one call found the end, none after it
}

TEST(BindrvContext, NullTransferGivesNoContext) { EXPECT_EQ(bindrv_new(nullptr, nullptr), nullptr); }

// The return value is the number of items accepted, as with fwrite, so 0 refuses everything.
size_t refusing_sink(void *, size_t, size_t, void *) { return 0; }

// One context serves all the calls: each put reports 1 on its own, whether its token is a lone
// header or has a payload.
TEST(BindrvContext, WritersReportRefusedBytes) {
    bindrv_ctx *ctx = bindrv_new(refusing_sink, nullptr);
    EXPECT_EQ(bindrv_putint(ctx, 1), 1);
    EXPECT_EQ(bindrv_putlong(ctx, INT64_MAX), 1);
    EXPECT_EQ(bindrv_putreal(ctx, 1.5), 1);
    EXPECT_EQ(bindrv_putbool(ctx, 1), 1);
    EXPECT_EQ(bindrv_putctrl(ctx, 1), 1);
    EXPECT_EQ(bindrv_putstring(ctx, "abc"), 1);
    bindrv_delete(ctx);
}

// A sink that accepts the first `budget` calls: a payload refused after its
// header was accepted must still be reported.
struct budget_sink {
    int budget;
    static size_t transfer(void *, size_t, size_t count, void *self) {
        auto *sink = static_cast<budget_sink *>(self);
        // The budget drops on refused calls too and can go below zero, so a test has to assign it
        // afresh rather than add to it.
        return sink->budget-- > 0 ? count : 0;
    }
};

// Header and payload reach the sink in separate calls, so a budget of one accepts the header and
// refuses what follows. For 1000, or 03E8, 41 gets through and E8 03 does not. Each value used
// here needs a payload; one that fits in its header would succeed.
TEST(BindrvContext, PayloadRefusedAfterHeader) {
    budget_sink sink{1};
    bindrv_ctx *ctx = bindrv_new(budget_sink::transfer, &sink);
    EXPECT_EQ(bindrv_putstring(ctx, "abc"), 1);
    sink.budget = 1;
    EXPECT_EQ(bindrv_putreal(ctx, 1.5), 1);
    sink.budget = 1;
    EXPECT_EQ(bindrv_putlong(ctx, 1000), 1);
    bindrv_delete(ctx);
}

}  // namespace
