/*
 * kvaltest.h: test control of the Vorda runtime and compiler libraries.
 *
 * TEST-ONLY. These functions let tests make the libraries misbehave on
 * purpose and see what callers passed. They live in kval_rt (reachable from
 * Python tests through ctypes) only when it is built with the option
 * VORDAPY_TEST_CONTROL (on for the test builds); the libraries that
 * `pip install` builds have none of them. Nothing changes and nothing is
 * recorded until a test calls one of them; production code never does.
 *
 * Functions are named by their C name ("KVALinit"); a few results that are
 * not a function's own result have names of their own:
 *   "KVALgetmodprop.11"  the security status word (property 11)
 *   "KVALgetmodprop.12"  the signing key fingerprint text (property 12)
 *   "KVALdbg_runmod.point"  not a result: forced to N, every solve of the
 *                        runs that start afterwards has N added to the
 *                        first variable's value in the point the solver
 *                        returned, before the point is checked (a wrong
 *                        point from the solver)
 */
#ifndef VORDA_KVALTEST_H
#define VORDA_KVALTEST_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVALTEST_API __attribute__((visibility("default")))
#else
#define KVALTEST_API
#endif

/* Makes every later call of the function return `result` (for
 * KVALloadmod/KVALloadmodsec any non-zero result means a null handle;
 * KVALgetprobstat and "KVALgetmodprop.11" answer the value itself).
 * Functions with side effects skip them, except KVALfinish, which still
 * finishes and then returns the result. 0 on success, -1 for a name that
 * cannot be forced. */
KVALTEST_API int kvaltest_force(const char *function, int result);
/* Makes a text result ("KVALgetmodprop.12") answer `text` (copied; null
 * answers a null text). 0 on success, -1 for another name. */
KVALTEST_API int kvaltest_force_text(const char *function, const char *text);
/* Makes KVALgetannotations answer `count` (may be negative) and fill the
 * caller's array from `texts` (count entries, copied; ignored when count
 * is not positive). */
KVALTEST_API int kvaltest_force_annotations(int count, const char *const *texts);
/* Ends the forcing of one function. 0 on success, -1 unknown name. */
KVALTEST_API int kvaltest_unforce(const char *function);
/* Ends all forcing and clears every count and recorded argument. */
KVALTEST_API void kvaltest_reset(void);

/* Calls of the function since the first kvaltest call or the last reset. */
KVALTEST_API int kvaltest_calls(const char *function);
/* Number of arguments recorded for the last call; -1 if none was made. */
KVALTEST_API int kvaltest_argc(const char *function);
/* Argument `index` (from 0) of the last call, as text: texts as passed,
 * integers in decimal, pointers as "0x..." hexadecimal. Null for a null
 * text or pointer, or when there is no such argument. Valid until the next
 * kvaltest call on any thread. */
KVALTEST_API const char *kvaltest_arg(const char *function, int index);
/* Appends one line per recorded call ("KVALfinish", or the name and its
 * arguments separated by tabs) to the file, flushed at once, so that calls
 * made while a process exits can be checked afterwards. Null stops. 0 on
 * success, -1 when the file cannot be opened. */
KVALTEST_API int kvaltest_trace(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* VORDA_KVALTEST_H */
