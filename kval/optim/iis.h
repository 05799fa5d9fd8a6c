// An irreducible infeasible subset (IIS) of an infeasible problem: a set of
// rows and column bounds that cannot all hold, and that can all hold once
// any one of them is dropped. It explains an infeasible solve.
//
// The subset comes from the solver's own search (Highs_getIis), which this
// version of the solver only survives on some inputs: strategies with the
// ray (1), column-priority (8) or relaxation (16) bit end the process on
// one of its assertions for plain textbook LPs, and every strategy but the
// light one (0) crashes on a MIP whose relaxation is feasible, and on an
// infeasible LP with a coefficient of 1e12 (where 1e11 is fine). So the
// search is asked only of a pure LP, with a zero objective and no finite
// value beyond kIisValueLimit in size, that a fresh solve has just found
// infeasible, with the irreducible deletion filter over the LP's rows
// (strategy 6); the light strategy alone finds nothing for conflicts
// among rows. The deletion filter solves one LP per row and column it may
// drop, and takes no time limit: beyond kIisReduceLimit rows and columns
// (a 70 x 70 transportation problem takes it 4 s) only the elastic LP is
// solved (strategy 2, about the cost of one solve), whose subset is not
// reduced: it holds the rows in conflict and some bounds that are not.
// Whatever the inputs, the search runs in a child process of its own, so a
// crash of the solver there costs the subset, never the user's process.
#pragma once

#include "optim/highs_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kval::optim {

// Which side of a row, or which bound of a column, takes part.
enum class IisSide : uint8_t { Lower, Upper, Both };

struct IisEntry {
    bool row;       // a row (else a column's bounds)
    int32_t index;  // the row or column
    IisSide side;
};

enum class IisSearch : uint8_t {
    NotTried,            // the solve did not end infeasible
    Found,               // `entries` holds the subset
    FoundNotReduced,     // `entries` holds an infeasible subset, perhaps not irreducible
    NoneFound,           // the solver's search gave an empty subset
    RelaxationFeasible,  // a MIP infeasible only through its integrality
    TooLarge,            // more rows and columns than kIisSearchLimit
    Unsafe,              // a value beyond kIisValueLimit in size
    Failed,              // the solver refused the search
};

struct Iis {
    IisSearch search = IisSearch::NotTried;
    std::vector<IisEntry> entries;
};

// Rows plus columns up to which the subset is made irreducible, and up to
// which it is searched at all: the search takes no stop request, so it is
// kept to problems whose elastic LP solves in moments.
inline constexpr int32_t kIisReduceLimit = 3000;
inline constexpr int32_t kIisSearchLimit = 100000;
inline constexpr double kIisValueLimit = 1e9;
// The search runs in a child process (isolated.h), since the solver still
// ends the process (an assertion, a stray read in Highs_getIis) on some
// inputs within these limits; a child that takes longer is ended.
inline constexpr int kIisSeconds = 5;

// The subset of a problem that a solve found infeasible. Crossed bounds (a
// lower bound above the upper one, an integer column whose bounds hold no
// integer) are a subset of one entry by themselves; otherwise the solver
// searches the problem without integrality, on an instance of its own
// with `threads` (0: the default) and no time limit. `note` receives one
// line for the log: where the subset came from.
void find_iis(const ProblemView &problem, int threads, Iis &out, std::string &note) noexcept;

}  // namespace kval::optim
