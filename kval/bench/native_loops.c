/* The benchmark's workloads in C; see native_loops.h. */
#include "native_loops.h"

#include <stdlib.h>

long long native_numeric_loop(int n) {
    long long s = 0;
    for (int i = 1; i <= n; ++i) {
        int m = i % 7;
        s += (m * m) % 7;
    }
    return s;
}

double native_array_fill_sum(int n) {
    double *a = malloc((size_t)n * (size_t)n * sizeof *a);
    if (!a) return -1;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[(size_t)(i - 1) * (size_t)n + (size_t)(j - 1)] = i + j;
    double s = 0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) s += a[(size_t)(i - 1) * (size_t)n + (size_t)(j - 1)];
    free(a);
    return s;
}

int native_counting_while(int n) {
    int i = 0;
    /* The empty asm keeps the counter in a register and every step taken:
       without it the compiler replaces the loop by its result. */
    while (i < n) {
        ++i;
        __asm__ volatile("" : "+r"(i));
    }
    return i;
}
