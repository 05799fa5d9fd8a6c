/*
 * Tables give each opcode's name and operand kinds and each builtin's name; jump decoding picks
 * the offset's form from those kinds.
 */
#include "program/opcodes.h"

#include <cstddef>

namespace kval {

namespace {
constexpr OpInfo kOps[] = {
#define KVAL_OP_INFO(name, a, b, c) {#name, Opnd::a, Opnd::b, Opnd::c},
    KVAL_OPCODES(KVAL_OP_INFO)
#undef KVAL_OP_INFO
};
static_assert(sizeof(kOps) / sizeof(kOps[0]) == std::size_t(Op::Count_));

// Indexed by Builtin value, so the order must follow the enum; the assertion catches only a wrong
// count.
constexpr const char *kBuiltins[] = {"abs", "abs", "sqrt", "floor", "round", "sleep",
                                     "ceil", "exp", "log"};
static_assert(sizeof(kBuiltins) / sizeof(kBuiltins[0]) == std::size_t(Builtin::Count_));
}  // namespace

const OpInfo *op_info(uint16_t op) {
    return op < uint16_t(Op::Count_) ? &kOps[op] : nullptr;
}

// `off` is left untouched when the result is false.
bool jump_offset(const Insn &in, int32_t &off) {
    const OpInfo *info = op_info(in.op);
    if (!info) return false;
    if (info->b == Opnd::Jump) off = in.jump();
    else if (info->c == Opnd::Near) off = in.near_jump();
    else return false;
    return true;
}

const char *builtin_name(uint16_t id) {
    return id < uint16_t(Builtin::Count_) ? kBuiltins[id] : nullptr;
}

}  // namespace kval
