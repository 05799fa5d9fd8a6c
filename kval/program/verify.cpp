// Consistency checks of a decoded program (see program.h).
#include "program/program.h"
#include "program/verify_code.h"

#include "kval.h"

#include <algorithm>
#include <string>

namespace kval {

namespace {

// The registers a routine's frame may have. Every register an instruction
// names is below 2^16, and a call's argument run ends below 2^17; a
// compiled routine uses at most a few registers per instruction, and
// locals without code of their own (streams) are few. A larger frame is
// room no code can use, and a frame costs its size on every call.
constexpr uint64_t kMaxFrame = uint64_t(1) << 17;
constexpr uint64_t kFrameSlack = 64;
constexpr uint64_t kFramePerInsn = 4;

// With 2 parameters and 10 instructions the limit is 2 + 64 + 40 = 106 registers. At 40000
// instructions the per-instruction part alone is 160000, so kMaxFrame, 131072, applies instead.
uint64_t max_frame(const Routine &r) {
    return std::min(kMaxFrame, r.params.size() + kFrameSlack + kFramePerInsn * r.code.size());
}

bool valid_base(int32_t b) {
    return (b >= KVAL_BASE_NONE && b <= KVAL_BASE_STREAM) || (b >= KVAL_BASE_TEXT && b <= KVAL_BASE_LINEAR) ||
           b == KVAL_BASE_TUPLE || b == KVAL_BASE_QUADRATIC;
}

// The most tuple positions a compound set has.
constexpr size_t kMaxArity = 8;

// The base types a set or a union member can have.
bool basic_base(int32_t b) { return b >= KVAL_BASE_INTEGER && b <= KVAL_BASE_LAST_BASIC; }

// The constant pool that holds values of a basic type (booleans are
// integers).
size_t pool_size(const Program &p, int32_t base) {
    return base == KVAL_BASE_REAL ? p.reals.size() : base == KVAL_BASE_STRING ? p.strings.size() : p.ints.size();
}

std::string verify_type(const Program &p, size_t i) {
    const TypeDesc &t = p.types[i];
    auto earlier = [&](uint32_t r) { return r < i; };
    if (t.code & ~(KVAL_TYPE_BASE_MASK | KVAL_TYPE_STRUCT_MASK | KVAL_TYPE_RANGE_FLAG))
        return "unknown bits in type code";
    if (!valid_base(t.base())) return "unknown base type";
    if (t.sparse && t.structure() != KVAL_STRUCT_ARRAY) return "sparse type that is not an array";
    switch (t.structure()) {
    case KVAL_STRUCT_SCALAR:
        if (t.base() == KVAL_BASE_TUPLE) {
            // A tuple: the basic types of its positions.
            if (t.elem != kNoIndex || t.refs.size() < 2 || t.refs.size() > kMaxArity) return "bad tuple type";
            for (uint32_t m : t.refs)
                if (!earlier(m) || p.types[m].structure() != KVAL_STRUCT_SCALAR || !basic_base(p.types[m].base()))
                    return "bad tuple position type";
            return "";
        }
        [[fallthrough]];
    case KVAL_STRUCT_ROUTINE:
        if (t.elem != kNoIndex || !t.refs.empty()) return "scalar type with parts";
        return "";
    case KVAL_STRUCT_SET:
        if (t.base() == KVAL_BASE_TUPLE) {
            // A compound set: its members' tuple type in elem.
            if (!earlier(t.elem) || !t.refs.empty() || !(t.code & KVAL_TYPE_RANGE_FLAG)) return "bad compound set type";
            const TypeDesc &e = p.types[t.elem];
            if (e.structure() != KVAL_STRUCT_SCALAR || e.base() != KVAL_BASE_TUPLE) return "bad compound set type";
            return "";
        }
        if (t.elem != kNoIndex || !t.refs.empty()) return "set type with parts";
        if (!basic_base(t.base())) return "set of a type other than integer, real, string or boolean";
        if (!(t.code & KVAL_TYPE_RANGE_FLAG) && t.base() != KVAL_BASE_INTEGER)
            return "range of a type other than integer";
        return "";
    case KVAL_STRUCT_LIST: {
        if (!earlier(t.elem) || !t.refs.empty()) return "bad list element type";
        // The collector finds references in a list by its element's code.
        const TypeDesc &e = p.types[t.elem];
        if (e.structure() == KVAL_STRUCT_ROUTINE) return "bad list element type";
        if (t.base() != (e.structure() == KVAL_STRUCT_SCALAR ? e.base() : KVAL_BASE_NONE))
            return "list code does not match its element type";
        return "";
    }
    case KVAL_STRUCT_ARRAY:
        if (!earlier(t.elem) || t.refs.empty() || t.refs.size() > 16) return "bad array type";
        // Entries are single values, traced and defaulted by the array's base.
        if (p.types[t.elem].structure() != KVAL_STRUCT_SCALAR || p.types[t.elem].base() != t.base() ||
            t.base() == KVAL_BASE_TUPLE)
            return "bad array element type";
        for (uint32_t g : t.refs) {
            if (g >= p.globals.size()) return "array index set out of range";
            uint32_t gt = p.globals[g].type;
            if (gt >= p.types.size() || p.types[gt].structure() != KVAL_STRUCT_SET)
                return "array index is not a set";
        }
        return "";
    case KVAL_STRUCT_UNION:
        if (t.elem != kNoIndex || t.refs.empty()) return "bad union type";
        for (uint32_t m : t.refs)
            if (!earlier(m) || p.types[m].structure() != KVAL_STRUCT_SCALAR || !basic_base(p.types[m].base()))
                return "bad union member";
        return "";
    default:
        return "unknown type structure";
    }
}

// Checks one operand field against the table or range its kind selects, returning an empty string
// when it is valid. Only range is settled here; whether a register holds the right kind of value
// is left to verify_code.
std::string verify_operand(const Program &p, const Routine &r, size_t pc, Opnd kind,
                           uint16_t v) {
    switch (kind) {
    case Opnd::None: return v == 0 ? "" : "operand must be 0";
    case Opnd::Reg: return v < r.nregs ? "" : "register out of range";
    case Opnd::Global: return v < p.globals.size() ? "" : "entity out of range";
    case Opnd::Int: return v < p.ints.size() ? "" : "integer constant out of range";
    case Opnd::Real: return v < p.reals.size() ? "" : "real constant out of range";
    case Opnd::Str: return v < p.strings.size() ? "" : "string constant out of range";
    // Routine 0 is the main routine, which code cannot name as an operand.
    case Opnd::Routine: return v < p.routines.size() && v != 0 ? "" : "routine out of range";
    case Opnd::Builtin: return builtin_name(v) ? "" : "unknown builtin";
    case Opnd::Type: return v < p.types.size() ? "" : "type out of range";
    case Opnd::Block: return v < p.blocks.size() ? "" : "init block out of range";
    case Opnd::Imm: return "";
    // Offsets count from the following instruction: at pc 5 an offset of -3 leads to 5 + 1 - 3 =
    // 3. The 64-bit signed sum keeps a target before the start negative instead of letting it
    // wrap, and a target equal to the code size is refused too.
    case Opnd::Jump: {
        // A jump lands on an instruction of its own routine.
        int64_t target = int64_t(pc) + 1 + r.code[pc].jump();
        return target >= 0 && target < int64_t(r.code.size()) ? "" : "jump out of range";
    }
    case Opnd::Near: {
        int64_t target = int64_t(pc) + 1 + r.code[pc].near_jump();
        return target >= 0 && target < int64_t(r.code.size()) ? "" : "jump out of range";
    }
    }
    return "unknown operand kind";
}

std::string verify_routine(const Program &p, size_t ri) {
    const Routine &r = p.routines[ri];
    if ((ri == 0) != (r.kind == RoutineKind::Main)) return "main routine misplaced";
    if ((r.kind == RoutineKind::Func) != (r.result != kNoIndex)) return "bad result type";
    if (r.result != kNoIndex && r.result >= p.types.size()) return "result type out of range";
    if (r.kind == RoutineKind::Main && !r.params.empty()) return "main routine with parameters";
    if (r.params.size() > r.nregs) return "frame smaller than its parameters";
    if (r.nregs > max_frame(r))
        return "frame of " + std::to_string(r.nregs) + " registers, more than its code can use (at most " +
               std::to_string(max_frame(r)) + ")";
    for (uint32_t t : r.params)
        if (t >= p.types.size()) return "parameter type out of range";
    if (r.code.empty()) return "no code";
    if (!r.pos.empty() && r.pos.size() != r.code.size()) return "bad position table";
    for (size_t pc = 0; pc < r.code.size(); ++pc) {
        const Insn &in = r.code[pc];
        const OpInfo *info = op_info(in.op);
        if (!info) return "unknown opcode";
        std::string e = verify_operand(p, r, pc, info->a, in.a);
        if (e.empty()) e = verify_operand(p, r, pc, info->b, in.b);
        if (e.empty() && info->b != Opnd::Jump) e = verify_operand(p, r, pc, info->c, in.c);
        if (!e.empty()) return std::string(info->name) + ": " + e;
        // Operations that use a run of registers must find it in the frame.
        auto fits = [&](uint32_t first, uint32_t n) { return uint64_t(first) + n <= r.nregs; };
        switch (Op(in.op)) {
        case Op::CALL:
            if (p.routines[in.b].params.size() != in.c) return "CALL: wrong argument count";
            // The arguments, and the result in a even without arguments.
            if (!fits(in.a, std::max<uint32_t>(1, in.c))) return "CALL: arguments out of frame";
            break;
        case Op::BUILTIN:
            if (in.c != 1) return "BUILTIN: wrong argument count";
            break;
        case Op::NEXTN:
            if (!fits(in.b, in.c)) return "NEXTN: values out of frame";
            [[fallthrough]];
        case Op::NEXT:
            if (pc + 2 >= r.code.size()) return std::string(info->name) + ": no instruction after the loop exit";
            [[fallthrough]];
        case Op::ITER:
        case Op::TITER:
        case Op::TSLICE:
        case Op::FORPREP:
        case Op::FORLOOP:
        case Op::DVNEW:
        case Op::DVARRAY:
            if (!fits(in.a, 2)) return std::string(info->name) + ": operands out of frame";
            break;
        case Op::CONSETG:
        case Op::CONSETA:
            if (!fits(in.a, 3)) return std::string(info->name) + ": operands out of frame";
            break;
        default:
            break;
        }
    }
    return "";
}

}  // namespace

std::string verify_program(const Program &p) {
    for (size_t i = 0; i < p.types.size(); ++i) {
        std::string e = verify_type(p, i);
        if (!e.empty()) return "type " + std::to_string(i) + ": " + e;
    }
    for (const Global &g : p.globals) {
        if (g.name.empty()) return "entity without a name";
        if (g.type >= p.types.size()) return "entity " + g.name + ": type out of range";
        if (g.flags & kGlobalParam) {
            const TypeDesc &t = p.types[g.type];
            size_t pool = pool_size(p, t.base());
            if (t.structure() != KVAL_STRUCT_SCALAR || g.init >= pool)
                return "parameter " + g.name + ": bad default";
        } else if (g.init != kNoIndex && p.types[g.type].structure() == KVAL_STRUCT_ARRAY) {
            // An array's default: a constant of its elements' basic type.
            const TypeDesc &t = p.types[g.type];
            if (!basic_base(t.base()) || g.init >= pool_size(p, t.base()))
                return "array " + g.name + ": bad default";
        }
    }
    if (p.routines.empty()) return "no main routine";
    for (size_t i = 0; i < p.routines.size(); ++i) {
        std::string e = verify_routine(p, i);
        if (!e.empty()) return "routine " + std::to_string(i) + ": " + e;
    }
    for (const InitBlock &b : p.blocks)
        for (const InitLabel &l : b.labels)
            if (l.global >= p.globals.size()) return "init block entity out of range";
    // Every index is in range: now the code's register kinds.
    TypeKeys keys(p);
    for (size_t i = 0; i < p.routines.size(); ++i) {
        std::string e = verify_code(p, keys, i);
        if (!e.empty()) return "routine " + std::to_string(i) + ": " + e;
    }
    return "";
}

}  // namespace kval
