#include "program/type_keys.h"

#include <unordered_map>

namespace kval {

TypeKeys::TypeKeys(const Program &p) : p_(p) {
    keys_.reserve(p.types.size());
    // Lists, arrays and unions are one kind when their code and parts are
    // equal; the signature spells those out (parts by their own keys).
    std::unordered_map<std::string, uint32_t> first;
    for (size_t i = 0; i < p.types.size(); ++i) {
        const TypeDesc &t = p.types[i];
        switch (t.structure()) {
        case KVAL_STRUCT_SCALAR:
            if (t.base() == KVAL_BASE_TUPLE) break;  // by its positions' kinds
            keys_.push_back(vkey::scalar(t.base()));
            continue;
        case KVAL_STRUCT_SET:
            if (t.base() == KVAL_BASE_TUPLE) break;  // compound: by its tuple type
            keys_.push_back(vkey::set(t.code));
            continue;
        case KVAL_STRUCT_LIST:
        case KVAL_STRUCT_ARRAY:
        case KVAL_STRUCT_UNION: break;
        default: keys_.push_back(vkey::type(uint32_t(i))); continue;  // routines: never a register's value
        }
        std::string sig = std::to_string(t.code) + (t.sparse ? "s" : "d");
        if (t.elem != kNoIndex) sig += ":" + std::to_string(keys_[t.elem]);
        bool by_kind = t.structure() == KVAL_STRUCT_UNION || t.structure() == KVAL_STRUCT_SCALAR;
        for (uint32_t r : t.refs) sig += "," + std::to_string(by_kind ? keys_[r] : r);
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

std::vector<ValueKey> TypeKeys::components(ValueKey k) const {
    std::vector<ValueKey> out;
    if (!vkey::is_type(k)) return out;
    const TypeDesc &t = p_.types[vkey::type_index(k)];
    const TypeDesc *tuple = nullptr;
    if (t.structure() == KVAL_STRUCT_SET && t.base() == KVAL_BASE_TUPLE) tuple = &p_.types[t.elem];
    if (t.structure() == KVAL_STRUCT_SCALAR && t.base() == KVAL_BASE_TUPLE) tuple = &t;
    if (tuple)
        for (uint32_t r : tuple->refs) out.push_back(keys_[r]);
    return out;
}

ValueKey TypeKeys::values_kind(const std::vector<ValueKey> &kinds) const {
    if (kinds.size() == 1) return kinds[0];
    for (size_t i = 0; i < p_.types.size(); ++i) {
        const TypeDesc &t = p_.types[i];
        if (t.structure() != KVAL_STRUCT_SCALAR || t.base() != KVAL_BASE_TUPLE || t.refs.size() != kinds.size())
            continue;
        bool same = true;
        for (size_t d = 0; d < kinds.size(); ++d) same = same && keys_[t.refs[d]] == kinds[d];
        if (same) return keys_[i];
    }
    return vkey::kConflict;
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
    case KVAL_STRUCT_SET: return "a compound set (type " + std::to_string(t) + ")";
    case KVAL_STRUCT_SCALAR: return "a tuple (type " + std::to_string(t) + ")";
    case KVAL_STRUCT_LIST: return "a list (type " + std::to_string(t) + ")";
    case KVAL_STRUCT_ARRAY: return "an array (type " + std::to_string(t) + ")";
    case KVAL_STRUCT_UNION: return "a union (type " + std::to_string(t) + ")";
    default: return "a routine";
    }
}

}  // namespace kval
