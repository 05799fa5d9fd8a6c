// Interpreter benchmark (not a test): times a few loops of Vorda models
// and prints one line per case. Usage: kval_bench [REPEATS]
#include "kval.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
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

double seconds_of_run(KVALmodel m, const char *params) {
    int code = 0;
    auto t0 = std::chrono::steady_clock::now();
    int rc = KVALdbg_runmod(m, &code, params, nullptr, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    if (rc != KVAL_RT_OK) {
        std::fprintf(stderr, "run failed with result %d\n", rc);
        std::exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    if (repeats < 1) repeats = 1;
    if (KVALinit() != 0) return 1;
    std::string dir = std::string(KVALgettmpdir() ? KVALgettmpdir() : "/tmp");
    int n = 0;
    for (const Case &c : kCases) {
        std::string src = dir + "/bench" + std::to_string(++n) + ".vd";
        std::string bim = dir + "/bench" + std::to_string(n) + ".bim";
        std::ofstream(src) << c.source;
        if (KVALcompmod(nullptr, src.c_str(), bim.c_str(), nullptr) != 0) return 1;
        KVALmodel m = KVALloadmod(bim.c_str(), "*");
        if (!m) return 1;
        // The best of the repeats, less the same run without its work.
        double best = 1e100, setup = 1e100;
        for (int r = 0; r < repeats; ++r) {
            setup = std::min(setup, seconds_of_run(m, "R=0"));
            best = std::min(best, seconds_of_run(m, c.params));
        }
        std::printf("%-58s %8.3f s\n", c.name, best - setup);
        KVALunloadmod(m);
    }
    KVALremovetmpdir();
    KVALfinish();
    return 0;
}
