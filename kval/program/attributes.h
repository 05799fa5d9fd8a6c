// The attributes of decision variables, constraints and the problem, by
// the names the language and the entity interface give them: `x.sol`,
// `meet.dual`, `problem.bound`. The codes are the instructions' operands
// (DVATTR, CONATTR, ATTRGET, PROBATTR), so compiler and runtime share them.
#pragma once

#include "kval.h"

#include <cstdint>
#include <string_view>

namespace kval {

struct AttrName {
    const char *name;
    int32_t code;
    const char *doc;  // what it gives, one line (for editors)
};

// Variables (DVATTR; lb, ub and start can be assigned, DVSETB) and
// constraints (CONATTR). The ranges are the sensitivity of the last LP
// solve: a variable's cost range and a constraint's bound range.
enum : int32_t {
    kVarSol = 0, kVarRedcost = 1, kVarLower = 2, kVarUpper = 3, kVarStart = 4, kVarCostLo = 5, kVarCostHi = 6,
};
enum : int32_t { kConDual = 0, kConSlack = 1, kConActivity = 2, kConRhsLo = 3, kConRhsHi = 4 };
inline constexpr AttrName kVariableAttrs[] = {
    {"sol", kVarSol, "The variable's value in the last solution (0 without one)."},
    {"redcost", kVarRedcost, "The variable's reduced cost in the last solution."},
    {"lb", kVarLower, "The variable's lower bound (can be assigned)."},
    {"ub", kVarUpper, "The variable's upper bound (can be assigned)."},
    {"start", kVarStart, "The variable's starting value for the next solve (can be assigned; nan when it has none)."},
    {"cost_lo", kVarCostLo, "The lowest objective coefficient at which the last LP's optimal basis stays optimal."},
    {"cost_hi", kVarCostHi, "The highest objective coefficient at which the last LP's optimal basis stays optimal."},
};
inline constexpr AttrName kConstraintAttrs[] = {
    {"dual", kConDual, "The constraint's dual value (shadow price) in the last solution."},
    {"slack", kConSlack, "The distance of the constraint's activity to its nearer finite side."},
    {"activity", kConActivity, "The value of the constraint's expression (without the constant moved to its sides)."},
    {"rhs_lo", kConRhsLo, "The lowest bound at which the last LP's optimal basis stays optimal."},
    {"rhs_hi", kConRhsHi, "The highest bound at which the last LP's optimal basis stays optimal."},
};
inline constexpr uint32_t kVariableAttrCount = 7, kConstraintAttrCount = 5;
inline constexpr bool assignable_variable_attr(int32_t code) {
    return code == kVarLower || code == kVarUpper || code == kVarStart;
}

// The readable attributes of the problem (PROBATTR), each with the base
// type of its value: the status word, the objective value, the facts of
// the last solve, the irreducible infeasible subset of an infeasible one
// and the size of the problem as it stands (rows and columns stated).
enum : int32_t {
    kProbStatus = 0, kProbObjval = 1, kProbBound = 2, kProbGap = 3, kProbNodes = 4, kProbIterations = 5,
    kProbSolveTime = 6, kProbOutcome = 7, kProbIis = 8, kProbRows = 9, kProbColumns = 10,
};
inline constexpr uint32_t kProblemAttrCount = 11;
struct ProblemAttrName {
    const char *name;
    int32_t code;
    int32_t base;
    const char *doc;  // what it gives, one line (for editors)
};
inline constexpr ProblemAttrName kProblemAttrs[] = {
    {"status", kProbStatus, KVAL_BASE_INTEGER, "The problem's status word (0x03 optimal, 0x07 infeasible, 0x09 unbounded...)."},
    {"objval", kProbObjval, KVAL_BASE_REAL, "The objective value of the last solve (0 without a solution)."},
    {"bound", kProbBound, KVAL_BASE_REAL, "The best bound on the objective the solver proved (nan when there is none)."},
    {"gap", kProbGap, KVAL_BASE_REAL, "The relative gap between the objective and the bound."},
    {"nodes", kProbNodes, KVAL_BASE_INTEGER, "Branch-and-bound nodes of a MIP (0 for an LP)."},
    {"iterations", kProbIterations, KVAL_BASE_INTEGER, "Simplex iterations of the last solve."},
    {"solve_time", kProbSolveTime, KVAL_BASE_REAL, "The solver's wall time of the last solve, in seconds."},
    {"outcome", kProbOutcome, KVAL_BASE_STRING,
     "How the last solve ended: optimal, infeasible, unbounded, time limit, stopped, failed, invalid data or no problem."},
    {"iis", kProbIis, KVAL_BASE_STRING,
     "After an infeasible solve, an irreducible infeasible subset of constraint sides and bounds, one a line."},
    {"rows", kProbRows, KVAL_BASE_INTEGER, "The rows (constraints) the problem has stated."},
    {"columns", kProbColumns, KVAL_BASE_INTEGER, "The columns (decision variables) the problem has."},
};
static_assert(sizeof(kProblemAttrs) / sizeof(kProblemAttrs[0]) == kProblemAttrCount);

// The attribute of that name of a variable (`base` KVAL_BASE_DECISION) or
// a constraint; -1 when there is none.
inline int32_t find_entity_attr(int32_t base, std::string_view name) {
    auto find = [&](const auto &list) {
        for (const AttrName &a : list)
            if (name == a.name) return a.code;
        return -1;
    };
    if (base == KVAL_BASE_DECISION) return find(kVariableAttrs);
    if (base == KVAL_BASE_CONSTRAINT) return find(kConstraintAttrs);
    return -1;
}

inline const ProblemAttrName *find_problem_attr(std::string_view name) {
    for (const ProblemAttrName &a : kProblemAttrs)
        if (name == a.name) return &a;
    return nullptr;
}

}  // namespace kval
