// Model maths at run time: aggregates over index sets with conditions,
// powers, the arithmetic builtins, set union / intersection / difference
// and formatted output, with their results on empty sets, their domain
// errors and overflow.
#include "tests/run_support.h"

#include <thread>

namespace kval::test {
namespace {

using Maths = RunFixture;

// Writes the elements of an integer or string set on one line.
constexpr char kShow[] =
    "proc show(s: set of integer) for e in s do write(e, \" \"); end writeln; end\n"
    "proc shows(s: set of string) for e in s do write(e, \" \"); end writeln; end\n";

struct ValueCase {
    const char *src;
    const char *out;
};

// Puts the model's source into the failure message, as the rows have no names.
std::ostream &operator<<(std::ostream &o, const ValueCase &c) { return o << c.src; }

// Each row is a small model whose whole output is compared, including the blank that `show` and
// `shows` leave before the line break. An empty set therefore prints just a line break.
TEST_F(Maths, ExpressionsGiveTheirValues) {
    // Several rows are chosen so that a wrong grouping gives another number. `sum(i in 1..4) i div
    // 2` divides each term, 0 + 1 + 1 + 2 = 4, where dividing the total would give 5. `2^3^2`
    // groups from the right: 512, not 64. `round` takes halves away from zero, so 2.5 becomes 3,
    // while `str` with precision 0 takes them to the even digit and writes 2.
    const ValueCase cases[] = {
        // aggregates over ranges, sets, lists, with conditions
        {"writeln(sum(i in 1..10) i, \" \", prod(i in 1..5) i);", "55 120\n"},
        {"public S: set of string = {\"a\", \"b\", \"c\"}; public c: array(S) of real;\n"
         "c[\"a\"] := 1.5; c[\"b\"] := 2; c[\"c\"] := 4;\n"
         "writeln(sum(s in S) c[s], \" \", max(s in S | s <> \"c\") c[s], \" \", min(s in S) c[s]);",
         "7.5 2 1.5\n"},
        {"writeln(sum(i in 1..4, j in 1..4 | i < j) i * j);", "35\n"},
        {"writeln(sum(i in 1..4 | i mod 2 = 0, j in 1..i) 1);", "6\n"},  // a later domain uses i
        {"writeln(sum(l in [[1, 2], [3]]) size(l));", "3\n"},
        {"public r: range = 3..5; writeln(sum(i in r) i, \" \", min(i in r) i - 10);", "12 -7\n"},
        // the body is a product: what follows a '+' is outside
        {"writeln(sum(i in 1..3) i * 2 + 100, \" \", sum(i in 1..3) (i + 1));", "112 9\n"},
        {"writeln(sum(i in 1..3) i * sum(j in 1..i) j);", "25\n"},
        // integer bodies give integers, a real body gives a real
        {"writeln(sum(i in 1..3) i / 2, \" \", sum(i in 1..4) i div 2, \" \", max(i in 1..3) 1.0 * i);", "3 4 3\n"},
        {"public x: real = sum(i in 1..3) i; public n: integer = prod(i in 1..3) i; writeln(x / 4, \" \", n);",
         "1.5 6\n"},
        // empty sets and conditions that keep nothing
        {"public e: set of integer; writeln(sum(i in e) i, \" \", prod(i in e) i, \" \", sum(i in 1..0) 2.5, "
         "\" \", prod(i in 1..0) 2.5);",
         "0 1 0 1\n"},
        {"writeln(sum(i in 1..5 | i > 5) i, \" \", prod(i in 1..5, j in 1..0) 7);", "0 1\n"},
        // indices are local to the aggregate; the names stay ordinary names
        {"private i = 100; writeln(sum(i in 1..3) i, \" \", i);", "6 100\n"},
        {"private sum = 5; private max = 2; writeln(sum + max);", "7\n"},
        {"private inf = exp(1000); writeln(min(x in [1.0, inf - inf, 0.5]) x, \" \", max(x in [inf, 2.0]) x);",
         "nan inf\n"},
        // powers
        {"writeln(2^10, \" \", 2^0, \" \", 0^0, \" \", (-2)^31, \" \", (-3)^3);", "1024 1 1 -2147483648 -27\n"},
        {"writeln(-2^2, \" \", 2^3^2, \" \", 2 * 3^2, \" \", 2^-1.0, \" \", 9^0.5, \" \", (-2.0)^3);",
         "-4 512 18 0.5 3 -8\n"},
        {"writeln(10.0^400, \" \", 0.5^2000, \" \", exp(1000), \" \", 0.0^0);", "inf 0 inf 1\n"},
        // builtins
        {"writeln(card({4, 5}), \" \", card(1..0), \" \", card(5..7), \" \", card({\"a\"} + {\"b\"}));", "2 0 3 2\n"},
        {"writeln(abs(-3), \" \", abs(-2.5), \" \", floor(-2.5), \" \", ceil(-2.5), \" \", ceil(2.1), \" \", ceil(4));",
         "3 2.5 -3 -2 3 4\n"},
        {"writeln(round(2.5), \" \", round(-2.5), \" \", round(2.49), \" \", exp(0), \" \", log(1), \" \", log(exp(2)));",
         "3 -3 2 1 0 2\n"},
        // set operations keep the left operand's order, then the right's
        {"show((1..5) + {9, 2}); show({9, 2, 4} + (1..3)); show((1..10) * {9, 2, 20}); show({9, 2, 20} * (1..10));",
         "1 2 3 4 5 9 \n9 2 4 1 3 \n2 9 \n9 2 \n"},
        {"show((1..5) - {4, 2}); show({7, 3} - (1..5)); show((1..3) - (1..3)); show((1..3) * (5..9));",
         "1 3 5 \n7 \n\n\n"},
        {"shows({\"a\", \"b\"} + {\"c\", \"a\"}); shows({\"a\", \"b\"} * {\"b\"}); shows({\"a\", \"b\"} - {\"b\"});",
         "a b c \nb \na \n"},
        {"public A: set of integer = {1, 2}; A := A + {3}; show(A); writeln(sum(i in A - {1}) i);", "1 2 3 \n5\n"},
        {"writeln(2.5 in {1.5} + {2.5}, \" \", 2 in (1..3) - {2});", "true false\n"},
        // formatted output: width (negative: aligned left) and precision
        {"writeln(\"[\", str(3.14159, 8, 2), \"][\", str(3.14159, -8, 3), \"][\", str(42, 5), \"][\", str(\"ab\", -4), \"]\");",
         "[    3.14][3.142   ][   42][ab  ]\n"},
        {"writeln(str(2, 6, 2), \"|\", str(true, 6), \"|\", str(123456, 3), \"|\", str(1e20, 0, 1), \"|\", str(-0.5, 0, 0));",
         "  2.00|  true|123456|100000000000000000000.0|-0\n"},
        // exact halves of the binary value go to the even digit
        {"writeln(str(2.5, 0, 0), \" \", str(3.5, 0, 0), \" \", str(0.125, 0, 2), \" \", str(1.005, 0, 2));",
         "2 4 0.12 1.00\n"},
        {"writeln(\"[\", str(10.0^400, 6, 2), \"][\", str(-exp(1000), -5), \"]\");", "[   inf][-inf ]\n"},
    };
    for (const ValueCase &c : cases) {
        rec().reset();
        Outcome o = run_source(std::string(kShow) + c.src);
        EXPECT_EQ(o.result, KVAL_RT_OK) << c << "\n" << o.err;
        EXPECT_EQ(o.out, c.out) << c;
    }
}

// The result code separates the kinds of failure: arithmetic ends in KVAL_RT_MATHERR, a bad width
// or precision for `str` in KVAL_RT_ERROR.
struct FaultCase {
    const char *src;
    int result;
    const char *message;  // with its place
};

std::ostream &operator<<(std::ostream &o, const FaultCase &c) { return o << c.src; }

// `sum` and `prod` over nothing have the neutral results 0 and 1, but `min` and `max` have none,
// so an empty domain ends the run, whether the set is empty or the condition keeps no element.
TEST_F(Maths, DomainErrorsAndOverflowEndTheRun) {
    // The integer rows lie beyond the 32-bit range: 1 + ... + 70000 is 2450035000, and 13! is
    // 6227020800 while 12! would still fit. 2^31 fails although (-2)^31 is accepted in the value
    // table, because the range reaches one further below zero. `2^-1` fails as an integer power;
    // `2^-1.0` has a real exponent and gives 0.5.
    const FaultCase cases[] = {
        {"writeln(min(i in 1..0) i);", KVAL_RT_MATHERR, ":1:9: run-time error: 'min' over no values"},
        {"public e: set of real;\nwriteln(max(x in e) x);", KVAL_RT_MATHERR, ":2:9: run-time error: 'max' over no values"},
        {"writeln(max(i in 1..3 | i > 5) 1.5);", KVAL_RT_MATHERR, "'max' over no values"},
        {"writeln(sum(i in 1..70000) i);", KVAL_RT_MATHERR, ":1:9: run-time error: integer overflow"},
        {"writeln(prod(i in 1..13) i);", KVAL_RT_MATHERR, "integer overflow"},
        {"writeln(2^31);", KVAL_RT_MATHERR, ":1:10: run-time error: integer overflow"},
        {"writeln((-2)^32);", KVAL_RT_MATHERR, "integer overflow"},
        {"writeln(2^-1);", KVAL_RT_MATHERR, "integer power with a negative exponent (use a real base)"},
        {"writeln(0.0^-1);", KVAL_RT_MATHERR, "division by zero"},
        {"writeln((-8.0)^(1/3));", KVAL_RT_MATHERR, "power of a negative number with a fractional exponent"},
        {"writeln(log(0));", KVAL_RT_MATHERR, "logarithm of a number that is not positive"},
        {"writeln(log(-1.5));", KVAL_RT_MATHERR, "logarithm of a number that is not positive"},
        {"writeln(ceil(3e9));", KVAL_RT_MATHERR, "value out of the integer range"},
        {"writeln(str(1, 1001));", KVAL_RT_ERROR, "field width 1001 is out of range (-1000 to 1000)"},
        {"writeln(str(1.5, 0, -1));", KVAL_RT_ERROR, "precision -1 is out of range (0 to 100)"},
    };
    for (const FaultCase &c : cases) {
        rec().reset();
        // Run without the `show` procedures in front, since the expected places count lines from
        // the start of the row's own source.
        Outcome o = run_source(c.src);
        EXPECT_EQ(o.result, c.result) << c << "\n" << o.err;
        // The argument fails before `writeln` has anything to write, so no partial line may
        // appear.
        EXPECT_EQ(o.out, "") << c;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c << "\n" << o.err;
    }
}

// The run spends its time inside one expression, so the stop request has to be noticed within the
// aggregate and not just between statements.
TEST_F(Maths, AggregatesOverLargeSetsCanBeStopped) {
    // The two ranges make 4 * 10^18 terms, far more than could finish before the stop. The body is
    // real because an integer sum of ones would overflow after about 2^31 terms and end the run
    // with an error instead.
    KVALmodel m = load("param N = 2000000000;\nprivate t: real = sum(i in 1..N, j in 1..N) 1.0;\nwriteln(t);");
    // The run blocks its caller, so it gets a thread of its own and leaves this one free to stop
    // it. The lambda uses m by reference, which holds because the thread is joined before m goes
    // out of scope.
    std::thread runner([&] {
        int code;
        EXPECT_EQ(KVALdbg_runmod(m, &code, nullptr, nullptr, nullptr), KVAL_RT_STOP);
    });
    while (!KVALisrunmod(m)) std::this_thread::yield();
    EXPECT_EQ(KVALstoprunmod(m), KVAL_OK);
    // Joining first means that the result has been checked and the run is over before its output
    // is read.
    runner.join();
    // `writeln` comes after the sum, so any output would mean that the run went on past the
    // aggregate.
    EXPECT_EQ(rec().written("out"), "");
}

}  // namespace
}  // namespace kval::test
