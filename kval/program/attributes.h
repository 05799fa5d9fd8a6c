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
};

// Variables (DVATTR; lb, ub and start can be assigned, DVSETB) and
// constraints (CONATTR). The ranges are the sensitivity of the last LP
// solve: a variable's cost range and a constraint's bound range.
enum : int32_t {
    kVarSol = 0, kVarRedcost = 1, kVarLower = 2, kVarUpper = 3, kVarStart = 4, kVarCostLo = 5, kVarCostHi = 6,
};
enum : int32_t { kConDual = 0, kConSlack = 1, kConActivity = 2, kConRhsLo = 3, kConRhsHi = 4 };
inline constexpr AttrName kVariableAttrs[] = {
    {"sol", kVarSol},     {"redcost", kVarRedcost}, {"lb", kVarLower},       {"ub", kVarUpper},
    {"start", kVarStart}, {"cost_lo", kVarCostLo},  {"cost_hi", kVarCostHi},
};
inline constexpr AttrName kConstraintAttrs[] = {
    {"dual", kConDual}, {"slack", kConSlack}, {"activity", kConActivity}, {"rhs_lo", kConRhsLo}, {"rhs_hi", kConRhsHi},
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
};
inline constexpr ProblemAttrName kProblemAttrs[] = {
    {"status", kProbStatus, KVAL_BASE_INTEGER},  {"objval", kProbObjval, KVAL_BASE_REAL},
    {"bound", kProbBound, KVAL_BASE_REAL},       {"gap", kProbGap, KVAL_BASE_REAL},
    {"nodes", kProbNodes, KVAL_BASE_INTEGER},    {"iterations", kProbIterations, KVAL_BASE_INTEGER},
    {"solve_time", kProbSolveTime, KVAL_BASE_REAL}, {"outcome", kProbOutcome, KVAL_BASE_STRING},
    {"iis", kProbIis, KVAL_BASE_STRING},         {"rows", kProbRows, KVAL_BASE_INTEGER},
    {"columns", kProbColumns, KVAL_BASE_INTEGER},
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
