// The language's own tables, with what each entry means: the builtin
// routines (the checker resolves names through this table), the solver
// settings of `problem`, and the keywords. Editors and the language server
// read the same tables (KVALgetlanguagetables), so that a builtin's
// documentation is written once, here.
#pragma once

#include "compiler/check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kval::mc {

struct BuiltinRoutine {
    const char *name;
    Bi id;
    const char *signature;  // as a user writes the call
    const char *doc;        // one line
};

inline constexpr BuiltinRoutine kBuiltinRoutines[] = {
    {"write", Bi::Write, "write([s: stream,] v, ...)",
     "Writes values (basic types, text, unions) to the default output, or to the stream given first."},
    {"writeln", Bi::Writeln, "writeln([s: stream,] v, ...)",
     "Writes values like write, then ends the line."},
    {"read", Bi::Read, "read([s: stream,] v, ...)",
     "Reads values into variables from the default input, or from the stream given first."},
    {"readln", Bi::Readln, "readln([s: stream,] v, ...)",
     "Reads values like read, then skips the rest of the line."},
    {"open", Bi::Open, "open(name: string, mode: string): stream",
     "Opens a named stream with mode \"r\", \"w\" or \"a\" (append)."},
    {"close", Bi::Close, "close(s: stream)", "Closes a stream."},
    {"exit", Bi::Exit, "exit(code: integer)", "Ends the model with an exit code."},
    {"sleep", Bi::Sleep, "sleep(ms: integer)",
     "Waits the given number of milliseconds (a stop or terminate request ends the wait)."},
    {"include", Bi::Include, "include(s: set, v)", "Adds a value (or a tuple to a compound set) to a set."},
    {"append", Bi::Append, "append(l: list, v)", "Appends a value to a list."},
    {"size", Bi::Size, "size(x): integer",
     "The number of elements of a set, list or array, or the bytes of a string."},
    {"str", Bi::Str, "str(x [, width: integer [, precision: integer]]): string",
     "A basic value or a text as a string, padded to a field width, a number with precision decimals."},
    {"abs", Bi::Abs, "abs(x): integer | real", "The absolute value, of the type of its argument."},
    {"sqrt", Bi::Sqrt, "sqrt(x: real): real", "The square root."},
    {"floor", Bi::Floor, "floor(x: real): integer", "The largest integer not above x."},
    {"round", Bi::Round, "round(x: real): integer", "The nearest integer, halves away from zero."},
    {"stdin", Bi::Stdin, "stdin: stream", "The model's default input stream."},
    {"stdout", Bi::Stdout, "stdout: stream", "The model's default output stream."},
    {"stderr", Bi::Stderr, "stderr: stream", "The model's default error stream."},
    {"card", Bi::Card, "card(s: set | range): integer", "The number of elements of a set or a range."},
    {"ceil", Bi::Ceil, "ceil(x: real): integer", "The smallest integer not below x."},
    {"exp", Bi::Exp, "exp(x: real): real", "e to the power x."},
    {"log", Bi::Log, "log(x: real): real", "The natural logarithm."},
    {"exists", Bi::Exists, "exists(a[i, ...]): boolean",
     "Whether array a has the entry (a sparse array: it was assigned; a dense one: its index values are members)."},
};

// The builtin routine of that name; Bi::None when there is none.
Bi find_builtin(std::string_view name);

// Names that are neither keywords nor routines: aggregates and the
// predefined values, as they read in documentation.
struct PredefinedName {
    const char *name;
    const char *signature;
    const char *doc;
};

inline constexpr PredefinedName kPredefinedNames[] = {
    {"sum", "sum(i in S [| cond], ...) expr", "The sum of expr over every combination of the indices."},
    {"prod", "prod(i in S [| cond], ...) expr", "The product of expr over every combination of the indices."},
    {"min", "min(i in S [| cond], ...) expr", "The smallest value of expr over the indices."},
    {"max", "max(i in S [| cond], ...) expr", "The largest value of expr over the indices."},
    {"infinity", "infinity: real", "The predefined real infinity (hidden by an entity of that name)."},
    {"problem", "problem", "The model's optimisation problem: its facts after a solve and the solver's settings."},
};

// The solver settings, assigned as `problem.NAME := value` (kSetTimeLimit
// and on: PROBSET's codes + 100); those with a run parameter are also set
// by `solver.NAME=value` in a run's parameters.
struct SolverSetting {
    const char *name;
    int32_t code;
    int32_t base;
    bool run_parameter;
    const char *doc;
};

inline constexpr SolverSetting kSolverSettings[] = {
    {"time_limit", kSetTimeLimit, KVAL_BASE_REAL, true, "The solver's time limit, in seconds."},
    {"mip_gap", kSetMipGap, KVAL_BASE_REAL, true, "The relative MIP gap at which a MIP counts as optimal."},
    {"threads", kSetThreads, KVAL_BASE_INTEGER, true, "The solver's threads (sized once per process)."},
    {"presolve", kSetPresolve, KVAL_BASE_BOOLEAN, true, "Presolve on or off (off unless set)."},
    {"log", kSetLog, KVAL_BASE_BOOLEAN, true, "The solver's log on the model's output stream, on or off (off by default)."},
    {"solve", kSetSolve, KVAL_BASE_BOOLEAN, true, "Solve, or only build the problem (false: minimise and maximise do not solve)."},
    {"outcome_handled", kSetOutcomeHandled, KVAL_BASE_BOOLEAN, false,
     "The model reads the outcome of its solves itself (Python's vp.run then raises no SolveError)."},
    {"warm_start", kSetWarmStart, KVAL_BASE_BOOLEAN, true, "Start a re-solve from the last one (on by default)."},
    {"node_limit", kSetNodeLimit, KVAL_BASE_INTEGER, true,
     "Branch-and-bound nodes of a MIP (no limit by default or when negative)."},
};

const SolverSetting *find_solver_setting(std::string_view name);

// The keywords in the order of KVAL_KEYWORDS, reserved words left out.
struct KeywordName {
    const char *text;
    Tok tok;
};
inline constexpr KeywordName kKeywordNames[] = {
#define KVAL_KW_NAME(k) {#k, Tok::Kw_##k},
    KVAL_KEYWORDS(KVAL_KW_NAME)
#undef KVAL_KW_NAME
};

}  // namespace kval::mc
