// Running models: results and exit codes, run-time errors with their
// place and call stack, parameters, stop and terminate from another
// thread, parallel runs, the forced result of test control.
#include "kvaltest.h"
#include "tests/run_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kval::test {
namespace {

using Runs = RunFixture;

// A program and the outcome its run must have. The result, the exit code and the output are
// compared as a whole, the error text only in part, since its messages begin with the path of a
// source file in a scratch folder.
struct ResultCase {
    const char *src;
    int result;
    int exit_code;
    const char *out;
    const char *err;  // a part of the error output ("" for none at all)
};

// Shows a case as its source text, so that a failed expectation inside the loop tells which
// program it was.
std::ostream &operator<<(std::ostream &o, const ResultCase &c) { return o << c.src; }

// Compiles, loads and runs each program by itself. A failed run reports exit code 0 and keeps what
// it wrote before the error, while exit(3) ends a run that still counts as KVAL_RT_OK.
TEST_F(Runs, ResultsExitCodesAndMessages) {
    const ResultCase cases[] = {
        {"writeln(\"hi\");", KVAL_RT_OK, 0, "hi\n", ""},
        {"writeln(\"a\"); exit(3); writeln(\"no\");", KVAL_RT_OK, 3, "a\n", ""},
        {"private z = 0;\nwriteln(\"before\");\nwriteln(1 div z);", KVAL_RT_MATHERR, 0, "before\n",
         ".vd:3:11: run-time error: division by zero"},
        {"private z = 0.0; writeln(1 / z);", KVAL_RT_MATHERR, 0, "", "division by zero"},
        {"private x = 2147483647; x := x + 1;", KVAL_RT_MATHERR, 0, "", "integer overflow"},
        {"private x = sqrt(-1.0);", KVAL_RT_MATHERR, 0, "", "square root of a negative number"},
        {"private s: stream; writeln(s, 1);", KVAL_RT_NULLREF, 0, "", "the stream is undefined"},
        {"public u: union(integer, string); writeln(u);", KVAL_RT_NULLREF, 0, "", "the union value is undefined"},
        {"func f(): integer if false then return 1; end end writeln(f());", KVAL_RT_ERROR, 0, "",
         "function f ends without returning a value"},
        {"public a: array(1..3) of integer; a[4] := 1;", KVAL_RT_ERROR, 0, "", "index [4] is not in the index sets"},
        {"uses vdsystem; public t: array(1..1048577) of text;", KVAL_RT_ERROR, 0, "",
         "array of texts too large (more than 2^20 entries)"},
        {"uses vdsystem; public t: array(1..1024, 1..1024) of text; writeln(str(t[1024, 1024]), \"|\");", KVAL_RT_OK,
         0, "|\n", ""},
        // entries kept when the index set grows, new ones empty texts
        {"uses vdsystem; public S: set of integer = {1}; public t: array(S) of text;\n"
         "t[1] := \"a\"; S := S + {2, 3}; writeln(str(t[1]), \"|\", str(t[3]), \"|\");",
         KVAL_RT_OK, 0, "a||\n", ""},
        {"private s: stream; s := open(\"no/such/folder/f.txt\", \"r\");", KVAL_RT_IOERR, 0, "", "cannot open 'no/such/folder/f.txt'"},
        {"private s: stream; s := open(\"rec:refused\", \"w\");", KVAL_RT_IOERR, 0, "", "cannot open 'rec:refused'"},
        {"private s: stream; s := open(\"rec:broken\", \"w\"); writeln(s, 1); close(s);", KVAL_RT_IOERR, 0, "",
         "cannot write to 'rec:broken'"},
        {"private s: stream; s := open(\"nodriver:x\", \"w\");", KVAL_RT_IOERR, 0, "", "no driver 'nodriver'"},
        {"private s: stream; s := open(\"rec:x\", \"w\"); close(s); close(s);", KVAL_RT_ERROR, 0, "", "stream is already closed"},
    };
    // All rows share the one recorder, so it is emptied before each row; otherwise the output of
    // an earlier program could be taken for that of the next. The two failing names are then given
    // anew.
    for (const ResultCase &c : cases) {
        rec().reset();
        rec().fail_open("refused");
        rec().fail_write("broken");
        Outcome o = run_source(c.src);
        EXPECT_EQ(o.result, c.result) << c << "\n" << o.err;
        EXPECT_EQ(o.exit_code, c.exit_code) << c;
        EXPECT_EQ(o.out, c.out) << c;
        // An empty text is found in every string, so a search could not show that nothing was
        // written. Rows without an expected message therefore compare the whole error output with
        // "".
        if (*c.err) {
            EXPECT_NE(o.err.find(c.err), std::string::npos) << c << "\n" << o.err;
        } else {
            EXPECT_EQ(o.err, "") << c;
        }
    }
}

// The short line waits in the output buffer, so the driver refuses it only when the buffer is
// handed over. That late failure must still become the result of the run and be told on the error
// stream, which works here.
TEST_F(Runs, FailingDefaultOutputIsAnIoErrorOfTheRun) {
    rec().fail_write("out");
    Outcome o = run_source("writeln(\"lost\");");
    EXPECT_EQ(o.result, KVAL_RT_IOERR);
    EXPECT_NE(o.err.find("cannot write to 'rec:out'"), std::string::npos) << o.err;
}

// A model whose driver block sends a message per label to the run's error
// stream and then ends well.
constexpr char kNoteModel[] = "public x: integer;\npublic y: integer;\ninit from \"rec:\" x, y end\nwriteln(\"done\");";

// Makes the recorder's driver send one message for each label it is asked to fill. With
// kNoteModel, whose block has the labels x and y, that gives two messages in a run.
void note_in_block(Recorder &r) {
    // The callback captures nothing and takes the context and the function table from its
    // arguments, so it speaks to whichever run called it.
    r.fill = [](KVALexecctx *ctx, const KVALnifn *t, const std::string &, int, void *) {
        // The table holds functions under one common pointer type; the entry has to be cast back
        // to its own type before the call, as a call through another type is undefined.
        reinterpret_cast<KVALni_message>(t[KVAL_NI_MESSAGE])(ctx, "rec: a note", 1);
        return true;
    };
}

// An error stream that cannot do its work, and the two texts that must then appear on the
// process's standard error instead: the lost message itself and the reason why the stream failed.
struct LostMessageCase {
    const char *name;
    const char *error_stream;  // the model's default error stream; "" a file in a missing folder
    const char *source;
    int result;
    const char *message;   // on the process's standard error
    const char *why;       // likewise: why the error stream failed
};

std::ostream &operator<<(std::ostream &o, const LostMessageCase &c) { return o << c.name; }

// Messages that cannot reach the error stream fall back to the process's standard error and turn a
// good run into KVAL_RT_IOERR. A run that has already failed, such as the division by zero, keeps
// its own result.
TEST_F(Runs, MessagesTheErrorStreamCannotTakeAreAnIoError) {
    const LostMessageCase cases[] = {
        {"unopenable file", "", kNoteModel, KVAL_RT_IOERR, "rec: a note\n", "cannot open '"},
        {"refused driver stream", "rec:refused", kNoteModel, KVAL_RT_IOERR, "rec: a note\n", "cannot open 'rec:refused'"},
        {"failing driver write", "rec:broken", kNoteModel, KVAL_RT_IOERR, "rec: a note\n",
         "cannot write to 'rec:broken'"},
        // A run that failed keeps the result of its failure.
        {"failed run", "rec:broken", "private z = 0;\nwriteln(1 div z);", KVAL_RT_MATHERR,
         ".vd:2:11: run-time error: division by zero\n", "cannot write to 'rec:broken'"},
    };
    for (const LostMessageCase &c : cases) {
        rec().reset();
        rec().fail_open("refused");
        rec().fail_write("broken");
        note_in_block(rec());
        // Loading sets "rec:err" as the error stream, so the stream of the case has to be set
        // after it.
        KVALmodel m = load(c.source);
        // The scratch folder is known only while the test runs, so the table marks this case with
        // an empty name and the path is built here. The missing folder makes it impossible to
        // open.
        std::string stream = *c.error_stream ? c.error_stream : dir.file("no/such/folder/err.txt");
        ASSERT_EQ(KVALsetdefstream(m, KVAL_STREAM_ERROR, stream.c_str()), 0);
        ::testing::internal::CaptureStderr();
        // The capture encloses nothing but the run, so the compared text holds no output of the
        // compile and the load.
        Outcome o = run(m);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.result, c.result) << c;
        EXPECT_EQ(o.exit_code, 0) << c;
        EXPECT_NE(err.find(c.message), std::string::npos) << c << "\n" << err;
        EXPECT_NE(err.find(std::string("run-time error: ") + c.why), std::string::npos) << c << "\n" << err;
        // The reason is told once, however many messages are lost.
        EXPECT_EQ(err.find(c.why), err.rfind(c.why)) << c << "\n" << err;
    }
    // The same model with a working error stream ends well.
    rec().reset();
    // The callback is set again after the reset, so that this run sends its notes just as the
    // failing ones did.
    note_in_block(rec());
    Outcome o = run_source(kNoteModel);
    EXPECT_EQ(o.result, KVAL_RT_OK);
    // One note for each of the two labels, each ended by a line break that the message itself does
    // not contain.
    EXPECT_EQ(o.err, "rec: a note\nrec: a note\n");
    EXPECT_EQ(o.out, "done\n");
}

// The error arises in f(0), below f(5) to f(1): six frames of f and one of the main program make
// seven. The same source is run with room for two of them, for none and for all.
TEST_F(Runs, CallStackHasAtMostTheStackDumpDepth) {
    const char *src =
        "func f(n: integer): integer\n"
        "  if n = 0 then return 1 div n; end\n"
        "  return f(n - 1);\n"
        "end\n"
        "writeln(f(5));\n";
    // Counts the lines that begin with "  at ". The line break in the pattern ties it to a line
    // start, and the line "  ... 5 more" does not match.
    auto frames = [](const std::string &err) {
        size_t n = 0;
        for (size_t at = err.find("\n  at "); at != std::string::npos; at = err.find("\n  at ", at + 1)) ++n;
        return n;
    };
    // The depth is a setting without a model argument, so it holds beyond this test's models. It
    // is saved here and put back before the results are checked.
    int saved = KVALgetsdmax();
    ASSERT_EQ(KVALsetsdmax(2), 0);
    Outcome two = run_source(src);
    ASSERT_EQ(KVALsetsdmax(0), 0);
    rec().reset();
    Outcome none = run_source(src);
    ASSERT_EQ(KVALsetsdmax(10), 0);
    rec().reset();
    Outcome all = run_source(src);
    KVALsetsdmax(saved);

    EXPECT_EQ(two.result, KVAL_RT_MATHERR);
    EXPECT_EQ(frames(two.err), 2u) << two.err;
    EXPECT_NE(two.err.find("  at function f (" ), std::string::npos) << two.err;
    // Seven frames less the two shown leave five.
    EXPECT_NE(two.err.find("  ... 5 more"), std::string::npos) << two.err;
    EXPECT_EQ(frames(none.err), 0u) << none.err;
    EXPECT_NE(none.err.find(".vd:2:26: run-time error: division by zero"), std::string::npos) << none.err;
    EXPECT_EQ(frames(all.err), 7u) << all.err;
    EXPECT_NE(all.err.find("  at main program (" ), std::string::npos) << all.err;
    EXPECT_NE(all.err.find(".vd:5:9)"), std::string::npos) << all.err;
}

// Runs one loaded model again and again with different parameter strings. Whatever a string does
// not name must have its default from the source, not the value of the run before.
TEST_F(Runs, ParametersOverrideDefaultsForOneRun) {
    KVALmodel m = load(
        "param N = 1; param NAME = \"x\"; param X = \"y\"; param F = false; param R = 0.5;\n"
        "writeln(N, \"|\", NAME, \"|\", X, \"|\", F, \"|\", R);");
    // Double quotes let a value hold a space, a pair of single quotes gives the empty text, and a
    // boolean may be written with a capital letter.
    Outcome set = run(m, "N=10,NAME=\"a b\",X='',F=True,R=2.5");
    EXPECT_EQ(set.result, KVAL_RT_OK) << set.err;
    EXPECT_EQ(set.out, "10|a b||true|2.5\n");
    rec().reset();
    // After the C++ escapes the runtime reads NAME="a\"b\\c", in which the backslash protects a
    // quote and a backslash. The order differs from that of the declarations, and X and R fall
    // back to y and 0.5 although the previous run had changed them.
    Outcome escaped = run(m, "NAME=\"a\\\"b\\\\c\",N=-3,F=0");
    EXPECT_EQ(escaped.out, "-3|a\"b\\c|y|false|0.5\n");
    rec().reset();
    Outcome defaults = run(m, nullptr);
    EXPECT_EQ(defaults.out, "1|x|y|false|0.5\n");
    rec().reset();
    Outcome subnormal = run(m, "R=5e-324");  // the smallest subnormal is a real like any other
    EXPECT_EQ(subnormal.result, KVAL_RT_OK) << subnormal.err;
    EXPECT_EQ(subnormal.out, "1|x|y|false|5e-324\n");

    // Strings that must be refused as a whole. 1e999 is too large for a double and 1e-400 lies
    // below the smallest subnormal, so neither may quietly become infinity or zero.
    struct Bad {
        const char *params;
        const char *message;
    } bad[] = {
        {"Q=1", "the model has no parameter 'Q'"},
        {"N=abc", "N is an integer, not 'abc'"},
        {"F=yes", "F is a boolean, not 'yes'"},
        {"N=''", "N is an integer, not ''"},
        {"N=\"5", "unterminated quoted value of parameter N"},
        {"R=1e999", "R is a real, not '1e999'"},
        {"R=1e-400", "R is a real, not '1e-400'"},
    };
    // The empty output shows that a bad parameter ends the run before the program's first
    // statement, as the model would otherwise write its line.
    for (const Bad &b : bad) {
        rec().reset();
        Outcome o = run(m, b.params);
        EXPECT_EQ(o.result, KVAL_RT_ERROR) << b.params;
        EXPECT_EQ(o.out, "") << b.params;
        EXPECT_NE(o.err.find(b.message), std::string::npos) << b.params << "\n" << o.err;
    }
}

// Waits (without a time limit: the test's own timeout guards it) until
// the model runs.
void wait_running(KVALmodel m) {
    while (!KVALisrunmod(m)) std::this_thread::yield();
}

// Runs three models at once: one that loops, which is stopped, and two that sleep, of which one is
// terminated and the other stopped. A request must therefore reach a run both at work and asleep.
TEST_F(Runs, StopAndTerminateFromAnotherThread) {
    // Both write a line that waits in the output buffer: a stopped run
    // still delivers it, a terminated one drops it.
    KVALmodel busy = load(
        "param FOREVER = true;\n"
        "private i = 0;\n"
        "write(\"partial\");\n"
        "while FOREVER do i := (i + 1) mod 1000; end\n"
        "writeln(\" ended\");",
        "busy");
    KVALmodel sleeper = load("write(\"partial\"); sleep(100000000); writeln(\"woke\");", "sleeper");
    KVALmodel stopped_sleeper = load("write(\"partial\"); sleep(100000000); writeln(\"woke\");", "stopped");
    // A model that is not running has nothing to stop or terminate, and both calls say so with
    // KVAL_ERR_STATE.
    EXPECT_EQ(KVALstoprunmod(busy), KVAL_ERR_STATE);
    EXPECT_EQ(KVALtermrunmod(sleeper), KVAL_ERR_STATE);

    KVALmodel models[] = {busy, sleeper, stopped_sleeper};
    int results[3] = {-1, -1, -1};
    std::vector<std::thread> threads;
    // Each thread takes its own copy of k, since the loop goes on changing the variable. It writes
    // only its own element of results, and these are read after the joins, so no lock is needed.
    for (int k = 0; k < 3; ++k)
        threads.emplace_back([&, k] {
            int code = 0;
            results[k] = KVALdbg_runmod(models[k], &code, nullptr, nullptr, nullptr);
        });
    // A request made too early would be refused with KVAL_ERR_STATE, as above, and its thread
    // would then loop or sleep on while the join waits for it.
    for (KVALmodel m : models) wait_running(m);
    EXPECT_EQ(KVALstoprunmod(busy), KVAL_OK);
    EXPECT_EQ(KVALtermrunmod(sleeper), KVAL_OK);
    EXPECT_EQ(KVALstoprunmod(stopped_sleeper), KVAL_OK);
    for (std::thread &t : threads) t.join();
    // Stopped and terminated runs report the same result; they differ in what happens to the
    // buffered output.
    for (int r : results) EXPECT_EQ(r, KVAL_RT_STOP);
    EXPECT_EQ(KVALisrunmod(busy), 0);
    EXPECT_EQ(rec().written("busy"), "partial");
    EXPECT_EQ(rec().written("stopped"), "partial");
    EXPECT_EQ(rec().written("sleeper"), "");
    // Whatever way a run ends, each stream it opened on the driver is closed again.
    EXPECT_EQ(rec().calls_of("close").size(), rec().calls_of("open").size());
    // A stopped model runs again.
    rec().reset();
    int code = -1;
    EXPECT_EQ(KVALdbg_runmod(busy, &code, "FOREVER=false", nullptr, nullptr), KVAL_RT_OK);
    EXPECT_EQ(rec().written("busy"), "partial ended\n");
}

TEST_F(Runs, ModelsRunInParallelThreads) {
    // Each run waits inside its init block until the other run has entered
    // its own: both can only get there if the runs overlap.
    std::mutex mu;
    std::condition_variable cv;
    int entered = 0;
    // The run that comes first sleeps until the second raises the count to 2 and wakes it; the
    // second finds the condition met at once. If the runs took turns, the wait would end after 60
    // seconds with met = 0, so the test fails instead of hanging.
    rec().fill = [&](KVALexecctx *, const KVALnifn *, const std::string &, int, void *ref) {
        std::unique_lock lock(mu);
        ++entered;
        cv.notify_all();
        bool met = cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= 2; });
        int32_t v = met ? 1 : 0;
        // The label is a model integer, so exactly four bytes are written at the place the driver
        // was given.
        std::memcpy(ref, &v, sizeof v);
        return true;
    };
    // Reducing at each step keeps the sum small: it stays below 1000003 + 100000, whereas the
    // plain total of 5000050000 would overflow a 32-bit integer.
    const char *src =
        "public met: integer;\n"
        "init from \"rec:\" met end\n"
        "private sum = 0;\n"
        "for i in 1..100000 do sum := (sum + i) mod 1000003; end\n"
        "writeln(met, \" \", sum);";
    // Separate output streams keep the text of the two runs apart in the recorder they share.
    KVALmodel m1 = load(src, "out1"), m2 = load(src, "out2");
    int r1 = -1, r2 = -1;
    std::thread t1([&] {
        int code;
        r1 = KVALdbg_runmod(m1, &code, nullptr, nullptr, nullptr);
    });
    std::thread t2([&] {
        int code;
        r2 = KVALdbg_runmod(m2, &code, nullptr, nullptr, nullptr);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(r1, KVAL_RT_OK);
    EXPECT_EQ(r2, KVAL_RT_OK);
    // 5000050000 mod 1000003, computed step by step
    int64_t sum = 0;
    // The result is 35000, since 5000 * 1000003 = 5000015000, so both runs must write "1 35000".
    for (int64_t i = 1; i <= 100000; ++i) sum = (sum + i) % 1000003;
    std::string want = "1 " + std::to_string(sum) + "\n";
    EXPECT_EQ(rec().written("out1"), want);
    EXPECT_EQ(rec().written("out2"), want);
}

// While a model runs, a second run and an unload are both refused, and neither disturbs the first
// run, which goes on until it is terminated.
TEST_F(Runs, OneModelRunsOnceAtATime) {
    KVALmodel m = load("sleep(100000000);");
    int first = -1;
    std::thread t([&] {
        int code;
        first = KVALdbg_runmod(m, &code, nullptr, nullptr, nullptr);
    });
    // Without this wait the call below could itself become the first run and sleep in this thread.
    wait_running(m);
    int code = 5;
    EXPECT_EQ(KVALdbg_runmod(m, &code, nullptr, nullptr, nullptr), KVAL_RT_ERROR);
    EXPECT_EQ(KVALunloadmod(m), KVAL_ERR_STATE);
    EXPECT_EQ(KVALtermrunmod(m), KVAL_OK);
    t.join();
    EXPECT_EQ(first, KVAL_RT_STOP);
}

// A forced result replaces the whole call: nothing is run, no stream is opened and the caller's
// exit code is left alone.
TEST_F(Runs, ForcedResultIsReturnedWithoutRunning) {
    KVALmodel m = load("writeln(\"ran\"); exit(4);");
    int token = 0;
    ASSERT_EQ(kvaltest_force("KVALdbg_runmod", KVAL_RT_BREAK), 0);
    // A value that the model does not produce, so that a write to it would show.
    int code = 77;
    // The model has no parameter N, so a real run would refuse this string with KVAL_RT_ERROR
    // instead of returning the forced result.
    EXPECT_EQ(KVALdbg_runmod(m, &code, "N=1", nullptr, &token), KVAL_RT_BREAK);
    EXPECT_EQ(code, 77);
    EXPECT_TRUE(rec().calls().empty());
    EXPECT_STREQ(kvaltest_arg("KVALdbg_runmod", 1), "N=1");
    // Lifts the forced result; the same call then runs the model and delivers its exit code 4.
    kvaltest_reset();
    EXPECT_EQ(KVALdbg_runmod(m, &code, nullptr, nullptr, nullptr), KVAL_RT_OK);
    EXPECT_EQ(code, 4);
}

}  // namespace
}  // namespace kval::test

namespace kval::test {
namespace {

// Extensions the runtime must refuse: another interface version, a failing
// init function. Their drivers must not be reachable.
const KVALdriverop kOldTable[] = {{0, nullptr}};
// Offers a driver named "old", so that an attempt to open "old:x" can tell whether the extension
// was taken in. The null entry closes the list.
const KVALdriver kOldDrivers[] = {{"old", kOldTable}, {nullptr, nullptr}};
const KVALservice kOldServices[] = {{KVAL_SERVICE_DRIVERS, kOldDrivers}, {0, nullptr}};
// The 2 counts the entries of kOldServices, its closing one included; the tables before it are
// empty.
const KVALextiface kOldRecord = {0, nullptr, 0, nullptr, 0, nullptr, 2, kOldServices};

// Returns 0 and a complete record, so the version 4000 alone is the ground for refusing it.
int init_old_version(const KVALnifn *, int *version, int *library, const void **record) {
    *version = 4000;
    *library = 1;
    *record = &kOldRecord;
    return 0;
}

// Reports the right version and the same record, so here the result 3 alone is the ground. A
// runtime that read the record in spite of it would find the driver.
int init_failing(const KVALnifn *, int *version, int *library, const void **record) {
    *version = KVAL_NATIVE_INTERFACE_VERSION;
    *library = 1;
    *record = &kOldRecord;
    return 3;
}

// Both cases register under one name, so the second registration has to replace the first init
// function for its own message to appear.
TEST_F(Runs, RefusedExtensionsAreNamedAndTheirDriversUnavailable) {
    struct Case {
        KVALextinit init;
        const char *message;
    } cases[] = {
        {&init_old_version, "extension 'oldext' uses interface version 4000, this runtime needs 5017"},
        {&init_failing, "extension 'oldext' failed to initialise (result 3)"},
    };
    for (const Case &c : cases) {
        rec().reset();
        ASSERT_LE(KVALregstatdso("oldext", c.init), 1);
        // Opening a stream on the refused extension's driver makes the run fail, and its error
        // output must hold both the refusal and the missing driver.
        Outcome o = run_source("private s: stream; s := open(\"old:x\", \"w\");");
        EXPECT_EQ(o.result, KVAL_RT_IOERR);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("no driver 'old'"), std::string::npos) << o.err;
        // The refusal is told once, at the first run after the registration.
        rec().reset();
        Outcome again = run_source("writeln(1);");
        EXPECT_EQ(again.err, "");
    }
}

}  // namespace
}  // namespace kval::test
