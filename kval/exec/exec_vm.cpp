// The interpreter loop: one switch over the typed instructions of
// program/opcodes.h, registers addressed from the frame's base in one
// register stack (a callee's frame starts at its caller's argument
// registers, so arguments are never copied). Backward jumps and calls are
// the safe points: there a stop or terminate request ends the run and the
// heap may be collected.
#include "exec/exec_vm.h"

#include "exec/exec_explain.h"
#include "exec/exec_maths.h"
#include "exec/exec_attributes.h"
#include "exec/exec_problem.h"
#include "exec/exec_values.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kval::exec {

namespace {

// The most callers that may wait on the frame stack. CALL tests it before pushing, so a runaway
// recursion ends as a run-time error instead of growing the register stack without bound. The
// message there spells the number out, so change both together.
constexpr size_t kMaxDepth = 100000;

// Gives "source:line:column", or the source alone when pc has no recorded position. A line of 0
// counts as not recorded, and a pc past the table is accepted, so callers need not check it.
std::string place(const Program &p, uint32_t routine, uint32_t pc) {
    const Routine &r = p.routines[routine];
    if (pc < r.pos.size() && r.pos[pc].line)
        return p.source + ":" + std::to_string(r.pos[pc].line) + ":" + std::to_string(r.pos[pc].col);
    return p.source;
}

std::string routine_title(const Program &p, uint32_t routine) {
    const Routine &r = p.routines[routine];
    if (r.kind == RoutineKind::Main) return "main program";
    return (r.kind == RoutineKind::Func ? "function " : "procedure ") + r.name;
}

// Checked access to a heap object. A null cell is an error of the running model (fail_null, with
// the name in `what`), while a wrong kind points to a bad instruction and is reported as internal.
// The cast rests on the kind test alone, so T and k must belong together at each call.
template <class T>
T *object(Cell c, Kind k, const char *what) {
    auto *o = static_cast<Obj *>(c.p);
    if (!o) fail_null(std::string(what) + " is undefined");
    if (o->kind != k) fail_error(std::string("internal: ") + what + " expected");
    return static_cast<T *>(o);
}

// The stream object and the stream it holds are separate: the object may still be referred to
// after its stream is gone, and that case is reported as a closed stream.
Stream &stream_of(Cell c) {
    auto *o = object<StreamObj>(c, Kind::Stream, "the stream");
    if (!o->stream) fail_error("the stream is closed");
    return *o->stream;
}

// The size for the SIZE instruction, which puts it in a 32-bit integer register. Lists and arrays
// with more entries than that are counted as 2147483647 instead of wrapping to a negative number.
int32_t size_of(Cell c) {
    auto *o = static_cast<Obj *>(c.p);
    if (!o) fail_null("the container is undefined");
    switch (o->kind) {
    case Kind::Set: return static_cast<SetObj *>(o)->size();
    case Kind::List: return int32_t(std::min<size_t>(static_cast<ListObj *>(o)->items.size(), INT32_MAX));
    case Kind::Array: return int32_t(std::min<uint32_t>(static_cast<ArrayObj *>(o)->count(), INT32_MAX));
    default: fail_error("internal: a container expected");
    }
}

// Positions of the index values in the array's sets; false when a value is
// not in its set.
bool positions_of(ArrayObj *a, const Cell *idx, int32_t *pos) {
    for (size_t d = 0; d < a->sets.size(); ++d) {
        SetObj *s = a->sets[d];
        // In a range the position is the index value itself, not its distance from the lower
        // bound: in 3..7 the index 5 gives position 5, not 2. In other sets find supplies the
        // position. ArrayObj::entry receives both forms, so a change here must be matched there.
        if (s->range) {
            if (idx[d].i < s->lo || idx[d].i > s->hi) return false;
            pos[d] = idx[d].i;
        } else if (!s->find(idx[d], pos[d])) {
            return false;
        }
    }
    return true;
}

// Lists the index values as the model sees them, strings in quotes, for example [3, "a"]. Each
// value is formatted by the base type of its own index set, since a cell does not carry its type.
[[noreturn]] void bad_index(ArrayObj *a, const Cell *idx) {
    std::string text;
    for (size_t d = 0; d < a->sets.size(); ++d) {
        if (d) text += ", ";
        text += value_text(a->sets[d]->base, idx[d]);
    }
    fail_error("index [" + text + "] is not in the index sets of the array");
}

// A small position vector on the stack for the usual number of dimensions.
class Positions {
public:
    // Up to 8 dimensions use the inline array and leave the vector empty, and data() chooses by
    // that emptiness. With 9 dimensions the vector has 9 elements and is used instead.
    explicit Positions(size_t n) : heap_(n > kInline ? n : 0) {}
    int32_t *data() { return heap_.empty() ? inline_ : heap_.data(); }

private:
    static constexpr size_t kInline = 8;
    int32_t inline_[kInline] = {};
    std::vector<int32_t> heap_;
};

// The operations below are the interpreter's bulky cases, kept out of the
// loop so that its simple cases stay compact. They throw RunError as the
// loop does.

// CONCAT: a new string of the two strings.
[[gnu::noinline]] Cell concat(Heap &H, Cell a, Cell b) {
    // The length is checked before the bytes are copied.
    std::string_view left = str_of(a), right = str_of(b);
    check_string_length(left.size() + right.size());
    // The result is built in a string of its own at its full length, so the two appends need no
    // second allocation and neither operand is changed.
    std::string v;
    v.reserve(left.size() + right.size());
    v.append(left).append(right);
    return cell_ptr(H.string(std::move(v)));
}

// BUILTIN: a builtin function applied to x in place.
[[gnu::noinline]] void call_builtin(Run &run, Builtin which, Cell &x) {
    // Integers are stored through u as their 32-bit pattern (-1 as 4294967295) and read back
    // through i.
    auto set_int = [](Cell &c, int32_t v) { c.u = uint32_t(v); };
    // Jumps are written out in their cases: a helper that took pc by
    // reference would keep it in memory and make every loop slower.
    switch (which) {
    case Builtin::AbsI:
        // The smallest integer has no positive counterpart in 32 bits, and negating it would be
        // undefined, so it is refused first.
        if (x.i == INT32_MIN) fail_math("integer overflow");
        set_int(x, x.i < 0 ? -x.i : x.i);
        break;
    case Builtin::AbsR: x.r = std::fabs(x.r); break;
    case Builtin::Sqrt:
        // Negative zero and nan both pass this test; sqrt then returns them as they are.
        if (x.r < 0) fail_math("square root of a negative number");
        x.r = std::sqrt(x.r);
        break;
    case Builtin::Floor:
    case Builtin::Ceil:
    case Builtin::Round: {
        // round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        double v = which == Builtin::Floor ? std::floor(x.r) : which == Builtin::Ceil ? std::ceil(x.r) : std::round(x.r);
        // Tested after rounding and before the conversion, which is undefined for values out of
        // range: 2147483647.5 passes as floor but fails as ceil. The condition is written as a
        // negation so that nan, for which both comparisons are false, fails too.
        if (!(v >= double(INT32_MIN) && v <= double(INT32_MAX))) fail_math("value out of the integer range");
        set_int(x, int32_t(v));
        break;
    }
    case Builtin::Sleep: run.sleep_ms(x.i); break;
    case Builtin::Exp: x.r = std::exp(x.r); break;
    case Builtin::Log:
        // Zero is refused here as well, so the model gets an error and not minus infinity.
        if (x.r <= 0) fail_math("logarithm of a number that is not positive");
        x.r = std::log(x.r);
        break;
    default: fail_error("internal: unknown builtin");
    }
}

// ARRGET (value := the entry) and ARRSET (the entry := value) of the array
// in `array`, at the index values in the registers from `index` on, of
// which the frame has `regs_left`.
[[gnu::noinline]] void access_array(bool store, Cell &value, Cell array, const Cell *index, size_t regs_left) {
    auto *a = object<ArrayObj>(array, Kind::Array, "the array");
    size_t n = a->sets.size();
    if (n > regs_left) fail_error("internal: index registers out of range");
    Positions pos(n);
    if (!positions_of(a, index, pos.data())) bad_index(a, index);
    Cell *e = a->entry(pos.data(), store);
    if (store) {
        if (!e) bad_index(a, index);
        *e = value;
        a->note_given(e);
    } else if (e) {
        if (!a->is_given(e)) fail_error(entry_text(*a, pos.data()) + " has no value");
        value = *e;
    } else if (a->sparse) {
        // An entry never assigned has the default value.
        value = a->base == KVAL_BASE_TEXT ? cell_int(0) : a->fill;
    } else {
        bad_index(a, index);
    }
}

// The cell of ARRGET and ARRSET in the usual case, found inline
// (ArrayObj::dense_cell); null sends the access to access_array.
inline Cell *quick_cell(Cell array, const Cell *index, size_t regs_left) {
    auto *o = static_cast<Obj *>(array.p);
    if (!o || o->kind != Kind::Array) return nullptr;
    auto *a = static_cast<ArrayObj *>(o);
    return a->sets.size() <= regs_left ? a->dense_cell(index) : nullptr;
}

// DVARGET: the variable of a decision array's entry at the index values
// in the registers from `index` on; an entry without one gets its column.
// The entry of array a at the index values from `index` on (of which the
// frame has `regs_left`), made when it is a sparse entry not yet there;
// its positions into `pos`.
Cell &made_entry(ArrayObj *a, const Cell *index, size_t regs_left, int32_t *pos) {
    // The tests run in the order the data is used: enough registers, then the values, then the
    // entry. The caller's `pos` must have room for one position per index set.
    if (a->sets.size() > regs_left) fail_error("internal: index registers out of range");
    if (!positions_of(a, index, pos)) bad_index(a, index);
    Cell *e = a->entry(pos, true);
    if (!e) bad_index(a, index);
    return *e;
}

// The variable is returned as a cell whose integer is its number counted from 1. The entry is held
// by reference, so that entry_variable can work on the array's own cell and not on a copy.
[[gnu::noinline]] Cell array_variable(ModelData &D, Cell array, const Cell *index, size_t regs_left) {
    auto *a = object<ArrayObj>(array, Kind::Array, "the array");
    Positions pos(a->sets.size());
    Cell &e = made_entry(a, index, regs_left, pos.data());
    return entry_variable(D, *a, e, pos.data());
}

// ARRGETM and DVARGETM: the entry of the array in `array` for the member
// of a compound set that the loop of iterator `walk` (at position k) is
// at, when the array is indexed by that set alone; null sends the access
// the usual way, by the index values. Its member into `member`.
inline Cell *walked_entry(Cell array, Cell walk, int64_t k, int32_t &member, bool create) {
    auto *a = static_cast<Obj *>(array.p);
    auto *w = static_cast<Obj *>(walk.p);
    if (!a || a->kind != Kind::Array || !w || w->kind != Kind::List) return nullptr;
    auto *l = static_cast<ListObj *>(w);
    member = l->walked_member(k);
    if (!member) return nullptr;
    auto *array_obj = static_cast<ArrayObj *>(a);
    // The entry of an element a few ahead is asked for soon: the members of
    // a slice are in no order of the entries, and each would otherwise wait
    // for memory.
    constexpr int64_t kAhead = 8;
    if (int32_t later = l->walked_member(k + kAhead * int64_t(l->width))) array_obj->prefetch_member_entry(later);
    return array_obj->member_entry(l->walked, member, create);
}

// ARRGETM: ARRGET of the array in b (index values from b + 1 on) by the
// member the loop of iterator c is at.
[[gnu::noinline]] void walked_get(Cell &value, const Cell *base, const Cell *walk, size_t regs_left) {
    int32_t member;
    Cell *e = walked_entry(base[0], walk[0], walk[1].l, member, false);
    if (e && static_cast<ArrayObj *>(base[0].p)->is_given(e)) value = *e;
    else access_array(false, value, base[0], base + 1, regs_left);
}

// DVARGETM: DVARGET by the member the loop of iterator c is at.
[[gnu::noinline]] Cell walked_variable(ModelData &D, const Cell *base, const Cell *walk, size_t regs_left) {
    // Variables made in the order of the members: the column is known
    // without reading the entry (ArrayObj::member_column).
    auto *array = static_cast<Obj *>(base[0].p);
    auto *loop = static_cast<Obj *>(walk[0].p);
    if (array && array->kind == Kind::Array && loop && loop->kind == Kind::List) {
        auto *l = static_cast<ListObj *>(loop);
        int32_t column = static_cast<ArrayObj *>(array)->member_column(l->walked, l->walked_member(walk[1].l));
        if (column >= 0) return cell_int(column + 1);
    }
    int32_t member;
    Cell *e = walked_entry(base[0], walk[0], walk[1].l, member, true);
    if (!e) return array_variable(D, base[0], base + 1, regs_left);
    if (e->i > 0) return *e;
    auto *a = static_cast<ArrayObj *>(base[0].p);
    // Indexed by the set alone: the entry's positions are the member's.
    return entry_variable(D, *a, *e, static_cast<ListObj *>(walk[0].p)->walked->member(member));
}

// CONSETA: the row of an array of constraints' entry, named after it; the
// array in target[0], its index values after it.
[[gnu::noinline]] void state_array_row(ModelData &D, const Cell *row, const Cell *target, size_t regs_left) {
    // The array takes the first of the remaining registers, so its index values start one further
    // on and have one register less: with 4 registers left, an array of at most 3 dimensions fits.
    auto *a = object<ArrayObj>(target[0], Kind::Array, "the array");
    Positions pos(a->sets.size());
    Cell &e = made_entry(a, target + 1, regs_left - 1, pos.data());
    // The row takes three consecutive registers, two reals and a cell, in the same layout that
    // CONSETG uses for a single constraint.
    state_row(D, entry_name(*a, pos.data()), e, row[0].r, row[1].r, row[2]);
}

// LINTERM: coefficient times a variable appended to a linear expression.
inline void append_term(Cell acc, Cell var, double coefficient) {
    auto *l = static_cast<LinObj *>(acc.p);
    if (!l) fail_error("internal: no linear expression to append to");
    if (var.i <= 0) fail_null("the decision variable is undefined");
    check_linear_terms(l->terms.size() + 1);
    l->terms.push_back({var.i - 1, coefficient});
}

// ASSIGN: the content of container `from` copied into container `to`.
[[gnu::noinline]] void assign_container(ModelData &D, Heap &H, Cell to_cell, Cell from_cell) {
    auto *to = static_cast<Obj *>(to_cell.p);
    auto *from = static_cast<Obj *>(from_cell.p);
    if (!to || !from) fail_null("the container is undefined");
    // Assignment replaces the content of the target object and leaves the object itself in place,
    // so other cells that point to it see the new content too.
    if (to->kind != from->kind) fail_error("internal: containers of different kinds");
    if (to->kind == Kind::Set) {
        static_cast<SetObj *>(to)->assign(H, *static_cast<SetObj *>(from));
    } else if (to->kind == Kind::Array) {
        static_cast<ArrayObj *>(to)->assign(*static_cast<ArrayObj *>(from));
    } else if (to->kind == Kind::List && to != from) {
        auto *l = static_cast<ListObj *>(to);
        // The copies are collected in a separate list and moved in at the end, so that the target
        // keeps its old elements if copying one of them fails. A list assigned to itself does not
        // come here and stays as it is.
        std::vector<Cell> items;
        for (Cell c : static_cast<ListObj *>(from)->items) items.push_back(D.copy_value(l->elem_type, c));
        l->items = std::move(items);
    }
}

// ITER: the iterator over a set or list (walk, and the position of its
// first element in `k`). A loop runs over the elements present when it
// starts: it walks a snapshot, so that the body may change the container.
[[gnu::noinline]] Cell start_iteration(Heap &H, Cell container, int64_t &k) {
    auto *o = static_cast<Obj *>(container.p);
    if (!o) fail_null("the container is undefined");
    Obj *walk;
    // A range is copied by its two bounds, so a loop over 1..1000000 starts without a list of a
    // million elements.
    if (o->kind == Kind::Set && static_cast<SetObj *>(o)->range) {
        auto *from = static_cast<SetObj *>(o);
        auto *copy = H.make<SetObj>(KVAL_BASE_INTEGER, true);
        copy->set_range(from->lo, from->hi);
        walk = copy;
    } else if (o->kind == Kind::Set) {
        // Other sets are walked as a list of their elements. The list serves the loop alone, which
        // is why it has no element type index.
        auto *from = static_cast<SetObj *>(o);
        auto *copy = H.make<ListObj>(kNoIndex, from->base);
        copy->items = from->elems;
        walk = copy;
    } else if (o->kind == Kind::List) {
        auto *from = static_cast<ListObj *>(o);
        auto *copy = H.make<ListObj>(from->elem_type, from->elem_code);
        // This copies the cells, not what they point to. Adding to the list in the loop body does
        // not affect the loop, but changing a container that is itself an element is visible in
        // later turns.
        copy->items = from->items;
        walk = copy;
    } else {
        fail_error("internal: a loop over something else than a set or a list");
    }
    auto *s = walk->kind == Kind::Set ? static_cast<SetObj *>(walk) : nullptr;
    // For a range k is the next value, for a list the next subscript. next_element relies on the
    // same distinction.
    k = s ? s->lo : 0;
    return cell_ptr(walk);
}

// The registers from `first` hold `n` values, of which the frame has
// `regs_left`.
void check_value_registers(size_t first_left, size_t n) {
    if (n > first_left) fail_error("internal: value registers out of range");
}

SetObj *compound_set(Cell c) {
    auto *s = object<SetObj>(c, Kind::Set, "the set");
    if (!s->compound()) fail_error("internal: a compound set expected");
    return s;
}

// The values of a compound set's member into `out` (arity cells).
void member_values(const SetObj &s, int32_t member, Cell *out) {
    const int32_t *row = s.member(member);
    for (int32_t d = 0; d < s.arity; ++d) s.parts[size_t(d)]->at(row[d], out[d]);
}

// A snapshot of members of compound set s, `width` values an element:
// the entries of arrays over s are then found by the member a loop is at
// (ListObj::walked_member).
void walk_members_of(ListObj &walk, SetObj &s, uint32_t width) {
    walk.walked = &s;
    walk.walked_epoch = s.epoch;
    walk.width = width;
}

// TITER: a snapshot of the values a loop binds, element after element:
// every member of a compound set, or the index values of every entry of
// an array (in the array's order).
[[gnu::noinline]] Cell start_tuple_iteration(Heap &H, Cell from, int64_t &k) {
    auto *o = static_cast<Obj *>(from.p);
    if (!o) fail_null("the container is undefined");
    auto *walk = H.make<ListObj>(kNoIndex, KVAL_STRUCT_LIST);
    k = 0;
    if (o->kind == Kind::Set) {
        auto *s = compound_set(from);
        walk_members_of(*walk, *s, uint32_t(s->arity));
        walk->items.resize(size_t(s->members()) * size_t(s->arity));
        for (int32_t m = 1; m <= s->members(); ++m) member_values(*s, m, walk->items.data() + size_t(m - 1) * s->arity);
        return cell_ptr(walk);
    }
    auto *a = object<ArrayObj>(from, Kind::Array, "the array");
    size_t n = a->sets.size();
    Positions pos(n);
    if (!a->first_entry(pos.data())) return cell_ptr(walk);
    walk->items.reserve(size_t(a->count()) * n);
    do {
        for (size_t d = 0; d < n; ++d) {
            Cell v;
            if (!a->sets[d]->at(pos.data()[d], v)) fail_error("internal: an entry outside the index sets");
            walk->items.push_back(v);
        }
    } while (a->next_entry(pos.data()));
    return cell_ptr(walk);
}

// TSLICE: the snapshot of the free positions' values of the members of a
// compound set whose positions in `mask` hold the values from `fixed` on.
// The members are found through the index of the first fixed position.
[[gnu::noinline]] Cell start_slice(Heap &H, Cell set, uint32_t mask, const Cell *fixed, int64_t &k) {
    auto *s = compound_set(set);
    auto *walk = H.make<ListObj>(kNoIndex, KVAL_STRUCT_LIST);
    k = 0;
    std::vector<int32_t> want(size_t(s->arity), 0);
    int first_fixed = -1;
    size_t next = 0;
    for (int32_t d = 0; d < s->arity; ++d) {
        if (!((mask >> d) & 1)) continue;
        if (!s->parts[size_t(d)]->find(fixed[next++], want[size_t(d)])) return cell_ptr(walk);  // no such value
        if (first_fixed < 0) first_fixed = d;
    }
    if (first_fixed < 0) fail_error("internal: a slice without a fixed position");
    walk_members_of(*walk, *s, uint32_t(s->arity - int32_t(next)));
    SetObj::MemberGroup group = s->members_with(first_fixed, want[size_t(first_fixed)]);
    size_t found = group.grouped.size() + group.added.size();
    walk->items.reserve(found * size_t(s->arity - int32_t(next)));
    walk->walked_members.reserve(found);
    for (std::span<const int32_t> members : {group.grouped, group.added}) {
        for (size_t at = 0; at < members.size(); ++at) {
            // The members of a slice lie anywhere in the set: the rows of a
            // few ahead are fetched while this one is read.
            constexpr size_t kAhead = 32;
            if (at + kAhead < members.size()) __builtin_prefetch(s->member(members[at + kAhead]));
            int32_t m = members[at];
            const int32_t *row = s->member(m);
            bool match = true;
            for (int32_t d = 0; d < s->arity && match; ++d) match = !((mask >> d) & 1) || row[d] == want[size_t(d)];
            if (!match) continue;
            for (int32_t d = 0; d < s->arity; ++d) {
                if ((mask >> d) & 1) continue;
                Cell v;
                s->parts[size_t(d)]->at(row[d], v);
                walk->items.push_back(v);
            }
            walk->walked_members.push_back(m);
        }
    }
    return cell_ptr(walk);
}

// NEXTN: the n values of the iterator's next element into `out`.
bool next_values(Cell walk, int64_t &k, Cell *out, size_t n) {
    auto *l = static_cast<ListObj *>(walk.p);
    if (!l || l->kind != Kind::List || k < 0 || size_t(k) + n > l->items.size()) return false;
    std::copy(l->items.begin() + k, l->items.begin() + k + int64_t(n), out);
    k += int64_t(n);
    return true;
}

// EXISTS: whether the array has an entry at the index values.
[[gnu::noinline]] bool has_entry(Cell array, const Cell *index, size_t regs_left) {
    auto *a = object<ArrayObj>(array, Kind::Array, "the array");
    size_t n = a->sets.size();
    check_value_registers(regs_left, n);
    Positions pos(n);
    if (!positions_of(a, index, pos.data())) return false;
    if (a->members_dense) return a->in_domains(pos.data());
    return a->entry(pos.data(), false) != nullptr;
}

// NEXT: the element of the iterator at position k into `out`, k moved on;
// false after the last element.
[[gnu::noinline]] bool next_element(Cell walk, int64_t &k, Cell &out) {
    auto *o = static_cast<Obj *>(walk.p);
    if (o->kind == Kind::Set) {
        auto *s = static_cast<SetObj *>(o);
        if (s->range) {
            // k has 64 bits, so a range that ends at 2147483647 ends properly: k moves on to
            // 2147483648, which is greater than hi, where a 32-bit counter would overflow. An
            // empty range, with lo above hi, stops at the first call.
            if (k > s->hi) return false;
            out.u = uint32_t(int32_t(k++));
            return true;
        }
        if (k < 0 || size_t(k) >= s->elems.size()) return false;
        out = s->elems[size_t(k++)];
        return true;
    }
    if (o->kind == Kind::List) {
        auto *l = static_cast<ListObj *>(o);
        if (k < 0 || size_t(k) >= l->items.size()) return false;
        out = l->items[size_t(k++)];
        return true;
    }
    return false;
}

// The smaller (min) or larger of two reals; nan when either is nan, so
// that a nan among an aggregate's values is not lost.
double min_or_max(bool min, double a, double b) {
    // Without this test the result would depend on the order: for min of 3 and nan the comparison
    // below is false and 3 would be returned, while for nan and 3 it would be nan.
    if (std::isnan(a) || std::isnan(b)) return std::nan("");
    return (min ? b < a : b > a) ? b : a;
}

// SETUNION, SETINTER, SETDIFF: a new set of the two.
[[gnu::noinline]] Cell set_operation(Heap &H, SetOp op, Cell a, Cell b) {
    auto *x = object<SetObj>(a, Kind::Set, "the set");
    auto *y = object<SetObj>(b, Kind::Set, "the set");
    return cell_ptr(combine_sets(H, op, *x, *y));
}

// READNL: the rest of the line, however long (nothing of it is kept).
[[gnu::noinline]] void skip_line(Stream &s) {
    s.skip_until('\n');
    s.get();
}

}  // namespace

void Machine::main(Run &run, int max_frames) {
    const Program &P = run.program();
    ModelData &D = run.data();
    Heap &H = D.heap();
    Cell *G = D.globals();
    std::vector<Cell> &stack = run.stack_;
    std::vector<Run::Frame> &frames = run.frames_;

    uint32_t ri = 0;
    const Routine *rt = &P.routines[0];
    const Insn *code = rt->code.data();
    uint32_t pc = 0;
    size_t base = 0;
    stack.assign(std::max<size_t>(4096, rt->nregs), cell_int(0));
    frames.clear();
    Cell *R = stack.data();
    run.stack_top_ = rt->nregs;

    auto safepoint = [&] {
        if (run.interrupt() != kNone) fail(KVAL_RT_STOP, "");
        if (H.due()) {
            run.stack_top_ = base + rt->nregs;
            run.collect_garbage();
        }
    };
    auto set_int = [](Cell &c, int32_t v) { c.u = uint32_t(v); };
    // The constant pools, read in place by the instructions with a
    // constant operand.
    const int32_t *Kint = P.ints.data();
    const double *Kreal = P.reals.data();
    // A loop's jump back: the safe point's work only when it has any. The
    // test is inline (a lambda the compiler keeps out of line costs a call
    // on every turn of every loop).
    const std::atomic<int> &interrupt = *run.interrupt_word();
#define KVAL_LOOP_BACK()                                                       \
    do {                                                                       \
        if (interrupt.load(std::memory_order_relaxed) != kNone || H.due())    \
            safepoint();                                                       \
    } while (0)

    try {
        for (;;) {
            const Insn in = code[pc++];
            switch (static_cast<Op>(in.op)) {
            case Op::NOP: break;
            case Op::MOVE: R[in.a] = R[in.b]; break;
            case Op::KINT: set_int(R[in.a], P.ints[in.b]); break;
            case Op::KREAL: R[in.a].r = P.reals[in.b]; break;
            case Op::KSTR: R[in.a] = cell_ptr(P.strings[in.b].c_str()); break;
            case Op::KBOOL: set_int(R[in.a], in.b != 0); break;
            case Op::GGET: R[in.a] = G[in.b]; break;
            case Op::GSET: G[in.b] = R[in.a]; break;

            case Op::ADDI: {
                int32_t v;
                if (__builtin_add_overflow(R[in.b].i, R[in.c].i, &v)) fail_math("integer overflow");
                set_int(R[in.a], v);
                break;
            }
            case Op::SUBI: {
                int32_t v;
                if (__builtin_sub_overflow(R[in.b].i, R[in.c].i, &v)) fail_math("integer overflow");
                set_int(R[in.a], v);
                break;
            }
            case Op::MULI: {
                int32_t v;
                if (__builtin_mul_overflow(R[in.b].i, R[in.c].i, &v)) fail_math("integer overflow");
                set_int(R[in.a], v);
                break;
            }
            case Op::DIVI:
            case Op::MODI: {
                int32_t x = R[in.b].i, y = R[in.c].i;
                if (y == 0) fail_math("division by zero");
                if (x == INT32_MIN && y == -1) {
                    if (static_cast<Op>(in.op) == Op::DIVI) fail_math("integer overflow");
                    set_int(R[in.a], 0);
                    break;
                }
                set_int(R[in.a], static_cast<Op>(in.op) == Op::DIVI ? x / y : x % y);
                break;
            }
            case Op::ADDR: R[in.a].r = R[in.b].r + R[in.c].r; break;
            case Op::SUBR: R[in.a].r = R[in.b].r - R[in.c].r; break;
            case Op::MULR: R[in.a].r = R[in.b].r * R[in.c].r; break;
            case Op::DIVR:
                if (R[in.c].r == 0.0) fail_math("division by zero");
                R[in.a].r = R[in.b].r / R[in.c].r;
                break;
            case Op::NEGI:
                if (R[in.b].i == INT32_MIN) fail_math("integer overflow");
                set_int(R[in.a], -R[in.b].i);
                break;
            case Op::NEGR: R[in.a].r = -R[in.b].r; break;
            case Op::POWI: set_int(R[in.a], power_int(R[in.b].i, R[in.c].i)); break;
            case Op::POWR: R[in.a].r = power_real(R[in.b].r, R[in.c].r); break;
            case Op::MINI: set_int(R[in.a], std::min(R[in.b].i, R[in.c].i)); break;
            case Op::MAXI: set_int(R[in.a], std::max(R[in.b].i, R[in.c].i)); break;
            case Op::MINR: R[in.a].r = min_or_max(true, R[in.b].r, R[in.c].r); break;
            case Op::MAXR: R[in.a].r = min_or_max(false, R[in.b].r, R[in.c].r); break;
            case Op::NOVALUES:
                if (R[in.a].i == 0) fail_math(std::string(in.b ? "'max'" : "'min'") + " over no values");
                break;
            case Op::I2R: R[in.a].r = double(R[in.b].i); break;

// Integer operations that fail on overflow: into `dst` from x and y.
#define KVAL_CHECKED(builtin, dst, x, y)                                       \
    {                                                                          \
        int32_t v;                                                             \
        if (builtin(x, y, &v)) fail_math("integer overflow");                  \
        set_int(dst, v);                                                       \
        break;                                                                 \
    }
            case Op::ADDIK: KVAL_CHECKED(__builtin_add_overflow, R[in.a], R[in.b].i, Kint[in.c])
            case Op::SUBIK: KVAL_CHECKED(__builtin_sub_overflow, R[in.a], R[in.b].i, Kint[in.c])
            case Op::MULIK: KVAL_CHECKED(__builtin_mul_overflow, R[in.a], R[in.b].i, Kint[in.c])
            // The verifier refused a constant divisor of 0 or -1.
            case Op::DIVIK: set_int(R[in.a], R[in.b].i / Kint[in.c]); break;
            case Op::MODIK: set_int(R[in.a], R[in.b].i % Kint[in.c]); break;
            case Op::ADDRK: R[in.a].r = R[in.b].r + Kreal[in.c]; break;
            case Op::SUBRK: R[in.a].r = R[in.b].r - Kreal[in.c]; break;
            case Op::MULRK: R[in.a].r = R[in.b].r * Kreal[in.c]; break;
            case Op::DIVRK: R[in.a].r = R[in.b].r / Kreal[in.c]; break;  // never by 0 (verifier)
            case Op::GADDI: KVAL_CHECKED(__builtin_add_overflow, G[in.a], G[in.a].i, R[in.b].i)
            case Op::GSUBI: KVAL_CHECKED(__builtin_sub_overflow, G[in.a], G[in.a].i, R[in.b].i)
            case Op::GADDIK: KVAL_CHECKED(__builtin_add_overflow, G[in.a], G[in.a].i, Kint[in.b])
#undef KVAL_CHECKED
            case Op::GADDR: G[in.a].r += R[in.b].r; break;
            case Op::GSUBR: G[in.a].r -= R[in.b].r; break;
            case Op::GADDRK: G[in.a].r += Kreal[in.b]; break;

            case Op::CONCAT: R[in.a] = concat(H, R[in.b], R[in.c]); break;
            case Op::STRI: R[in.a] = cell_ptr(H.string(std::to_string(R[in.b].i))); break;
            case Op::STRR: R[in.a] = cell_ptr(H.string(format_real(R[in.b].r))); break;
            case Op::STRB: R[in.a] = cell_ptr(R[in.b].i ? kTrueWord : kFalseWord); break;
            case Op::FIXR: R[in.a] = cell_ptr(H.string(fixed_real(R[in.b].r, R[in.c].i))); break;
            case Op::PAD: R[in.a] = cell_ptr(H.string(padded(str_of(R[in.b]), R[in.c].i))); break;
            case Op::STRLEN: set_int(R[in.a], int32_t(std::min<size_t>(std::strlen(str_of(R[in.b])), INT32_MAX))); break;

            case Op::EQI: set_int(R[in.a], R[in.b].i == R[in.c].i); break;
            case Op::NEI: set_int(R[in.a], R[in.b].i != R[in.c].i); break;
            case Op::LTI: set_int(R[in.a], R[in.b].i < R[in.c].i); break;
            case Op::LEI: set_int(R[in.a], R[in.b].i <= R[in.c].i); break;
            case Op::EQR: set_int(R[in.a], R[in.b].r == R[in.c].r); break;
            case Op::NER: set_int(R[in.a], R[in.b].r != R[in.c].r); break;
            case Op::LTR: set_int(R[in.a], R[in.b].r < R[in.c].r); break;
            case Op::LER: set_int(R[in.a], R[in.b].r <= R[in.c].r); break;
            case Op::EQS: set_int(R[in.a], std::strcmp(str_of(R[in.b]), str_of(R[in.c])) == 0); break;
            case Op::NES: set_int(R[in.a], std::strcmp(str_of(R[in.b]), str_of(R[in.c])) != 0); break;
            case Op::LTS: set_int(R[in.a], std::strcmp(str_of(R[in.b]), str_of(R[in.c])) < 0); break;
            case Op::LES: set_int(R[in.a], std::strcmp(str_of(R[in.b]), str_of(R[in.c])) <= 0); break;
            case Op::EQB: set_int(R[in.a], (R[in.b].i != 0) == (R[in.c].i != 0)); break;
            case Op::NEB: set_int(R[in.a], (R[in.b].i != 0) != (R[in.c].i != 0)); break;
            case Op::NOT: set_int(R[in.a], R[in.b].i == 0); break;

            case Op::JMP:
                pc = uint32_t(int64_t(pc) + in.jump());
                if (in.jump() < 0) KVAL_LOOP_BACK();
                break;
            case Op::JMPF:
                if (R[in.a].i == 0) {
                    pc = uint32_t(int64_t(pc) + in.jump());
                    if (in.jump() < 0) KVAL_LOOP_BACK();
                }
                break;
            case Op::JMPT:
                if (R[in.a].i != 0) {
                    pc = uint32_t(int64_t(pc) + in.jump());
                    if (in.jump() < 0) KVAL_LOOP_BACK();
                }
                break;

// A fused compare-and-branch: the jump by the 16-bit offset in c when the
// relation holds; a jump back is a safe point.
#define KVAL_BRANCH_IF(holds)                                                  \
    if (holds) {                                                               \
        pc = uint32_t(int64_t(pc) + in.near_jump());                           \
        if (in.near_jump() < 0) KVAL_LOOP_BACK();                                    \
    }                                                                          \
    break
            case Op::JEQI: KVAL_BRANCH_IF(R[in.a].i == R[in.b].i);
            case Op::JNEI: KVAL_BRANCH_IF(R[in.a].i != R[in.b].i);
            case Op::JLTI: KVAL_BRANCH_IF(R[in.a].i < R[in.b].i);
            case Op::JLEI: KVAL_BRANCH_IF(R[in.a].i <= R[in.b].i);
            case Op::JEQIK: KVAL_BRANCH_IF(R[in.a].i == Kint[in.b]);
            case Op::JNEIK: KVAL_BRANCH_IF(R[in.a].i != Kint[in.b]);
            case Op::JLTIK: KVAL_BRANCH_IF(R[in.a].i < Kint[in.b]);
            case Op::JLEIK: KVAL_BRANCH_IF(R[in.a].i <= Kint[in.b]);
            case Op::JGTIK: KVAL_BRANCH_IF(R[in.a].i > Kint[in.b]);
            case Op::JGEIK: KVAL_BRANCH_IF(R[in.a].i >= Kint[in.b]);
            case Op::JEQR: KVAL_BRANCH_IF(R[in.a].r == R[in.b].r);
            case Op::JNER: KVAL_BRANCH_IF(R[in.a].r != R[in.b].r);
            case Op::JLTR: KVAL_BRANCH_IF(R[in.a].r < R[in.b].r);
            case Op::JLER: KVAL_BRANCH_IF(R[in.a].r <= R[in.b].r);
            case Op::JNLTR: KVAL_BRANCH_IF(!(R[in.a].r < R[in.b].r));
            case Op::JNLER: KVAL_BRANCH_IF(!(R[in.a].r <= R[in.b].r));
#undef KVAL_BRANCH_IF
            case Op::FORPREP:
                if (R[in.a].i > R[in.a + 1].i) pc = uint32_t(int64_t(pc) + in.jump());
                break;
            case Op::FORLOOP:
                if (R[in.a].i < R[in.a + 1].i) {
                    set_int(R[in.a], R[in.a].i + 1);
                    pc = uint32_t(int64_t(pc) + in.jump());
                    KVAL_LOOP_BACK();
                }
                break;

            case Op::CALL: {
                const Routine &callee = P.routines[in.b];
                if (frames.size() >= kMaxDepth) fail_error("too many nested calls (more than 100000)");
                frames.push_back({ri, pc, base});
                size_t nb = base + in.a;
                if (nb + callee.nregs > stack.size()) stack.resize(std::max(nb + callee.nregs, stack.size() * 2), cell_int(0));
                base = nb;
                R = stack.data() + base;
                for (uint32_t k = in.c; k < callee.nregs; ++k) R[k].u = 0;
                ri = in.b;
                rt = &callee;
                code = callee.code.data();
                pc = 0;
                run.stack_top_ = base + callee.nregs;
                safepoint();
                break;
            }
            case Op::RET:
            case Op::RET0: {
                if (static_cast<Op>(in.op) == Op::RET) R[0] = R[in.a];
                else if (rt->kind == RoutineKind::Func)
                    fail_error("function " + rt->name + " ends without returning a value");
                if (frames.empty()) return;
                Run::Frame f = frames.back();
                frames.pop_back();
                ri = f.routine;
                rt = &P.routines[ri];
                code = rt->code.data();
                pc = f.pc;
                base = f.base;
                R = stack.data() + base;
                run.stack_top_ = base + rt->nregs;
                break;
            }
            case Op::EXIT: run.exit_code_ = R[in.a].i; return;

            case Op::BUILTIN: call_builtin(run, static_cast<Builtin>(in.b), R[in.a]); break;

            case Op::NEWSET: R[in.a] = cell_ptr(D.new_set(in.b)); break;
            case Op::NEWLIST: R[in.a] = D.new_container(in.b); break;
            case Op::RANGE: {
                auto *s = H.make<SetObj>(KVAL_BASE_INTEGER, true);
                s->set_range(R[in.b].i, R[in.c].i);
                R[in.a] = cell_ptr(s);
                break;
            }
            case Op::ARRINIT: {
                auto *a = object<ArrayObj>(G[in.b], Kind::Array, "the array");
                a->bind(D.index_sets(P.globals[in.b].type));
                break;
            }
            case Op::ARRGET:
                if (Cell *e = quick_cell(R[in.b], R + in.c, rt->nregs - in.c)) R[in.a] = *e;
                else access_array(false, R[in.a], R[in.b], R + in.c, rt->nregs - in.c);
                break;
            case Op::ARRSET:
                if (Cell *e = quick_cell(R[in.b], R + in.c, rt->nregs - in.c)) *e = R[in.a];
                else access_array(true, R[in.a], R[in.b], R + in.c, rt->nregs - in.c);
                break;
            case Op::INSET: set_int(R[in.a], object<SetObj>(R[in.c], Kind::Set, "the set")->contains(R[in.b])); break;
            case Op::SETADD: {
                auto *s = object<SetObj>(R[in.a], Kind::Set, "the set");
                if (s->range) fail_error("cannot add a value to a range");
                s->add(H, R[in.b]);
                break;
            }
            case Op::LISTADD: {
                auto *l = object<ListObj>(R[in.a], Kind::List, "the list");
                l->items.push_back(D.copy_value(l->elem_type, R[in.b]));
                break;
            }
            case Op::ASSIGN: assign_container(D, H, R[in.a], R[in.b]); break;
            case Op::SIZE: set_int(R[in.a], size_of(R[in.b])); break;
            case Op::SETUNION: R[in.a] = set_operation(H, SetOp::Union, R[in.b], R[in.c]); break;
            case Op::SETINTER: R[in.a] = set_operation(H, SetOp::Intersection, R[in.b], R[in.c]); break;
            case Op::SETDIFF: R[in.a] = set_operation(H, SetOp::Difference, R[in.b], R[in.c]); break;
            case Op::ITER: R[in.a] = start_iteration(H, R[in.b], R[in.a + 1].l); break;
            case Op::TITER: R[in.a] = start_tuple_iteration(H, R[in.b], R[in.a + 1].l); break;
            case Op::TSLICE: R[in.a] = start_slice(H, R[in.b], in.c, R + in.a + 2, R[in.a + 1].l); break;
            case Op::NEXTN:
                if (next_values(R[in.a], R[in.a + 1].l, R + in.b, in.c)) ++pc;  // over the jump out of the loop
                break;
            case Op::TSETADD: {
                SetObj *s = compound_set(R[in.a]);
                check_value_registers(rt->nregs - in.b, size_t(s->arity));
                s->add_values(H, R + in.b);
                break;
            }
            case Op::TINSET: {
                SetObj *s = compound_set(R[in.c]);
                check_value_registers(rt->nregs - in.b, size_t(s->arity));
                int32_t unused;
                set_int(R[in.a], s->find_values(R + in.b, unused));
                break;
            }
            case Op::EXISTS: set_int(R[in.a], has_entry(R[in.b], R + in.c, rt->nregs - in.c)); break;
            case Op::NEXT:
                if (next_element(R[in.a], R[in.a + 1].l, R[in.b])) ++pc;  // over the jump out of the loop
                break;
            case Op::NEXTLOOP:
                // A jump back to the body is a safe point, as the loop's JMP was.
                if (next_element(R[in.a], R[in.a + 1].l, R[in.b])) {
                    pc = uint32_t(int64_t(pc) + in.near_jump());
                    if (in.near_jump() < 0) KVAL_LOOP_BACK();
                }
                break;

            case Op::TOTEXT: R[in.a] = cell_ptr(H.text(str_of(R[in.b]))->address()); break;
            case Op::TEXTSTR: {
                auto *t = H.find_as<TextObj>(R[in.b].p, Kind::Text);
                R[in.a] = cell_ptr(t ? H.string(t->c_str()) : kEmptyString);
                break;
            }
            case Op::TOUNION: R[in.a] = cell_ptr(H.make<UnionObj>(in.c, P.types[in.c].base(), R[in.b])); break;

            case Op::STDSTREAM:
                if (in.b >= settings::kStreamKinds) fail_error("internal: unknown default stream");
                R[in.a] = cell_ptr(run.default_stream_obj(in.b));
                break;
            case Op::OPEN: R[in.a] = cell_ptr(run.open(str_of(R[in.b]), str_of(R[in.c]))); break;
            case Op::CLOSE: run.close(object<StreamObj>(R[in.a], Kind::Stream, "the stream")); break;
            case Op::WRITE: {
                Stream &s = stream_of(R[in.a]);
                s.write(write_text(P, H, in.c, R[in.b]));
                break;
            }
            case Op::WRITENL: stream_of(R[in.a]).end_line(); break;
            case Op::READ: R[in.b] = read_value(P, H, stream_of(R[in.a]), in.c); break;
            case Op::READNL: skip_line(stream_of(R[in.a])); break;
            case Op::INITB: run.run_block(str_of(R[in.a]), P.blocks[in.b]); break;

            case Op::DVNEW: new_variable(D, in.b, in.c, R[in.a].r, R[in.a + 1].r); break;
            case Op::DVARRAY:
                new_variable_array(D, *object<ArrayObj>(G[in.b], Kind::Array, "the array"), in.c, R[in.a].r,
                                   R[in.a + 1].r);
                break;
            case Op::DVARGET: {
                // An entry that has its column already is found inline.
                Cell *e = quick_cell(R[in.b], R + in.c, rt->nregs - in.c);
                R[in.a] = e && e->i > 0 ? *e : array_variable(D, R[in.b], R + in.c, rt->nregs - in.c);
                break;
            }
            case Op::LINDVTERM: {
                Cell *e = quick_cell(R[in.b], R + in.b + 1, rt->nregs - in.b - 1);
                Cell var = e && e->i > 0 ? *e : array_variable(D, R[in.b], R + in.b + 1, rt->nregs - in.b - 1);
                append_term(R[in.a], var, R[in.c].r);
                break;
            }
            case Op::ARRGETM: walked_get(R[in.a], R + in.b, R + in.c, rt->nregs - in.b - 1); break;
            case Op::DVARGETM: R[in.a] = walked_variable(D, R + in.b, R + in.c, rt->nregs - in.b - 1); break;
            case Op::DVATTR: R[in.a].r = variable_attribute(D, R[in.b], in.c); break;
            case Op::DVSETB: set_variable_bound(D, R[in.a], in.c, R[in.b].r); break;
            case Op::LINNEW: R[in.a] = cell_ptr(H.make<LinObj>()); break;
            case Op::LINTERM: append_term(R[in.a], R[in.b], R[in.c].r); break;
            case Op::LINCONST: {
                auto *l = static_cast<LinObj *>(R[in.a].p);
                if (!l) fail_error("internal: no linear expression to append to");
                l->constant += R[in.b].r;
                break;
            }
            case Op::LINADD: {
                auto *l = static_cast<LinObj *>(R[in.a].p);
                if (!l) fail_error("internal: no linear expression to append to");
                add_linear(*l, static_cast<const LinObj *>(R[in.b].p), R[in.c].r);
                break;
            }
            case Op::LINMUL: R[in.a] = linear_product(H, R[in.b], R[in.c]); break;
            case Op::QUADMUL: R[in.a] = quadratic_product(H, R[in.b], R[in.c]); break;
            case Op::LINDIV: R[in.a] = linear_quotient(H, R[in.b], R[in.c]); break;
            case Op::LINVAL: R[in.a].r = linear_value(D, R[in.b]); break;
            case Op::CONSETG: state_row(D, P.globals[in.b].name, G[in.b], R[in.a].r, R[in.a + 1].r, R[in.a + 2]); break;
            case Op::CONSETA: state_array_row(D, R + in.a, R + in.b, rt->nregs - in.b); break;
            case Op::CONATTR: R[in.a].r = constraint_attribute(D, R[in.b], in.c); break;
            case Op::SOLVE:
                solve_problem(run, R[in.a], in.b == 1);
                explain_solve(run, place(P, ri, pc - 1));
                break;
            case Op::PROBATTR: R[in.a] = problem_attribute(D, in.b); break;
            case Op::PROBSET: set_solver_setting(D, in.b, R[in.a]); break;
            case Op::ATTRGET: store_attribute(D, in.a, in.b, in.c); break;
            case Op::ATTRSET: apply_attribute(D, in.a, in.b, in.c); break;
            case Op::Count_:
            default: fail_error("internal: unknown instruction");
            }
        }
#undef KVAL_LOOP_BACK
    } catch (RunError &e) {
        if (e.code == KVAL_RT_STOP) throw;
        add_place(e, run, ri, pc - 1, max_frames);
        throw;
    }
}

// Rewrites the message of e as the place, the original message and one line per active routine,
// innermost first. It reads the frames as they were at the failure, so it must run before they are
// cleared.
void Machine::add_place(RunError &e, const Run &run, uint32_t routine, uint32_t pc, int max_frames) {
    const Program &P = run.program();
    // The failing instruction, then every caller's call instruction.
    std::vector<std::pair<uint32_t, uint32_t>> at;
    at.emplace_back(routine, pc);
    // A saved pc is the return address, so the CALL itself is one before it. The loop runs
    // backwards from the latest caller and does nothing when the main program itself failed.
    for (size_t i = run.frames_.size(); i-- > 0;) at.emplace_back(run.frames_[i].routine, run.frames_[i].pc - 1);
    std::string text = place(P, at[0].first, at[0].second) + ": run-time error: " + e.message;
    // The limit counts the failing routine as well, and a negative one is taken as 0. With 5
    // active routines and a limit of 3, three lines and "... 2 more" follow; with 0 just the first
    // line with the place remains.
    size_t shown = std::min(at.size(), size_t(std::max(0, max_frames)));
    for (size_t i = 0; i < shown; ++i)
        text += "\n  at " + routine_title(P, at[i].first) + " (" + place(P, at[i].first, at[i].second) + ")";
    if (shown < at.size() && shown > 0) text += "\n  ... " + std::to_string(at.size() - shown) + " more";
    e.message = std::move(text);
}

}  // namespace kval::exec
