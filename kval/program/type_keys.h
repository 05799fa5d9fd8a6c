// The kinds of value a register can hold, as the code verifier tracks
// them (program/verify_code.cpp). A key names one kind: a scalar by its
// base type, a set by its type code, a list, array or union by the first
// type of the table with the same structure (so that two equal types at
// different indices are one kind), and the states of a register that hold
// no usable value of a program type.
#pragma once

#include "program/program.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kval {

using ValueKey = uint32_t;

namespace vkey {

// The all-zero cell every register of a new frame starts with: a valid
// integer, real, boolean, empty string and undefined reference, but no
// set, list or array.
inline constexpr ValueKey kZero = 1;
// Values of different kinds met where control flow joins: unusable.
inline constexpr ValueKey kConflict = 2;
// The position word of an iteration (the register after an iterator).
inline constexpr ValueKey kPosition = 3;

inline constexpr ValueKey scalar(int32_t base) { return 0x1000u + uint32_t(base & KVAL_TYPE_BASE_MASK); }
inline constexpr ValueKey set(int32_t code) { return 0x0100'0000u + uint32_t(code); }
// A union object holding a value of the scalar base type (TOUNION).
inline constexpr ValueKey union_value(int32_t base) { return 0x0200'0000u + uint32_t(base & KVAL_TYPE_BASE_MASK); }
inline constexpr ValueKey type(uint32_t canonical) { return 0x4000'0000u + canonical; }
// An iterator whose elements have the kind `elem` (never an iterator).
inline constexpr ValueKey iterator(ValueKey elem) { return 0x8000'0000u | elem; }

inline constexpr bool is_scalar(ValueKey k) { return k >= 0x1000u && k < 0x2000u; }
inline constexpr bool is_set(ValueKey k) { return k >= 0x0100'0000u && k < 0x0200'0000u; }
inline constexpr bool is_union_value(ValueKey k) { return k >= 0x0200'0000u && k < 0x0300'0000u; }
inline constexpr bool is_type(ValueKey k) { return k >= 0x4000'0000u && k < 0x8000'0000u; }
inline constexpr bool is_iterator(ValueKey k) { return (k & 0x8000'0000u) != 0; }
inline constexpr int32_t base_of(ValueKey k) { return int32_t(k & 0xFFFu); }
inline constexpr int32_t set_code(ValueKey k) { return int32_t(k - 0x0100'0000u); }
inline constexpr uint32_t type_index(ValueKey k) { return k - 0x4000'0000u; }
inline constexpr ValueKey iterator_elem(ValueKey k) { return k & 0x7FFF'FFFFu; }

}  // namespace vkey

// The key of every type of a program; built after the type table passed
// its own checks (every part refers to an earlier type, in range).
class TypeKeys {
public:
    explicit TypeKeys(const Program &p);

    ValueKey of(uint32_t type) const { return keys_[type]; }
    // A zero cell is a valid value of the kind (see kZero).
    bool takes_zero(ValueKey k) const;
    // The kind of what a value of kind k holds: elements of a set or list.
    // kConflict when k is not a set or list.
    ValueKey element(ValueKey k) const;
    // Whether a register of kind `have` can be used where kind `want` is
    // read: the same kind, a zero cell for a kind that takes it, or a union
    // object of one of a union type's member types.
    bool fits(ValueKey have, ValueKey want) const;
    // The kinds of the tuple positions of a compound set or a tuple (the
    // members' values); empty for any other kind.
    std::vector<ValueKey> components(ValueKey k) const;
    // The kind of an element made of values of these kinds: the kind itself
    // for one, else the program's tuple type of them (kConflict: none).
    ValueKey values_kind(const std::vector<ValueKey> &kinds) const;
    // The kind in words, for messages.
    std::string describe(ValueKey k) const;

private:
    const Program &p_;
    std::vector<ValueKey> keys_;
};

}  // namespace kval
