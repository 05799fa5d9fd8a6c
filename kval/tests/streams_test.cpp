// Streams of running models: routing to a registered driver with the
// run's user pointer, buffering in pieces, line buffering, default streams
// of the model, of the package and of the process, reading in pieces,
// files and "mem:" blocks; reals as text; the diagnostics of compiles and
// loads on the package's error stream.
#include "exec/exec_values.h"
#include "tests/run_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

namespace kval::test {
namespace {

using Streams = RunFixture;

// Follows one run through the driver: which calls arrive, in what order, with what data, and with
// the user pointer given to the run.
TEST_F(Streams, NamedStreamGoesToItsDriverWithTheUserPointer) {
    KVALmodel m = load(
        "private s: stream; s := open(\"rec:data\", \"w\");\n"
        "write(s, \"a\"); write(s, 1, 2.5); writeln(s, true);\n"
        "close(s);\n"
        "writeln(\"done\");");
    // Only the address matters: it belongs to this test alone, so a call that carries it must have
    // got it from this run.
    int token = 0;
    Outcome o = run(m, nullptr, &token);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    std::vector<DriverCall> calls = rec().calls();
    std::vector<std::string> seen;
    for (const DriverCall &c : calls) {
        seen.push_back(c.op + " " + c.name);
        EXPECT_EQ(c.user, &token) << c.op << " " << c.name;
    }
    // Output is handed over when the stream closes, in one piece.
    std::vector<std::string> want = {"open data", "write data", "close data", "open out", "write out", "close out"};
    // The default output is opened only when the program first writes to it, hence after "data" is
    // closed. The error stream is not used and so does not appear.
    EXPECT_EQ(seen, want);
    EXPECT_EQ(calls[0].mode, KVAL_OPEN_WRITE);
    // Four values from three statements, written without separators: a, 1, 2.5 and true with the
    // line end.
    EXPECT_EQ(calls[1].data, "a12.5true\n");
    EXPECT_EQ(o.out, "done\n");
}

TEST_F(Streams, UserPointerIsNullWhenNoneIsGiven) {
    Outcome o = run_source("writeln(1);");
    ASSERT_EQ(o.result, KVAL_RT_OK);
    for (const DriverCall &c : rec().calls()) EXPECT_EQ(c.user, nullptr) << c.op;
}

TEST_F(Streams, OutputIsHandedOverInPieces) {
    Outcome o = run_source("for i in 1..1000 do write(\"0123456789\"); end");
    ASSERT_EQ(o.result, KVAL_RT_OK);
    std::vector<size_t> sizes;
    for (const DriverCall &c : rec().calls_of("write")) sizes.push_back(c.data.size());
    // 1000 * 10 = 10000 characters make two full pieces of 4096 and a rest of 1808, which is
    // handed over at the end of the run.
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
    EXPECT_EQ(o.out.size(), 10000u);
    // These twelve characters lie across the border at 4096, so a character lost or doubled
    // between two pieces would break the sequence.
    EXPECT_EQ(o.out.substr(4090, 12), "012345678901");
}

// With KVAL_STREAM_LINBUF a piece ends at each line end, not at each write: "two" waits for " 2".
// Text without a line end, like "three", goes out when the stream closes.
TEST_F(Streams, LineBufferedStreamsFlushAtLineEnds) {
    const char *src = "writeln(\"one\"); write(\"two\"); writeln(\" 2\"); write(\"three\");";
    for (bool linbuf : {true, false}) {
        rec().reset();
        KVALmodel m = load(src);
        // Replaces the output stream set by load() with one of the same name, so that only the
        // flag differs between the two rounds.
        ASSERT_EQ(KVALsetdefstream(m, KVAL_STREAM_OUTPUT | (linbuf ? KVAL_STREAM_LINBUF : 0), "rec:out"), 0);
        Outcome o = run(m);
        ASSERT_EQ(o.result, KVAL_RT_OK);
        std::vector<std::string> pieces;
        for (const DriverCall &c : rec().calls_of("write")) pieces.push_back(c.data);
        std::vector<std::string> want = linbuf ? std::vector<std::string>{"one\n", "two 2\n", "three"}
                                               : std::vector<std::string>{"one\ntwo 2\nthree"};
        EXPECT_EQ(pieces, want);
    }
}

// A stream set on the model wins; where the model has none, that of the package is used.
TEST_F(Streams, DefaultStreamsFollowTheModelThenThePackage) {
    KVALmodel own = load("writeln(\"own\"); writeln(stderr, \"oops\");");
    KVALmodel shared = load("writeln(\"shared\");");
    // Null takes away the stream that load() had set, so this model has none of its own.
    ASSERT_EQ(KVALsetdefstream(shared, KVAL_STREAM_OUTPUT, nullptr), 0);
    ASSERT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT | KVAL_STREAM_APPEND, "rec:pkg"), 0);
    Outcome a = run(own);
    Outcome b = run(shared);
    // The package's setting outlives the test's models, so it is cleared before the results are
    // checked.
    ASSERT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT, nullptr), 0);
    EXPECT_EQ(a.result, KVAL_RT_OK);
    EXPECT_EQ(b.result, KVAL_RT_OK);
    EXPECT_EQ(rec().written("out"), "own\n");
    EXPECT_EQ(rec().written("err"), "oops\n");
    EXPECT_EQ(rec().written("pkg"), "shared\n");
    for (const DriverCall &c : rec().calls_of("open"))
        if (c.name == "pkg") {
            // The stream was set with KVAL_STREAM_APPEND, so the mode may hold other bits besides
            // the write bit and is not compared as a whole.
            EXPECT_EQ(c.mode & KVAL_OPEN_WRITE, KVAL_OPEN_WRITE);
        }
}

TEST_F(Streams, FilesResolveAgainstTheWorkingDirectoryAndAppend) {
    // Adds one line to the file, then counts its lines. Reading at the end of the file yields an
    // empty text, which ends the loop.
    KVALmodel m = load(
        "private f: stream; f := open(\"notes.txt\", \"a\"); writeln(f, \"line\"); close(f);\n"
        "private g: stream; g := open(\"notes.txt\", \"r\"); private s: string; private n = 0;\n"
        "readln(g, s); while s <> \"\" do n := n + 1; readln(g, s); end\n"
        "writeln(n);");
    // The folder is kept as a copy, with the empty text standing for none, and is set back to null
    // in that case.
    const char *saved = KVALgetdefworkdir();
    std::string before = saved ? saved : "";
    ASSERT_EQ(KVALsetdefworkdir(dir.path().c_str()), 0);
    Outcome first = run(m);
    rec().reset();
    // The second run finds the line of the first and counts 2, which it could not if the file were
    // truncated or sought in another folder.
    Outcome second = run(m);
    KVALsetdefworkdir(before.empty() ? nullptr : before.c_str());
    EXPECT_EQ(first.out, "1\n") << first.err;
    EXPECT_EQ(second.out, "2\n") << second.err;
    std::ifstream in(dir.file("notes.txt"));
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "line\nline\n");
}

// The driver gives at most 3 characters per call, so numbers and words are spread over several
// pieces and must be put together again. The first readln also takes the line end, or the second
// would read an empty line.
TEST_F(Streams, DefaultInputIsReadInPiecesOfTheDriver) {
    KVALmodel m = load(
        "private a: integer; private b: integer; private s: string; private r: real; private f: boolean;\n"
        "readln(a, b); readln(s); read(r, f);\n"
        "writeln(a + b, \"|\", s, \"|\", r, \"|\", f);");
    ASSERT_EQ(KVALsetdefstream(m, KVAL_STREAM_INPUT, "rec:in"), 0);
    rec().set_input("in", "12 -7\nhello world\n3.5 TRUE\n", 3);
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "5|hello world|3.5|true\n");
    size_t total = 0;
    for (const DriverCall &c : rec().calls_of("read")) {
        EXPECT_LE(c.data.size(), 3u);
        total += c.data.size();
    }
    // The three lines have 6, 12 and 9 characters with their line ends, so all 27 are fetched,
    // none of them twice.
    EXPECT_EQ(total, 27u);
}

// A word that does not fit the variable's type ends the run, and the message names both the stream
// and the word.
TEST_F(Streams, BadInputIsAnIoError) {
    KVALmodel m = load("private a: integer; read(a);");
    ASSERT_EQ(KVALsetdefstream(m, KVAL_STREAM_INPUT, "rec:in"), 0);
    rec().set_input("in", "twelve", 0);
    Outcome o = run(m);
    EXPECT_EQ(o.result, KVAL_RT_IOERR);
    EXPECT_NE(o.err.find("bad input on 'rec:in': 'twelve' is not an integer"), std::string::npos) << o.err;
}

TEST_F(Streams, MemoryBlocksKeepDataBetweenRuns) {
    MemBlock block;
    // One model does both jobs, chosen by the parameter WRITE, so the second run shows that the
    // data survives between runs of the same model.
    std::string src = std::string("param WRITE = true;\nprivate w: stream; private x: integer;\n") +
                      "if WRITE then w := open(\"" + block.name() + "\", \"w\"); writeln(w, 41); close(w);\n"
                      "else w := open(\"" + block.name() + "\", \"r\"); read(w, x); writeln(x + 1); end";
    KVALmodel m = load(src);
    Outcome w = run(m);
    ASSERT_EQ(w.result, KVAL_RT_OK) << w.err;
    // The digits 4 and 1 and the line end.
    EXPECT_EQ(block.record().size, 3u);
    Outcome r = run(m, "WRITE=false");
    EXPECT_EQ(r.out, "42\n") << r.err;
    // A named block outlives the run and the model that wrote it.
    rec().reset();
    Outcome keep = run_source("private w: stream; w := open(\"mem:kept\", \"w\"); write(w, \"x y\"); close(w);");
    // Another model reads the block by its name. A string takes the rest of the line, the space
    // included.
    Outcome take = run_source("private w: stream; private s: string; w := open(\"mem:kept\", \"r\"); read(w, s); writeln(s);");
    EXPECT_EQ(keep.result, KVAL_RT_OK);
    EXPECT_EQ(take.out, "x y\n") << take.err;
    // Reading a block that was not written is an error, not an empty stream.
    Outcome missing = run_source("private w: stream; w := open(\"mem:never-written\", \"r\");");
    EXPECT_EQ(missing.result, KVAL_RT_IOERR);
    EXPECT_NE(missing.err.find("no memory block 'mem:never-written'"), std::string::npos) << missing.err;
}

// ---- reals as text ----------------------------------------------------------

struct RealCase {
    // A number and the exact text a model must write for it.
    double value;
    const char *text;
};

std::ostream &operator<<(std::ostream &o, const RealCase &c) { return o << c.text; }

class RealText : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealText, IsTheShortestFormInTheDocumentedLayout) {
    EXPECT_EQ(exec::format_real(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealText,
    ::testing::Values(RealCase{0.1 + 0.2, "0.30000000000000004"}, RealCase{0.1 + 0.7, "0.7999999999999999"},
                      RealCase{1.0 / 3, "0.3333333333333333"}, RealCase{2.0 / 3, "0.6666666666666666"},
                      RealCase{3.14159265, "3.14159265"}, RealCase{2.5, "2.5"}, RealCase{-1.25, "-1.25"},
                      RealCase{2.0, "2"}, RealCase{10.0, "10"}, RealCase{0.0, "0"}, RealCase{-0.0, "-0"},
                      RealCase{1e14, "100000000000000"}, RealCase{1e15, "1e+15"}, RealCase{1e20, "1e+20"},
                      RealCase{1e100, "1e+100"}, RealCase{123456789012345.6, "123456789012345.6"},
                      RealCase{9007199254740993.0, "9007199254740992"}, RealCase{0.0001, "0.0001"},
                      RealCase{0.00012345, "0.00012345"}, RealCase{1e-5, "1e-05"}, RealCase{1.5e-7, "1.5e-07"},
                      RealCase{5e-324, "5e-324"}, RealCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      RealCase{std::numeric_limits<double>::infinity(), "inf"},
                      RealCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      RealCase{std::numeric_limits<double>::quiet_NaN(), "nan"}));

// The fewest significant digits with which printf's %g reads back as v.
int fewest_digits(double v) {
    char buf[64];
    // Tries 1 to 16 digits in turn, so the first that reads back is the fewest. 17 digits are
    // enough for every finite double and need no test.
    for (int p = 1; p < 17; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, v);
        if (std::strtod(buf, nullptr) == v) return p;
    }
    return 17;
}

// The digits of a written real from its first non-zero digit to its last.
int significant_digits(const std::string &text) {
    // Zeros before the first other digit are skipped and those at the end dropped: "0.00012345"
    // counts 5 and "100000000000000" counts 1. The search stops at the e, so the exponent does not
    // count.
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return int(digits.size());
}

TEST(RealTextRoundTrip, ReadsBackWithTheFewestDigits) {
    // A fixed seed, so that a failure comes back with the same values in the next run.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns cover every exponent; random quotients the
        // values models compute.
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Every second value is a quotient of 0 to 99999 by 1 to 999; the added 1 keeps the
        // divisor from being zero.
        if (i % 2) v = double(random() % 100000) / double(random() % 999 + 1);
        // Random bits may also form an infinity or a NaN, and a NaN would fail the comparison
        // because it does not equal itself.
        if (!std::isfinite(v)) continue;
        std::string text = exec::format_real(v);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        // Zero has no significant digit for the count, while printf needs one to write it.
        if (v != 0) {
            ASSERT_EQ(significant_digits(text), fewest_digits(v)) << text;
        }
    }
}

// ---- diagnostics outside a run -----------------------------------------------

// Sets the package's default error stream for the lifetime of the object.
class PackageErrorStream {
public:
    explicit PackageErrorStream(const char *name, int flags = 0) {
        EXPECT_EQ(KVALsetdefstream(nullptr, KVAL_STREAM_ERROR | flags, name), 0);
    }
    // Goes back to no package stream, not to an earlier one, so these objects must not be nested.
    ~PackageErrorStream() { KVALsetdefstream(nullptr, KVAL_STREAM_ERROR, nullptr); }
    // A copy would clear the stream at its own end, while the first object still counts on it.
    PackageErrorStream(const PackageErrorStream &) = delete;
    PackageErrorStream &operator=(const PackageErrorStream &) = delete;
};

// Compiles a source with a syntax error and loads a file that is no BIM
// file; returns what reached the process's standard error.
std::string fail_compile_and_load(const ScratchDir &dir) {
    std::string src = dir.write("bad.vd", "public x: integer;\nx := ;\n");
    // Longer than a header, so that the load fails on the magic and not on the length.
    std::string not_bim = dir.write("not.bim", "plain text of more than a header's 24 bytes, no model");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(KVALcompmod(nullptr, src.c_str(), dir.file("bad.bim").c_str(), nullptr), KVAL_COMP_SYNTAX);
    EXPECT_EQ(KVALloadmod(not_bim.c_str(), "*"), nullptr);
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(Streams, DiagnosticsOutsideRunsGoToThePackageErrorStream) {
    std::string want = dir.file("bad.vd") + ":2:6: error: an expression expected, found ';'\n" +
                       "vorda: cannot load '" + dir.file("not.bim") + "': not a BIM file (bad magic)\n";
    {
        PackageErrorStream err("rec:pkgerr");
        // Nothing may reach standard error as long as the package stream works.
        EXPECT_EQ(fail_compile_and_load(dir), "");
    }
    EXPECT_EQ(rec().written("pkgerr"), want);
    // Each line is a stream of its own, opened without a run context.
    std::vector<std::string> seen;
    for (const DriverCall &c : rec().calls()) {
        seen.push_back(c.op + " " + c.name);
        EXPECT_EQ(c.user, nullptr);
        if (c.op == "open") {
            EXPECT_EQ(c.mode, KVAL_OPEN_WRITE);
        }
    }
    std::vector<std::string> lines = {"open pkgerr", "write pkgerr", "close pkgerr"};
    std::vector<std::string> twice = lines;
    // One round of open, write and close for the compile error and one for the failed load.
    twice.insert(twice.end(), lines.begin(), lines.end());
    EXPECT_EQ(seen, twice);
}

// A diagnostic must not be lost with its stream: without a usable package stream both messages
// appear on standard error. Only parts are searched for, since the reason for the stream's failure
// may stand there too.
TEST_F(Streams, DiagnosticsFallBackToTheProcessStandardError) {
    std::string want_compile = dir.file("bad.vd") + ":2:6: error: an expression expected";
    std::string want_load = "vorda: cannot load '" + dir.file("not.bim") + "': not a BIM file (bad magic)\n";
    auto expect_on_stderr = [&](const std::string &err) {
        EXPECT_NE(err.find(want_compile), std::string::npos) << err;
        EXPECT_NE(err.find(want_load), std::string::npos) << err;
    };
    // No package error stream, one that cannot be opened, one that cannot
    // be written, a file in a missing folder.
    expect_on_stderr(fail_compile_and_load(dir));
    rec().fail_open("refused");
    rec().fail_write("broken");
    for (const std::string &name : {std::string("rec:refused"), std::string("rec:broken"),
                                     dir.file("no/such/folder/err.txt")}) {
        PackageErrorStream err(name.c_str());
        expect_on_stderr(fail_compile_and_load(dir));
    }
}

TEST_F(Streams, DiagnosticsAppendToAFileWithAppend) {
    std::string path = dir.write("diag.txt", "earlier\n");
    {
        PackageErrorStream err(path.c_str(), KVAL_STREAM_APPEND);
        EXPECT_EQ(fail_compile_and_load(dir), "");
    }
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // A search backwards from position 0 can match only at the start, so this checks that the old
    // line is still there with the compile error right after it.
    EXPECT_EQ(all.rfind("earlier\n" + dir.file("bad.vd") + ":2:6: error: ", 0), 0u) << all;
    // The line break before the message shows that the second diagnostic was added on a line of
    // its own.
    EXPECT_NE(all.find("\nvorda: cannot load '"), std::string::npos) << all;
}

// A global counter, as the init function is a plain function and has no argument through which the
// test could pass its own.
int refused_inits = 0;
int init_refused(const KVALnifn *, int *version, int *library, const void **record) {
    ++refused_inits;
    *version = KVAL_NATIVE_INTERFACE_VERSION;
    *library = 1;
    *record = nullptr;
    // The version fits, so this result alone is the ground for the refusal.
    return 7;
}

TEST_F(Streams, ExtensionRefusedBeforeAnyRunIsToldByTheNextRun) {
    // A diagnostic on a driver stream initialises the extensions, before
    // any run does; the refusal still reaches the next run's error stream.
    ASSERT_LE(KVALregstatdso("refusedext", &init_refused), 1);
    // Counts only the calls caused by the diagnostics below.
    refused_inits = 0;
    {
        PackageErrorStream err("rec:pkgerr");
        fail_compile_and_load(dir);
    }
    // Two diagnostics open the driver stream, but the extensions are initialised only once.
    EXPECT_EQ(refused_inits, 1);
    Outcome o = run_source("writeln(1);");
    EXPECT_EQ(o.result, KVAL_RT_OK);
    EXPECT_NE(o.err.find("extension 'refusedext' failed to initialise (result 7)"), std::string::npos) << o.err;
    rec().reset();
    // The refusal has been told by then and is not repeated in a later run.
    EXPECT_EQ(run_source("writeln(1);").err, "");
}

}  // namespace
}  // namespace kval::test
