/* The benchmark's workloads written in C (native_loops.c, compiled with
   -O2), to compare the interpreter with compiled code. Each returns the
   workload's result; n comes from the caller so that the compiler cannot
   fold a loop into its result. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The sum of (i mod 7)^2 mod 7 for i in 1..n. */
long long native_numeric_loop(int n);
/* An n x n array of doubles filled with i + j (i, j from 1), then summed. */
double native_array_fill_sum(int n);
/* i counted from 0 up to n one at a time. */
int native_counting_while(int n);

#ifdef __cplusplus
}
#endif
