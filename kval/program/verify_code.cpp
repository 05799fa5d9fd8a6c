// A data-flow check over the code of one routine. The state is the kind of
// value (program/type_keys.h) of every register; it is kept only at the
// instructions that jumps lead to, and a straight run of code is walked
// from there. Where paths join, a register keeps its kind when both agree
// (a zero cell joins any kind that takes it) and becomes unusable
// otherwise. A register's kind only rises (zero, a kind, unusable), so the
// walk ends; its work and memory are bounded (format limits below), so
// that a hostile file cannot make the check itself the problem.
#include "program/verify_code.h"

#include "program/attributes.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

namespace kval {

namespace {

using namespace vkey;

constexpr ValueKey kInt = scalar(KVAL_BASE_INTEGER);
constexpr ValueKey kReal = scalar(KVAL_BASE_REAL);
constexpr ValueKey kStr = scalar(KVAL_BASE_STRING);
constexpr ValueKey kBool = scalar(KVAL_BASE_BOOLEAN);
constexpr ValueKey kStream = scalar(KVAL_BASE_STREAM);
constexpr ValueKey kText = scalar(KVAL_BASE_TEXT);
constexpr ValueKey kDecision = scalar(KVAL_BASE_DECISION);
constexpr ValueKey kConstraint = scalar(KVAL_BASE_CONSTRAINT);
constexpr ValueKey kLinear = scalar(KVAL_BASE_LINEAR);

// Bounds of the check, per routine: register states kept (4 bytes each)
// and steps taken (an instruction walked or a register joined). Both grow
// with the routine's code, so that any routine the compiler makes passes
// and a small file cannot ask for much.
constexpr uint64_t kStateCellsBase = uint64_t(1) << 24;
constexpr uint64_t kStateCellsPerInsn = 32;
constexpr uint64_t kWorkBase = uint64_t(1) << 24;
constexpr uint64_t kWorkPerInsn = 256;

bool is_jump(const Insn &in) {
    int32_t unused;
    return jump_offset(in, unused);
}

// The base types a value can be written as or read from a stream.
bool is_text_io_base(int32_t base) {
    return base == KVAL_BASE_INTEGER || base == KVAL_BASE_REAL || base == KVAL_BASE_STRING ||
           base == KVAL_BASE_BOOLEAN || base == KVAL_BASE_TEXT;
}

class CodeChecker {
public:
    CodeChecker(const Program &p, const TypeKeys &keys, const Routine &r)
        : p_(p), keys_(keys), r_(r), n_(r.nregs) {}

    std::string run() {
        const size_t size = r_.code.size();
        slot_.assign(size, -1);
        uint32_t slots = 0;
        auto mark = [&](uint64_t pc) {
            if (slot_[pc] < 0) slot_[pc] = int32_t(slots++);
        };
        mark(0);
        for (size_t pc = 0; pc < size; ++pc) {
            if (is_jump(r_.code[pc])) mark(target(uint32_t(pc)));
            if (Op(r_.code[pc].op) == Op::NEXT || Op(r_.code[pc].op) == Op::NEXTN) mark(pc + 2);
        }
        if (uint64_t(slots) * n_ > kStateCellsBase + kStateCellsPerInsn * size)
            return "too many registers and jumps to check (" + std::to_string(n_) + " registers, " +
                   std::to_string(slots) + " jump targets)";
        budget_ = kWorkBase + kWorkPerInsn * size;
        states_.assign(size_t(slots) * n_, kZero);
        seen_.assign(slots, 0);
        queued_.assign(slots, 0);

        // The entry: parameters as declared, the rest of the frame zero.
        std::vector<ValueKey> entry(n_, kZero);
        for (size_t i = 0; i < r_.params.size(); ++i) entry[i] = keys_.of(r_.params[i]);
        std::string e = merge(0, entry);
        while (e.empty() && !queue_.empty()) {
            uint32_t pc = queue_.top();
            queue_.pop();
            queued_[size_t(slot_[pc])] = 0;
            e = walk(pc);
        }
        return e;
    }

private:
    // Only for jumps, whose targets verify_program found in the routine.
    uint32_t target(uint32_t pc) const {
        int32_t off = 0;
        jump_offset(r_.code[pc], off);
        return uint32_t(int64_t(pc) + 1 + off);
    }

    std::string fail(uint32_t pc, const std::string &why) const {
        return "instruction " + std::to_string(pc) + " " + op_info(r_.code[pc].op)->name + ": " + why;
    }
    std::string too_complex() const { return "code too complex to check"; }

    ValueKey join(ValueKey a, ValueKey b) const {
        if (a == b) return a;
        if (a == kZero && keys_.takes_zero(b)) return b;
        if (b == kZero && keys_.takes_zero(a)) return a;
        return kConflict;
    }

    // Joins a state into the one kept at `pc`, and queues that instruction
    // when its state changed.
    std::string merge(uint32_t pc, const std::vector<ValueKey> &in) {
        size_t s = size_t(slot_[pc]);
        ValueKey *st = states_.data() + s * n_;
        work_ += n_;
        bool changed = false;
        if (!seen_[s]) {
            std::copy(in.begin(), in.end(), st);
            seen_[s] = 1;
            changed = true;
        } else {
            for (uint32_t i = 0; i < n_; ++i) {
                ValueKey j = join(st[i], in[i]);
                if (j != st[i]) {
                    st[i] = j;
                    changed = true;
                }
            }
        }
        if (changed && !queued_[s]) {
            queued_[s] = 1;
            queue_.push(pc);
        }
        return work_ > budget_ ? too_complex() : "";
    }

    // Walks the straight run of code from `start` (a kept state) until it
    // ends, jumps or reaches another kept state.
    std::string walk(uint32_t start) {
        const ValueKey *st = states_.data() + size_t(slot_[start]) * n_;
        cur_.assign(st, st + n_);
        for (uint32_t pc = start;;) {
            if (++work_ > budget_) return too_complex();
            const Insn &in = r_.code[pc];
            std::string e = step(in);
            if (!e.empty()) return fail(pc, e);
            switch (Op(in.op)) {
            case Op::JMP: return merge(target(pc), cur_);
            case Op::RET:
            case Op::RET0:
            case Op::EXIT: return "";
            case Op::NEXT: {
                // With a further element: b holds it and the next
                // instruction is skipped; else nothing changes.
                found_ = cur_;
                found_[in.b] = iterator_elem(cur_[in.a]);
                e = merge(pc + 2, found_);
                if (!e.empty()) return e;
                break;
            }
            case Op::NEXTLOOP: {
                // With a further element: b holds it at the target; else
                // nothing changes and the code goes on.
                found_ = cur_;
                found_[in.b] = iterator_elem(cur_[in.a]);
                e = merge(target(pc), found_);
                if (!e.empty()) return e;
                break;
            }
            case Op::NEXTN: {
                // As NEXT, with the element's values in b.. (checked by step).
                found_ = cur_;
                std::vector<ValueKey> kinds = keys_.components(iterator_elem(cur_[in.a]));
                for (size_t d = 0; d < kinds.size(); ++d) found_[in.b + d] = kinds[d];
                e = merge(pc + 2, found_);
                if (!e.empty()) return e;
                break;
            }
            default:
                // A conditional jump: both ways on.
                if (is_jump(in)) {
                    e = merge(target(pc), cur_);
                    if (!e.empty()) return e;
                }
                break;
            }
            ++pc;
            if (pc >= r_.code.size()) return fail(pc - 1, "the code runs past the end of the routine");
            if (slot_[pc] >= 0) return merge(pc, cur_);
        }
    }

    // ---- one instruction: what it reads, then what it writes -------------

    // Registers are numbered past 2^16 in runs (a call's arguments, a loop's
    // pair), hence 32-bit numbers.
    std::string need(uint32_t reg, ValueKey want) const {
        if (keys_.fits(cur_[reg], want)) return "";
        return "register " + std::to_string(reg) + " holds " + keys_.describe(cur_[reg]) + ", " +
               keys_.describe(want) + " needed";
    }
    std::string need2(uint32_t r1, uint32_t r2, ValueKey want) const {
        std::string e = need(r1, want);
        return e.empty() ? need(r2, want) : e;
    }
    // A register holding a container of a structure the test accepts.
    std::string need_kind(uint32_t reg, bool ok, const char *what) const {
        if (ok) return "";
        return "register " + std::to_string(reg) + " holds " + keys_.describe(cur_[reg]) + ", " + what + " needed";
    }
    int32_t structure_of(ValueKey k) const {
        if (is_set(k)) return KVAL_STRUCT_SET;
        if (is_type(k)) return p_.types[type_index(k)].structure();
        return -1;
    }
    bool is_container(ValueKey k) const {
        int32_t s = structure_of(k);
        return s == KVAL_STRUCT_SET || s == KVAL_STRUCT_LIST || s == KVAL_STRUCT_ARRAY;
    }

    // a := f(b, c) over one kind of operand.
    std::string binary(const Insn &in, ValueKey operand, ValueKey result) {
        std::string e = need2(in.b, in.c, operand);
        if (e.empty()) cur_[in.a] = result;
        return e;
    }
    std::string unary(const Insn &in, ValueKey operand, ValueKey result) {
        std::string e = need(in.b, operand);
        if (e.empty()) cur_[in.a] = result;
        return e;
    }

    // FIXR and PAD: a := the text of b (of kind `value`) shaped by the
    // integer in c.
    std::string formatted(const Insn &in, ValueKey value) {
        std::string e = need(in.b, value);
        if (e.empty()) e = need(in.c, kInt);
        if (e.empty()) cur_[in.a] = kStr;
        return e;
    }

    // a := a new general set of the elements of the sets (or ranges) b and
    // c, which hold the same kind of scalar.
    std::string set_operation(const Insn &in) {
        std::string e = need_kind(in.b, is_set(cur_[in.b]), "a set");
        if (e.empty()) e = need_kind(in.c, is_set(cur_[in.c]), "a set");
        if (!e.empty()) return e;
        ValueKey elem = keys_.element(cur_[in.b]);
        if (elem != keys_.element(cur_[in.c]) || !is_scalar(elem))
            return "registers " + std::to_string(in.b) + " and " + std::to_string(in.c) + " hold " +
                   keys_.describe(cur_[in.b]) + " and " + keys_.describe(cur_[in.c]) +
                   ", sets of one element type needed";
        cur_[in.a] = set(KVAL_STRUCT_SET | KVAL_TYPE_RANGE_FLAG | base_of(elem));
        return "";
    }

    std::string call(const Insn &in) {
        const Routine &callee = p_.routines[in.b];
        for (uint32_t i = 0; i < in.c; ++i) {
            std::string e = need(uint32_t(in.a) + i, keys_.of(callee.params[i]));
            if (!e.empty()) return "argument " + std::to_string(i + 1) + " of " + callee.name + ": " + e;
        }
        // The callee's frame, and the frames of whatever it calls, begin at
        // register a: every register from there on is left undefined, but
        // for a function's result in a.
        for (uint32_t i = in.a; i < n_; ++i) cur_[i] = kConflict;
        if (callee.kind == RoutineKind::Func) cur_[in.a] = keys_.of(callee.result);
        return "";
    }

    // Every builtin takes its one argument in a and leaves its result there.
    std::string builtin(const Insn &in) {
        auto in_place = [&](ValueKey operand, ValueKey result) {
            std::string e = need(in.a, operand);
            if (e.empty()) cur_[in.a] = result;
            return e;
        };
        switch (Builtin(in.b)) {
        case Builtin::AbsI:
        case Builtin::Sleep: return in_place(kInt, kInt);
        case Builtin::AbsR:
        case Builtin::Sqrt: return in_place(kReal, kReal);
        case Builtin::Exp:
        case Builtin::Log: return in_place(kReal, kReal);
        case Builtin::Floor:
        case Builtin::Ceil:
        case Builtin::Round: return in_place(kReal, kInt);
        case Builtin::Count_: break;
        }
        return "unknown builtin";
    }

    // ARRGET and ARRSET: the array in b, its index values from c on, the
    // entry's value in a.
    std::string array_access(const Insn &in, bool store) {
        ValueKey arr = cur_[in.b];
        std::string e = need_kind(in.b, structure_of(arr) == KVAL_STRUCT_ARRAY, "an array");
        if (!e.empty()) return e;
        const TypeDesc &t = p_.types[type_index(arr)];
        e = index_values(t, in.c);
        if (!e.empty()) return e;
        if (store) return need(in.a, keys_.of(t.elem));
        cur_[in.a] = keys_.of(t.elem);
        return "";
    }

    // ARRGETM and DVARGETM: ARRGET or DVARGET with the array in b, its
    // index values from b + 1 on, and the iterator of a loop in c, c + 1.
    std::string walked_access(const Insn &in, bool variable) {
        std::string e = need_kind(in.c, is_iterator(cur_[in.c]), "an iterator");
        if (e.empty() && (uint64_t(in.c) + 2 > n_ || cur_[in.c + 1] != kPosition))
            e = "register " + std::to_string(in.c + 1) + ": not the position of an iterator";
        if (!e.empty()) return e;
        if (uint64_t(in.b) + 1 >= n_) return "index registers out of the frame";
        Insn plain = in;
        plain.c = uint16_t(in.b + 1);
        if (!variable) return array_access(plain, false);
        e = array_of(plain.b, plain.c, KVAL_BASE_DECISION);
        if (e.empty()) cur_[in.a] = kDecision;
        return e;
    }

    // The type of entity g, when it is a scalar or an array of base `base`.
    bool entity_of(uint32_t g, int32_t structure, int32_t base) const {
        const TypeDesc &t = p_.types[p_.globals[g].type];
        return t.structure() == structure && t.base() == base;
    }

    // ATTRGET: entity b holds variables or constraints, c is one of their
    // attributes, and entity a is a real (b a scalar) or an array of reals
    // of b's shape.
    std::string attribute_entity(const Insn &in) const {
        const TypeDesc &from = p_.types[p_.globals[in.b].type];
        const TypeDesc &to = p_.types[p_.globals[in.a].type];
        bool variables = from.base() == KVAL_BASE_DECISION;
        if (!variables && from.base() != KVAL_BASE_CONSTRAINT)
            return "entity " + p_.globals[in.b].name + " holds no variables or constraints";
        if (in.c >= (variables ? kVariableAttrCount : kConstraintAttrCount))
            return "unknown attribute " + std::to_string(in.c);
        bool same_shape = from.structure() == to.structure() && to.base() == KVAL_BASE_REAL &&
                          (from.structure() == KVAL_STRUCT_SCALAR ||
                           (from.structure() == KVAL_STRUCT_ARRAY && from.refs == to.refs && from.sparse == to.sparse));
        if (!same_shape) return "entity " + p_.globals[in.a].name + " cannot hold the attribute";
        return "";
    }

    // DVNEW and DVARRAY: the bounds in a and a+1, the kind in c.
    std::string new_variables(const Insn &in, int32_t structure) {
        if (!entity_of(in.b, structure, KVAL_BASE_DECISION))
            return "entity " + p_.globals[in.b].name + " is not a decision " +
                   (structure == KVAL_STRUCT_ARRAY ? "array" : "variable");
        if (in.c > 2) return "unknown kind of variable " + std::to_string(in.c);
        return need2(in.a, uint32_t(in.a) + 1, kReal);
    }

    // CONSETG and CONSETA: lower and upper side in a and a+1, the linear
    // expression in a+2.
    std::string row_operands(const Insn &in) {
        std::string e = need2(in.a, uint32_t(in.a) + 1, kReal);
        return e.empty() ? need(uint32_t(in.a) + 2, kLinear) : e;
    }

    // The array in b of element base `base`, its index values from c on
    // (the registers after b for CONSETA: `index` is b + 1).
    std::string array_of(uint32_t array, uint32_t index, int32_t base) const {
        ValueKey arr = cur_[array];
        std::string e = need_kind(array, structure_of(arr) == KVAL_STRUCT_ARRAY &&
                                             p_.types[type_index(arr)].base() == base,
                                  base == KVAL_BASE_DECISION ? "an array of decision variables"
                                                             : "an array of constraints");
        if (!e.empty()) return e;
        return index_values(p_.types[type_index(arr)], index);
    }

    // The kinds of the index values of an array type, a dimension each (a
    // compound index set has one per tuple position).
    std::vector<ValueKey> index_kinds(const TypeDesc &array) const {
        std::vector<ValueKey> kinds;
        for (int32_t base : index_bases(p_, array)) kinds.push_back(vkey::scalar(base));
        return kinds;
    }

    // The index values of an array of type t in the registers from `first`.
    std::string index_values(const TypeDesc &t, uint32_t first) const {
        std::vector<ValueKey> kinds = index_kinds(t);
        if (kinds.size() > 16) return "an array of more than 16 dimensions";
        if (uint64_t(first) + kinds.size() > n_) return "index registers out of the frame";
        for (size_t d = 0; d < kinds.size(); ++d) {
            std::string e = need(uint32_t(first + d), kinds[d]);
            if (!e.empty()) return "index " + std::to_string(d + 1) + ": " + e;
        }
        return "";
    }

    // Values of these kinds in the registers from `first`.
    std::string values_in(uint32_t first, const std::vector<ValueKey> &kinds) const {
        if (uint64_t(first) + kinds.size() > n_) return "value registers out of the frame";
        for (size_t d = 0; d < kinds.size(); ++d) {
            std::string e = need(uint32_t(first + d), kinds[d]);
            if (!e.empty()) return "value " + std::to_string(d + 1) + ": " + e;
        }
        return "";
    }

    bool is_compound(ValueKey k) const {
        return is_type(k) && p_.types[type_index(k)].structure() == KVAL_STRUCT_SET &&
               p_.types[type_index(k)].base() == KVAL_BASE_TUPLE;
    }

    // TSETADD, TINSET, TITER, TSLICE, NEXTN, EXISTS.
    std::string tuple_step(const Insn &in) {
        std::string e;
        switch (Op(in.op)) {
        case Op::TSETADD:
            e = need_kind(in.a, is_compound(cur_[in.a]), "a compound set");
            return e.empty() ? values_in(in.b, keys_.components(cur_[in.a])) : e;
        case Op::TINSET:
            e = need_kind(in.c, is_compound(cur_[in.c]), "a compound set");
            if (e.empty()) e = values_in(in.b, keys_.components(cur_[in.c]));
            if (e.empty()) cur_[in.a] = kBool;
            return e;
        case Op::TITER: {
            ValueKey from = cur_[in.b];
            std::vector<ValueKey> kinds;
            if (is_compound(from)) kinds = keys_.components(from);
            else if (structure_of(from) == KVAL_STRUCT_ARRAY) kinds = index_kinds(p_.types[type_index(from)]);
            else return need_kind(in.b, false, "a compound set or an array");
            return start_iterator(in.a, kinds);
        }
        case Op::TSLICE: {
            e = need_kind(in.b, is_compound(cur_[in.b]), "a compound set");
            if (!e.empty()) return e;
            std::vector<ValueKey> all = keys_.components(cur_[in.b]), fixed, free;
            if (in.c >= (1u << all.size()) || in.c == 0) return "slice mask " + std::to_string(in.c) + " out of range";
            for (size_t d = 0; d < all.size(); ++d) ((in.c >> d) & 1 ? fixed : free).push_back(all[d]);
            if (free.empty()) return "a slice without a free position";
            e = values_in(uint32_t(in.a) + 2, fixed);
            return e.empty() ? start_iterator(in.a, free) : e;
        }
        case Op::NEXTN: {
            e = need_kind(in.a, is_iterator(cur_[in.a]), "an iterator");
            if (e.empty()) e = need(uint32_t(in.a) + 1, kPosition);
            if (!e.empty()) return e;
            std::vector<ValueKey> kinds = keys_.components(iterator_elem(cur_[in.a]));
            if (kinds.size() != in.c || in.c < 2) return "the iterator's elements do not have " + std::to_string(in.c) + " values";
            if (uint64_t(in.b) + in.c > n_) return "value registers out of the frame";
            return "";
        }
        case Op::EXISTS: {
            ValueKey arr = cur_[in.b];
            e = need_kind(in.b, structure_of(arr) == KVAL_STRUCT_ARRAY, "an array");
            if (e.empty()) e = index_values(p_.types[type_index(arr)], in.c);
            if (e.empty()) cur_[in.a] = kBool;
            return e;
        }
        default: return "internal: not a tuple instruction";
        }
    }

    // An iterator in a (its position in a + 1) over elements of these kinds.
    std::string start_iterator(uint32_t a, const std::vector<ValueKey> &kinds) {
        ValueKey elem = keys_.values_kind(kinds);
        if (elem == kConflict) return "no tuple type for the iterator's elements";
        if (uint64_t(a) + 2 > n_) return "iterator registers out of the frame";
        cur_[a + 1] = kPosition;
        cur_[a] = iterator(elem);
        return "";
    }

    // GADDI and the like: entity a, of kind `kind`, updated in place with a
    // register b of that kind (`from_register`) or a constant.
    std::string in_place(const Insn &in, ValueKey kind, bool from_register) const {
        ValueKey have = keys_.of(p_.globals[in.a].type);
        if (have != kind)
            return "entity " + p_.globals[in.a].name + " holds " + keys_.describe(have) + ", " +
                   keys_.describe(kind) + " needed";
        return from_register ? need(in.b, kind) : "";
    }

    std::string step(const Insn &in) {
        std::string e;
        switch (Op(in.op)) {
        case Op::NOP:
        case Op::JMP:
        case Op::RET0: return "";
        case Op::MOVE: cur_[in.a] = cur_[in.b]; return "";
        case Op::KINT: cur_[in.a] = kInt; return "";
        case Op::KREAL: cur_[in.a] = kReal; return "";
        case Op::KSTR: cur_[in.a] = kStr; return "";
        case Op::KBOOL: cur_[in.a] = kBool; return "";
        case Op::GGET: cur_[in.a] = keys_.of(p_.globals[in.b].type); return "";
        case Op::GSET: return need(in.a, keys_.of(p_.globals[in.b].type));

        case Op::ADDI:
        case Op::SUBI:
        case Op::MULI:
        case Op::DIVI:
        case Op::MODI: return binary(in, kInt, kInt);
        case Op::ADDR:
        case Op::SUBR:
        case Op::MULR:
        case Op::DIVR: return binary(in, kReal, kReal);
        case Op::POWI:
        case Op::MINI:
        case Op::MAXI: return binary(in, kInt, kInt);
        case Op::POWR:
        case Op::MINR:
        case Op::MAXR: return binary(in, kReal, kReal);
        case Op::NOVALUES: return need(in.a, kBool);
        case Op::NEGI: return unary(in, kInt, kInt);
        case Op::NEGR: return unary(in, kReal, kReal);
        case Op::I2R: return unary(in, kInt, kReal);
        case Op::CONCAT: return binary(in, kStr, kStr);
        case Op::STRI: return unary(in, kInt, kStr);
        case Op::STRR: return unary(in, kReal, kStr);
        case Op::STRB: return unary(in, kBool, kStr);
        case Op::STRLEN: return unary(in, kStr, kInt);
        case Op::FIXR: return formatted(in, kReal);
        case Op::PAD: return formatted(in, kStr);
        case Op::EQI:
        case Op::NEI:
        case Op::LTI:
        case Op::LEI: return binary(in, kInt, kBool);
        case Op::EQR:
        case Op::NER:
        case Op::LTR:
        case Op::LER: return binary(in, kReal, kBool);
        case Op::EQS:
        case Op::NES:
        case Op::LTS:
        case Op::LES: return binary(in, kStr, kBool);
        case Op::EQB:
        case Op::NEB: return binary(in, kBool, kBool);
        case Op::NOT: return unary(in, kBool, kBool);

        case Op::JMPF:
        case Op::JMPT: return need(in.a, kBool);
        case Op::FORPREP: return need2(in.a, uint32_t(in.a) + 1, kInt);
        case Op::FORLOOP:
            e = need2(in.a, uint32_t(in.a) + 1, kInt);
            if (e.empty()) cur_[in.a] = kInt;
            return e;

        case Op::CALL: return call(in);
        case Op::RET:
            if (r_.kind != RoutineKind::Func) return "a value returned from a routine that is not a function";
            return need(in.a, keys_.of(r_.result));
        case Op::EXIT: return need(in.a, kInt);
        case Op::BUILTIN: return builtin(in);

        case Op::NEWSET:
            if (p_.types[in.b].structure() != KVAL_STRUCT_SET) return "type " + std::to_string(in.b) + " is not a set";
            cur_[in.a] = keys_.of(in.b);
            return "";
        case Op::NEWLIST:
            if (p_.types[in.b].structure() != KVAL_STRUCT_LIST) return "type " + std::to_string(in.b) + " is not a list";
            cur_[in.a] = keys_.of(in.b);
            return "";
        case Op::RANGE: return binary(in, kInt, set(KVAL_STRUCT_SET | KVAL_BASE_INTEGER));
        case Op::ARRINIT:
            if (p_.types[p_.globals[in.b].type].structure() != KVAL_STRUCT_ARRAY)
                return "entity " + p_.globals[in.b].name + " is not an array";
            return "";
        case Op::ARRGET: return array_access(in, false);
        case Op::ARRGETM: return walked_access(in, false);
        case Op::DVARGETM: return walked_access(in, true);
        case Op::ARRSET: return array_access(in, true);
        case Op::INSET:
            e = need_kind(in.c, is_set(cur_[in.c]), "a set");
            if (e.empty()) e = need(in.b, keys_.element(cur_[in.c]));
            if (e.empty()) cur_[in.a] = kBool;
            return e;
        case Op::SETUNION:
        case Op::SETINTER:
        case Op::SETDIFF: return set_operation(in);
        case Op::SETADD:
            e = need_kind(in.a, is_set(cur_[in.a]), "a set");
            return e.empty() ? need(in.b, keys_.element(cur_[in.a])) : e;
        case Op::LISTADD:
            e = need_kind(in.a, structure_of(cur_[in.a]) == KVAL_STRUCT_LIST, "a list");
            return e.empty() ? need(in.b, keys_.element(cur_[in.a])) : e;
        case Op::ASSIGN:
            e = need_kind(in.a, is_container(cur_[in.a]), "a set, list or array");
            return e.empty() ? need(in.b, cur_[in.a]) : e;
        case Op::SIZE:
            e = need_kind(in.b, is_container(cur_[in.b]), "a set, list or array");
            if (e.empty()) cur_[in.a] = kInt;
            return e;
        case Op::ITER: {
            ValueKey elem = keys_.element(cur_[in.b]);
            e = need_kind(in.b, elem != kConflict, "a set or list");
            if (!e.empty()) return e;
            cur_[uint32_t(in.a) + 1] = kPosition;
            cur_[in.a] = iterator(elem);
            return "";
        }
        case Op::NEXT:
        case Op::NEXTLOOP:
            e = need_kind(in.a, is_iterator(cur_[in.a]), "an iterator");
            if (e.empty() && !is_scalar(iterator_elem(cur_[in.a])) && !keys_.components(iterator_elem(cur_[in.a])).empty())
                e = "an iterator over tuples is read with NEXTN";
            return e.empty() ? need(uint32_t(in.a) + 1, kPosition) : e;
        case Op::TSETADD:
        case Op::TINSET:
        case Op::TITER:
        case Op::TSLICE:
        case Op::NEXTN:
        case Op::EXISTS: return tuple_step(in);

        case Op::TOTEXT: return unary(in, kStr, kText);
        case Op::TEXTSTR: return unary(in, kText, kStr);
        case Op::TOUNION: {
            const TypeDesc &m = p_.types[in.c];
            if (m.structure() != KVAL_STRUCT_SCALAR || !is_text_io_base(m.base()) || m.base() == KVAL_BASE_TEXT)
                return "type " + std::to_string(in.c) + " cannot be a union member";
            return unary(in, keys_.of(in.c), union_value(m.base()));
        }

        case Op::STDSTREAM:
            if (in.b > 2) return "unknown default stream " + std::to_string(in.b);
            cur_[in.a] = kStream;
            return "";
        case Op::OPEN: return binary(in, kStr, kStream);
        case Op::CLOSE:
        case Op::WRITENL:
        case Op::READNL: return need(in.a, kStream);
        case Op::WRITE: {
            const TypeDesc &t = p_.types[in.c];
            bool ok = t.structure() == KVAL_STRUCT_UNION || (t.structure() == KVAL_STRUCT_SCALAR && is_text_io_base(t.base()));
            if (!ok) return "a value of type " + std::to_string(in.c) + " cannot be written";
            e = need(in.a, kStream);
            return e.empty() ? need(in.b, keys_.of(in.c)) : e;
        }
        case Op::READ: {
            const TypeDesc &t = p_.types[in.c];
            if (t.structure() != KVAL_STRUCT_SCALAR || !is_text_io_base(t.base()))
                return "a value of type " + std::to_string(in.c) + " cannot be read";
            e = need(in.a, kStream);
            if (e.empty()) cur_[in.b] = keys_.of(in.c);
            return e;
        }
        case Op::INITB: return need(in.a, kStr);

        case Op::DVNEW: return new_variables(in, KVAL_STRUCT_SCALAR);
        case Op::DVARRAY: return new_variables(in, KVAL_STRUCT_ARRAY);
        case Op::DVARGET:
            e = array_of(in.b, in.c, KVAL_BASE_DECISION);
            if (e.empty()) cur_[in.a] = kDecision;
            return e;
        case Op::DVATTR:
            if (in.c >= kVariableAttrCount) return "unknown attribute " + std::to_string(in.c) + " of a variable";
            return unary(in, kDecision, kReal);
        case Op::DVSETB:
            if (!assignable_variable_attr(int32_t(in.c))) return "unknown bound " + std::to_string(in.c);
            e = need(in.a, kDecision);
            return e.empty() ? need(in.b, kReal) : e;
        case Op::LINNEW: cur_[in.a] = kLinear; return "";
        case Op::LINTERM:
            e = need(in.a, kLinear);
            if (e.empty()) e = need(in.b, kDecision);
            return e.empty() ? need(in.c, kReal) : e;
        case Op::LINDVTERM:
            if (uint64_t(in.b) + 1 >= n_) return "index registers out of the frame";
            e = array_of(in.b, in.b + 1u, KVAL_BASE_DECISION);
            if (e.empty()) e = need(in.a, kLinear);
            return e.empty() ? need(in.c, kReal) : e;
        case Op::LINCONST:
            e = need(in.a, kLinear);
            return e.empty() ? need(in.b, kReal) : e;
        case Op::LINADD:
            e = need2(in.a, in.b, kLinear);
            return e.empty() ? need(in.c, kReal) : e;
        case Op::LINMUL:
        case Op::QUADMUL:
        case Op::LINDIV: return binary(in, kLinear, kLinear);
        case Op::LINVAL: return unary(in, kLinear, kReal);
        case Op::CONSETG:
            if (!entity_of(in.b, KVAL_STRUCT_SCALAR, KVAL_BASE_CONSTRAINT))
                return "entity " + p_.globals[in.b].name + " is not a constraint";
            return row_operands(in);
        case Op::CONSETA:
            e = array_of(in.b, uint32_t(in.b) + 1, KVAL_BASE_CONSTRAINT);
            return e.empty() ? row_operands(in) : e;
        case Op::CONATTR:
            if (in.c >= kConstraintAttrCount) return "unknown attribute " + std::to_string(in.c) + " of a constraint";
            return unary(in, kConstraint, kReal);
        case Op::SOLVE:
            if (in.b > 1) return "unknown sense " + std::to_string(in.b);
            return need(in.a, kLinear);
        case Op::PROBATTR:
            if (in.b >= kProblemAttrCount) return "unknown problem attribute " + std::to_string(in.b);
            cur_[in.a] = scalar(kProblemAttrs[in.b].base);
            return "";
        case Op::ATTRGET: return attribute_entity(in);
        case Op::ATTRSET:
            if (p_.types[p_.globals[in.a].type].base() != KVAL_BASE_DECISION || !assignable_variable_attr(int32_t(in.c)))
                return "entity " + p_.globals[in.a].name + " takes no attribute " + std::to_string(in.c);
            return attribute_entity(Insn{in.op, in.b, in.a, in.c});
        case Op::PROBSET:
            switch (in.b) {
            case 0:
            case 1: return need(in.a, kReal);
            case 2:
            case 8: return need(in.a, kInt);
            case 3:
            case 4:
            case 5:
            case 6:
            case 7: return need(in.a, kBool);
            default: return "unknown solver setting " + std::to_string(in.b);
            }

        case Op::ADDIK:
        case Op::SUBIK:
        case Op::MULIK: return unary(in, kInt, kInt);
        case Op::DIVIK:
        case Op::MODIK:
            if (p_.ints[in.c] == 0 || p_.ints[in.c] == -1)
                return "a constant divisor of " + std::to_string(p_.ints[in.c]);
            return unary(in, kInt, kInt);
        case Op::ADDRK:
        case Op::SUBRK:
        case Op::MULRK: return unary(in, kReal, kReal);
        case Op::DIVRK:
            if (p_.reals[in.c] == 0.0) return "a constant divisor of 0";
            return unary(in, kReal, kReal);
        case Op::JEQI:
        case Op::JNEI:
        case Op::JLTI:
        case Op::JLEI: return need2(in.a, in.b, kInt);
        case Op::JEQIK:
        case Op::JNEIK:
        case Op::JLTIK:
        case Op::JLEIK:
        case Op::JGTIK:
        case Op::JGEIK: return need(in.a, kInt);
        case Op::JEQR:
        case Op::JNER:
        case Op::JLTR:
        case Op::JLER:
        case Op::JNLTR:
        case Op::JNLER: return need2(in.a, in.b, kReal);
        case Op::GADDI:
        case Op::GSUBI: return in_place(in, kInt, true);
        case Op::GADDR:
        case Op::GSUBR: return in_place(in, kReal, true);
        case Op::GADDIK: return in_place(in, kInt, false);
        case Op::GADDRK: return in_place(in, kReal, false);
        case Op::Count_: break;
        }
        return "unknown opcode";
    }

    const Program &p_;
    const TypeKeys &keys_;
    const Routine &r_;
    const uint32_t n_;

    std::vector<int32_t> slot_;         // per instruction: its kept state, or -1
    std::vector<ValueKey> states_;      // kept states, n_ registers each
    std::vector<uint8_t> seen_, queued_;  // per kept state
    // Lowest address first: straight-line code is walked in order, so a
    // loop's body is seen after its entry.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> queue_;
    std::vector<ValueKey> cur_, found_;
    uint64_t work_ = 0, budget_ = 0;
};

}  // namespace

std::string verify_code(const Program &p, const TypeKeys &keys, size_t ri) {
    return CodeChecker(p, keys, p.routines[ri]).run();
}

}  // namespace kval
