// The proof, made once when a program is loaded, that its code only ever
// reads registers holding the kinds of value each instruction needs.
#pragma once

#include "program/program.h"
#include "program/type_keys.h"

#include <string>

namespace kval {

// Checks routine `ri` of a program whose tables and operand indices have
// passed verify_program's structural checks: follows every path through
// the code from its first instruction, with the kind of value each
// register holds (parameters as declared, every other register a zero
// cell), and refuses an instruction that reads a register of another kind,
// a path that runs past the last instruction, and code too large for the
// check's memory and time bounds. "" when every path is sound.
std::string verify_code(const Program &p, const TypeKeys &keys, size_t ri);

}  // namespace kval
