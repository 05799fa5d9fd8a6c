// Interpreter benchmark (not a test). Usage:
//   kval_bench [ROUNDS]     the loops below, then the comparison workloads
//                           against Python and C, ROUNDS rounds each
//   kval_bench --run NAME   one run of a comparison workload's model (for
//                           profilers: perf, valgrind --tool=callgrind)
//
// The loops: the best of the rounds, less the same run without its loop.
// The comparison: every round times the model, the C function and the
// Python function in turn, so that a ratio is taken within one round on a
// shared machine; printed are the medians over the rounds and the lowest
// and highest ratio.
#include "kval.h"
#include "native_loops.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Case {
    const char *name;
    const char *source;
    const char *params;  // the case's work; the same with "R=0" is its set-up
};

const Case kCases[] = {
    {"for loop, 10,000,000 iterations (integer sum mod 1000)",
     "param R = 1;\nprivate s: integer;\n"
     "for k in 1..R do for i in 1..10000000 do s := (s + i) mod 1000; end end\n",
     "R=1"},
    {"while loop, 10,000,000 iterations",
     "param R = 1;\nprivate i: integer;\n"
     "for k in 1..R do i := 0; while i < 10000000 do i := i + 1; end end\n",
     "R=1"},
    {"sum of an array of 1,000,000 reals (10 sums)",
     "param R = 1;\npublic a: array(1..1000000) of real;\nprivate s: real;\n"
     "for i in 1..1000000 do a[i] := i * 0.5; end\n"
     "for k in 1..R do s := 0; for i in 1..1000000 do s := s + a[i]; end end\n",
     "R=10"},
    {"string concatenation, 1,000,000 times",
     "param R = 1;\nprivate s: string;\n"
     "for k in 1..R do for i in 1..1000000 do s := \"x\" + str(i mod 10); end end\n",
     "R=1"},
    {"calls of a function, 1,000,000 times",
     "param R = 1;\nfunc f(x: integer): integer return x + 1; end\nprivate s: integer;\n"
     "for k in 1..R do for i in 1..1000000 do s := f(s) mod 1000; end end\n",
     "R=1"},
};

// A workload written three times: as a model (whose exit code is its
// result mod 1000), in C and in Python (python_loops.py).
struct Workload {
    const char *name;    // the Python script's name for it
    const char *title;
    const char *source;
    int n;
    double (*native)(int n);
};

double native_numeric(int n) { return double(native_numeric_loop(n)); }
double native_array(int n) { return native_array_fill_sum(n); }
double native_while(int n) { return native_counting_while(n); }

const Workload kWorkloads[] = {
    {"numeric", "sum of (i mod 7)^2 mod 7, i to 10^7",
     "private s: integer;\n"
     "for i in 1..10000000 do s := s + (i mod 7)^2 mod 7; end\n"
     "exit(s mod 1000);\n",
     10000000, native_numeric},
    {"array", "1000 x 1000 array of reals: fill, then sum",
     "public a: array(1..1000, 1..1000) of real;\nprivate s: real;\n"
     "for i in 1..1000 do for j in 1..1000 do a[i, j] := i + j; end end\n"
     "for i in 1..1000 do for j in 1..1000 do s := s + a[i, j]; end end\n"
     "exit(floor(s) mod 1000);\n",
     1000, native_array},
    {"while", "counting while-loop to 10^7",
     "private i: integer;\n"
     "while i < 10000000 do i := i + 1; end\n"
     "exit(i mod 1000);\n",
     10000000, native_while},
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Seconds of one run; its exit code into `code`.
double seconds_of_run(KVALmodel m, const char *params, int *code = nullptr) {
    int exit_code = 0;
    auto t0 = Clock::now();
    int rc = KVALdbg_runmod(m, &exit_code, params, nullptr, nullptr);
    double s = since(t0);
    if (rc != KVAL_RT_OK) {
        std::fprintf(stderr, "run failed with result %d\n", rc);
        std::exit(1);
    }
    if (code) *code = exit_code;
    return s;
}

// Compiles a model through a source file in the temporary directory.
KVALmodel compiled(const std::string &name, const char *source) {
    std::string dir = KVALgettmpdir() ? KVALgettmpdir() : "/tmp";
    std::string src = dir + "/" + name + ".vd", bim = dir + "/" + name + ".bim";
    std::ofstream(src) << source;
    if (KVALcompmod(nullptr, src.c_str(), bim.c_str(), nullptr) != 0) return nullptr;
    return KVALloadmod(bim.c_str(), "*");
}

// The Python loop's seconds and result, timed inside Python.
bool python_run(const char *workload, double &seconds, long long &result) {
    std::string cmd = std::string("python3 '") + KVAL_BENCH_PYTHON + "' " + workload;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return false;
    bool ok = std::fscanf(p, "%lf %lld", &seconds, &result) == 2;
    return pclose(p) == 0 && ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Spread {
    double median, low, high;
};
Spread spread_of(const std::vector<double> &v) {
    return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

int run_loops(int repeats) {
    int n = 0;
    for (const Case &c : kCases) {
        KVALmodel m = compiled("bench" + std::to_string(++n), c.source);
        if (!m) return 1;
        double best = 1e100, setup = 1e100;
        for (int r = 0; r < repeats; ++r) {
            setup = std::min(setup, seconds_of_run(m, "R=0"));
            best = std::min(best, seconds_of_run(m, c.params));
        }
        std::printf("%-58s %8.3f s\n", c.name, best - setup);
        KVALunloadmod(m);
    }
    return 0;
}

int run_comparison(int rounds) {
    std::printf("\n%-44s %9s %9s %9s   %-19s %-19s\n", "workload (medians of rounds)", "Vorda s", "Python s",
                "C s", "Vorda/Python", "Vorda/C");
    for (const Workload &w : kWorkloads) {
        KVALmodel m = compiled(std::string("cmp_") + w.name, w.source);
        if (!m) return 1;
        std::vector<double> vorda, c, py, to_py, to_c;
        for (int r = 0; r < rounds; ++r) {
            int code = 0;
            double tv = seconds_of_run(m, "", &code);
            auto t0 = Clock::now();
            double native = w.native(w.n);
            double tc = since(t0);
            double tp = 0;
            long long py_result = 0;
            if (!python_run(w.name, tp, py_result)) {
                std::fprintf(stderr, "python3 failed on %s\n", w.name);
                return 1;
            }
            long long expect = static_cast<long long>(native) % 1000;
            if (code != expect || py_result % 1000 != expect) {
                std::fprintf(stderr, "%s: results differ (model %d, C %lld, Python %lld, mod 1000)\n", w.name,
                             code, expect, py_result % 1000);
                return 1;
            }
            vorda.push_back(tv), c.push_back(tc), py.push_back(tp);
            to_py.push_back(tv / tp), to_c.push_back(tv / tc);
        }
        Spread rp = spread_of(to_py), rc = spread_of(to_c);
        std::printf("%-44s %9.4f %9.4f %9.4f   %5.2f (%5.2f-%5.2f) %5.1f (%4.1f-%5.1f)\n", w.title, median(vorda),
                    median(py), median(c), rp.median, rp.low, rp.high, rc.median, rc.low, rc.high);
        KVALunloadmod(m);
    }
    return 0;
}

// One run of a comparison workload's model, for a profiler.
int run_one(const char *name) {
    for (const Workload &w : kWorkloads) {
        if (std::strcmp(w.name, name) != 0) continue;
        KVALmodel m = compiled(std::string("one_") + w.name, w.source);
        if (!m) return 1;
        int code = 0;
        std::printf("%s: %.4f s, exit code %d\n", w.name, seconds_of_run(m, "", &code), code);
        KVALunloadmod(m);
        return 0;
    }
    std::fprintf(stderr, "unknown workload %s (numeric, array, while)\n", name);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (KVALinit() != 0) return 1;
    int rc;
    if (argc > 2 && std::strcmp(argv[1], "--run") == 0) {
        rc = run_one(argv[2]);
    } else {
        int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
        rc = run_loops(std::min(rounds, 3));
        if (rc == 0) rc = run_comparison(rounds);
    }
    KVALremovetmpdir();
    KVALfinish();
    return rc;
}
