/*
 * Reduces a program's type table to keys that compare as plain numbers, with structurally equal
 * lists, arrays and unions sharing one key. The constructor fills keys_ in table order; the
 * queries then read keys_ together with the table itself through the reference p_, so the program
 * must outlive this object and keep its types unchanged. Deciding whether a register's kind can
 * stand where another is read rests on the zero-cell rule, while the step from a container to its
 * contents yields the conflict key when there is none.
 */
#include "program/type_keys.h"

#include <unordered_map>

namespace kval {

TypeKeys::TypeKeys(const Program &p) : p_(p) {
    keys_.reserve(p.types.size());
    // Lists, arrays and unions are one kind when their code and parts are
    // equal; the signature spells those out (parts by their own keys).
    std::unordered_map<std::string, uint32_t> first;
    // Each pass pushes exactly one key, so keys_[i] belongs to type i and the keys of lower
    // indices can already be read. That is why a type's parts must come earlier in the table.
    for (size_t i = 0; i < p.types.size(); ++i) {
        const TypeDesc &t = p.types[i];
        switch (t.structure()) {
        case KVAL_STRUCT_SCALAR: keys_.push_back(vkey::scalar(t.base())); continue;
        case KVAL_STRUCT_SET: keys_.push_back(vkey::set(t.code)); continue;
        case KVAL_STRUCT_LIST:
        case KVAL_STRUCT_ARRAY:
        case KVAL_STRUCT_UNION: break;
        default: keys_.push_back(vkey::type(uint32_t(i))); continue;  // routines: never a register's value
        }
        std::string sig = std::to_string(t.code) + (t.sparse ? "s" : "d");
        if (t.elem != kNoIndex) sig += ":" + std::to_string(keys_[t.elem]);
        // A union's refs are types, so their keys are used; an array's refs are entities holding
        // its index sets, so the raw numbers are. Two arrays over different entities therefore
        // stay different kinds even if the sets have equal types.
        for (uint32_t r : t.refs)
            sig += "," + std::to_string(t.structure() == KVAL_STRUCT_UNION ? keys_[r] : r);
        // The first index with a signature wins: if type 0 is integer and types 1 and 2 are both
        // lists of it, both lists get the key type(1).
        auto [it, fresh] = first.try_emplace(std::move(sig), uint32_t(i));
        (void)fresh;
        keys_.push_back(vkey::type(it->second));
    }
}

bool TypeKeys::takes_zero(ValueKey k) const {
    if (vkey::is_scalar(k)) return true;
    return vkey::is_type(k) && p_.types[vkey::type_index(k)].structure() == KVAL_STRUCT_UNION;
}

ValueKey TypeKeys::element(ValueKey k) const {
    if (vkey::is_set(k)) {
        int32_t code = vkey::set_code(k);
        return vkey::scalar(code & KVAL_TYPE_RANGE_FLAG ? code & KVAL_TYPE_BASE_MASK : KVAL_BASE_INTEGER);
    }
    if (vkey::is_type(k)) {
        const TypeDesc &t = p_.types[vkey::type_index(k)];
        if (t.structure() == KVAL_STRUCT_LIST) return keys_[t.elem];
    }
    return vkey::kConflict;
}

bool TypeKeys::fits(ValueKey have, ValueKey want) const {
    // Two conflicts are equal numbers but still do not fit, so an unusable register cannot pass as
    // a match.
    if (have == want) return want != vkey::kConflict;
    if (have == vkey::kZero) return takes_zero(want);
    if (vkey::is_union_value(have) && vkey::is_type(want)) {
        const TypeDesc &u = p_.types[vkey::type_index(want)];
        if (u.structure() != KVAL_STRUCT_UNION) return false;
        for (uint32_t m : u.refs)
            if (keys_[m] == vkey::scalar(vkey::base_of(have))) return true;
    }
    return false;
}

std::string TypeKeys::describe(ValueKey k) const {
    if (k == vkey::kZero) return "nothing assigned";
    if (k == vkey::kConflict) return "no value of one type";
    if (k == vkey::kPosition) return "an iteration position";
    if (vkey::is_iterator(k)) return "an iterator";
    if (vkey::is_scalar(k)) return base_type_name(vkey::base_of(k));
    if (vkey::is_union_value(k)) return std::string("a union holding ") + base_type_name(vkey::base_of(k));
    if (vkey::is_set(k)) {
        int32_t code = vkey::set_code(k);
        if (!(code & KVAL_TYPE_RANGE_FLAG)) return "a range";
        return std::string("a set of ") + base_type_name(code & KVAL_TYPE_BASE_MASK);
    }
    uint32_t t = vkey::type_index(k);
    switch (p_.types[t].structure()) {
    case KVAL_STRUCT_LIST: return "a list (type " + std::to_string(t) + ")";
    case KVAL_STRUCT_ARRAY: return "an array (type " + std::to_string(t) + ")";
    case KVAL_STRUCT_UNION: return "a union (type " + std::to_string(t) + ")";
    default: return "a routine";
    }
}

}  // namespace kval
