// The compiled form of a Vorda model, as the compiler produces it, a BIM
// file stores it and the runtime loads it. A Program is immutable once
// verified; every instance of a loaded model shares it.
#pragma once

#include "kval.h"
#include "program/opcodes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kval {

inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// A type of the model. `code` is the type code seen through the C interface:
// base type (bits 0-11), structure (bits 12-16), range flag (bit 18).
//  - scalar: code = base type
//  - set: structure 0x3000 with the element base type; range flag set for a
//    general set, clear for a range of integers
//  - list: structure 0x4000, `elem` the element type
//  - array: structure 0x2000 with the element base type, `elem` the element
//    type, `refs` the globals holding the index sets (one per dimension),
//    `sparse` when entries exist only once assigned
//  - union: structure 0x6000, `refs` the member types
//  - routine: structure 0x5000 (the type of procedure entities)
// Types only refer to types before them, so the table has no cycles.
struct TypeDesc {
    int32_t code = 0;
    uint32_t elem = kNoIndex;
    std::vector<uint32_t> refs;
    bool sparse = false;

    int32_t structure() const { return code & KVAL_TYPE_STRUCT_MASK; }
    int32_t base() const { return code & KVAL_TYPE_BASE_MASK; }
};

// A base type's name as the language writes it ("nothing" for none).
inline const char *base_type_name(int32_t base) {
    switch (base) {
    case KVAL_BASE_INTEGER: return "integer";
    case KVAL_BASE_REAL: return "real";
    case KVAL_BASE_STRING: return "string";
    case KVAL_BASE_BOOLEAN: return "boolean";
    case KVAL_BASE_STREAM: return "stream";
    case KVAL_BASE_TEXT: return "text";
    case KVAL_BASE_HANDLE: return "handle";
    case KVAL_BASE_DECISION: return "decision";
    case KVAL_BASE_CONSTRAINT: return "constraint";
    case KVAL_BASE_LINEAR: return "linear";
    case KVAL_BASE_TUPLE: return "tuple";
    case KVAL_BASE_QUADRATIC: return "quadratic";
    default: return "nothing";
    }
}

// Where a product of two expressions with variables is refused, by the
// compiler or at run time.
inline constexpr char kNonLinearProductText[] =
    "non-linear term: a product of two expressions with decision variables (a quadratic term is allowed only in "
    "the objective of minimise or maximise)";

enum GlobalFlags : uint8_t {
    kGlobalPublic = 0x01,  // visible through the entity interface
    kGlobalParam = 0x02,   // a model parameter (set from the parameter text)
    kGlobalConst = 0x04,   // a named constant
    kGlobalHidden = 0x08,  // made by the compiler (index ranges)
};

// An entity of the model (variable, constant, parameter).
struct Global {
    std::string name;
    uint32_t type = 0;
    uint8_t flags = 0;
    // Parameters: default value, an index into the constant pool of the
    // parameter's base type (ints, reals or strings; booleans use ints).
    uint32_t init = kNoIndex;
};

// Source position of one instruction (for run-time messages).
struct SrcPos {
    uint32_t line = 0, col = 0;
};

enum class RoutineKind : uint8_t { Main, Proc, Func };

struct Routine {
    std::string name;
    RoutineKind kind = RoutineKind::Main;
    bool is_public = false;
    uint32_t result = kNoIndex;        // function result type
    std::vector<uint32_t> params;      // parameter types, in registers 0..n-1
    uint32_t nregs = 0;                // registers of one frame
    std::vector<Insn> code;
    std::vector<SrcPos> pos;           // one per instruction, or empty (stripped)
};

// A data-initialisation block: from (read) or to (write) a stream.
struct InitLabel {
    std::string label;
    uint32_t global = 0;
};
struct InitBlock {
    bool to = false;
    std::vector<InitLabel> labels;
};

// An annotation: a name/value text on the model (empty target) or on the
// entity or routine named `target`.
struct Annotation {
    std::string target, name, value;
};

struct Program {
    bool has_name = false;
    std::string name;
    int32_t version = 0;
    std::string sys_comment;
    bool has_user_comment = false;
    std::string user_comment;
    std::string source;                // source file name, for messages
    std::vector<std::string> uses;     // runtime modules ("vdsystem")
    std::vector<Annotation> annotations;
    std::vector<TypeDesc> types;
    std::vector<int32_t> ints;
    std::vector<double> reals;
    std::vector<std::string> strings;
    std::vector<Global> globals;
    std::vector<Routine> routines;     // routine 0 is the main program
    std::vector<InitBlock> blocks;

    bool uses_module(const std::string &m) const {
        for (const auto &u : uses)
            if (u == m) return true;
        return false;
    }
};

// The base type of each dimension of an array type: one per basic index
// set, one per tuple position of a compound index set (whose set type's
// elem is its tuple type, a KVAL_BASE_TUPLE scalar whose refs are the
// positions' basic types). The types must have passed verify_program's
// table checks (or come from the compiler).
inline std::vector<int32_t> index_bases(const Program &p, const TypeDesc &array) {
    std::vector<int32_t> bases;
    for (uint32_t g : array.refs) {
        const TypeDesc &set = p.types[p.globals[g].type];
        if (set.base() != KVAL_BASE_TUPLE) {
            bases.push_back(set.base());
            continue;
        }
        for (uint32_t component : p.types[set.elem].refs) bases.push_back(p.types[component].base());
    }
    return bases;
}

// Checks that a decoded program is internally consistent, so that the
// runtime can trust everything in it: types refer to earlier types, every
// operand is in range for its kind, jumps land on an instruction of their
// routine, frames hold their parameters and are no larger than their code
// can use, every call passes its callee's parameter count, and on every
// path through the code each instruction reads registers holding the kinds
// of value it needs (program/verify_code.h). Returns an empty text when
// valid, else the fault.
std::string verify_program(const Program &p);

}  // namespace kval
