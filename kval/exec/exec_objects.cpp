#include "exec/exec_objects.h"

#include "exec/exec_heap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kval::exec {

namespace {
constexpr uint64_t kMaxDenseEntries = uint64_t(1) << 25;
// Every entry of a dense array of texts is a text object of its own (about
// 150 bytes with its heap record), so such arrays are held to fewer entries.
constexpr uint64_t kMaxDenseTexts = uint64_t(1) << 20;

// Decision variables and constraints are numbers of columns and rows.
bool holds_refs(int32_t base) {
    // The traces skip cells whose base gives false here, so a base that refers to heap objects
    // must give true, or the sweep frees values still in use.
    return base == KVAL_BASE_STRING ||
           (base >= KVAL_BASE_FIRST_BY_REFERENCE && base != KVAL_BASE_DECISION && base != KVAL_BASE_CONSTRAINT);
}
}  // namespace

// ---- sets ---------------------------------------------------------------

bool SetObj::holds_at(int32_t position, Cell v) const {
    if (position < 1 || size_t(position) > elems.size()) return false;
    Cell e = elems[size_t(position) - 1];
    if (base == KVAL_BASE_STRING) return e.s == v.s || std::strcmp(str_of(e), str_of(v)) == 0;
    return number_key(base, e) == number_key(base, v);
}

bool SetObj::find(Cell v, int32_t &position) const {
    if (range) {
        if (v.i < lo || v.i > hi) return false;
        position = v.i;
        return true;
    }
    // A loop over the set hands out the set's own strings, found by
    // pointer without comparing the text of the element they are not.
    if (int32_t own = hinted_own_string(v)) {
        position = own;
        return true;
    }
    int32_t hint = hint_.load(std::memory_order_relaxed);
    for (int32_t p : {hint, hint + 1}) {
        if (holds_at(p, v)) {
            if (p != hint) hint_.store(p, std::memory_order_relaxed);
            position = p;
            return true;
        }
    }
    if (base == KVAL_BASE_STRING) {
        auto it = strings_.find(std::string_view(str_of(v)));
        if (it == strings_.end()) return false;
        position = it->second;
    } else {
        int64_t key = number_key(base, v);
        uint32_t found = numbers_.find_hashed(PositionTable::hash_number(key), [&](uint32_t number) {
            return number_key(base, elems[number]) == key;
        });
        if (found == PositionTable::kAbsent) return false;
        position = int32_t(found) + 1;
    }
    hint_.store(position, std::memory_order_relaxed);
    return true;
}

int32_t SetObj::add(Heap &h, Cell v) {
    int32_t p;
    if (find(v, p)) return p;
    return append(h, v);
}

int32_t SetObj::append(Heap &h, Cell v) {
    if (elems.size() >= size_t(INT32_MAX - 1)) fail_error("set too large");
    int32_t p = int32_t(elems.size()) + 1;
    if (base == KVAL_BASE_STRING) {
        // The set holds a string of the heap, which its trace keeps alive,
        // so that it does not depend on the lifetime of the value it was
        // given: the value itself when it is one (a string a driver made
        // for the set), else a copy.
        const char *own = h.shared_string(v.s);
        elems.push_back(cell_ptr(own));
        strings_.emplace(std::string_view(own), p);
    } else {
        if (base == KVAL_BASE_BOOLEAN) v = cell_int(v.i != 0);
        elems.push_back(v);
        numbers_.insert_hashed(PositionTable::hash_number(number_key(base, v)), uint32_t(p - 1));
    }
    return p;
}

// The inverse of find(): a range gives the position back as the value, a general set the element
// at that 1-based position.
bool SetObj::at(int32_t position, Cell &out) const {
    if (range) {
        if (position < lo || position > hi) return false;
        out = cell_int(position);
        return true;
    }
    if (position < 1 || size_t(position) > elems.size()) return false;
    out = elems[size_t(position) - 1];
    return true;
}

void SetObj::clear() {
    ++epoch;
    rows.clear();
    member_index_.clear();
    by_position_.clear();
    elems.clear();
    numbers_.clear();
    strings_.clear();
    lo = 1;
    hi = 0;
}

void SetObj::assign(Heap &h, const SetObj &from) {
    if (&from == this) return;
    clear();
    if (range) {
        if (from.range) {
            lo = from.lo;
            hi = from.hi;
            return;
        }
        // A range takes the span of a general integer set.
        if (from.elems.empty()) return;
        lo = hi = from.elems[0].i;
        for (const Cell &c : from.elems) {
            lo = std::min(lo, c.i);
            hi = std::max(hi, c.i);
        }
        if (int64_t(hi) - lo + 1 != int64_t(from.elems.size()))
            fail_error("the values assigned to a range are not consecutive integers");
        return;
    }
    if (compound()) {
        if (from.arity != arity) fail_error("internal: compound sets of different arity");
        std::vector<Cell> values(static_cast<size_t>(arity));
        for (int32_t m = 1; m <= from.members(); ++m) {
            const int32_t *row = from.member(m);
            for (int32_t d = 0; d < arity; ++d) from.parts[size_t(d)]->at(row[d], values[size_t(d)]);
            add_values(h, values.data());
        }
        return;
    }
    if (from.range) {
        for (int64_t v = from.lo; v <= from.hi; ++v) add(h, cell_int(int32_t(v)));
        return;
    }
    for (const Cell &c : from.elems) add(h, c);
}

void SetObj::trace(Heap &h) const {
    if (base == KVAL_BASE_STRING) h.mark_cells(elems.data(), elems.size());
    for (SetObj *p : parts) h.mark(p);
}

// ---- lists and unions ---------------------------------------------------

void ListObj::trace(Heap &h) const {
    if ((elem_code & KVAL_TYPE_STRUCT_MASK) != KVAL_STRUCT_SCALAR || holds_refs(elem_code & KVAL_TYPE_BASE_MASK))
        h.mark_cells(items.data(), items.size());
    h.mark(walked);
}

void UnionObj::trace(Heap &h) const {
    if (base == KVAL_BASE_STRING) h.mark(value.p);
}

// ---- arrays -------------------------------------------------------------

void ArrayObj::trace(Heap &h) const {
    for (SetObj *s : sets) h.mark(s);
    for (SetObj *s : given_sets) h.mark(s);
    if (!holds_refs(base)) return;
    h.mark_cells(dense.data(), dense.size());
    for (const Entry &e : entries) h.mark(e.value.p);
}

Cell ArrayObj::default_value() {
    if (base == KVAL_BASE_TEXT) return cell_ptr(heap.text("")->address());
    return fill;
}

void ArrayObj::bind(std::vector<SetObj *> index_sets) {
    // A compound index set stands for the dimensions of its parts.
    std::vector<SetObj *> expanded;
    given_sets = index_sets;
    domains.clear();
    for (SetObj *s : index_sets) {
        if (!s->compound()) {
            expanded.push_back(s);
            continue;
        }
        domains.push_back({s, int(expanded.size())});
        expanded.insert(expanded.end(), s->parts.begin(), s->parts.end());
    }
    if (!domains.empty()) {
        members_dense = members_dense || !sparse;
        sparse = true;
        direct = false;  // no dense layout to read inline
    }
    sets = std::move(expanded);
    column_family = SIZE_MAX;
    lo.assign(sets.size(), 1);
    ext.assign(sets.size(), 0);
    dense.clear();
    drop_entries();
    set_given_state(Given::Untracked);
    accounted_ = SIZE_MAX;
    fit();
}

// ---- arrays as input ---------------------------------------------------

void ArrayObj::begin_input() {
    if ((sparse && !members_dense) || has_default || given_state == Given::Complete) return;
    fit();
    // The entries the model set before the first block are found when it
    // ends, among those the block did not give (see settle_account).
    set_before_ = given_state == Given::Untracked;
    if (set_before_) given.assign((account_slots() + 63) / 64, 0);
    if (sparse) {
        // Entries made since an earlier block left the array incomplete are
        // the model's own; the entries this block makes join the account.
        given.resize((entries.size() + 63) / 64, 0);
        for (size_t k = std::min(accounted_, entries.size()); k < entries.size(); ++k)
            given[k >> 6] |= uint64_t(1) << (k & 63);
        accounted_ = SIZE_MAX;
    }
    set_given_state(Given::Filling);
}

bool ArrayObj::end_input(int32_t *first_missing) {
    return given_state != Given::Filling || settle_account(first_missing);
}

bool ArrayObj::settle_account(int32_t *first_missing) {
    if (sparse) {
        complete_members();  // every member has its entry, given or not
    } else {
        fit();
    }
    size_t n = account_slots();
    // Entries of members the block did not reach lie past the bits noted.
    given.resize((n + 63) / 64, 0);
    auto cell = [&](size_t k) -> const Cell & { return sparse ? entries[k].value : dense[k]; };
    bool set_before = set_before_ && given_state == Given::Filling;
    set_before_ = false;
    for (size_t w = 0; w < given.size(); ++w) {
        uint64_t want = w + 1 < given.size() || n % 64 == 0 ? ~uint64_t(0) : (uint64_t(1) << (n % 64)) - 1;
        if (given[w] == want) continue;
        if (set_before) {
            // An entry that is not 0 and that the block did not give was
            // set by the model before it (a block's stores are given).
            for (size_t b = 0; b < 64 && w * 64 + b < n; ++b)
                if (cell(w * 64 + b).u != 0) given[w] |= uint64_t(1) << b;
            if (given[w] == want) continue;
        }
        size_t flat = w * 64 + size_t(__builtin_ctzll(~given[w] & want));
        if (sparse) {
            const int32_t *at = positions_of(uint32_t(flat));
            std::copy(at, at + dims(), first_missing);
            accounted_ = n;
        } else {
            for (size_t d = sets.size(); d-- > 0;) {
                first_missing[d] = lo[d] + int32_t(flat % size_t(ext[d]));
                flat /= size_t(ext[d]);
            }
        }
        set_given_state(Given::Incomplete);
        return false;
    }
    set_given_state(Given::Complete);
    return true;
}

void ArrayObj::lay_out() {
    std::vector<int32_t> nlo(sets.size()), next(sets.size());
    uint64_t total = 1;
    for (size_t d = 0; d < sets.size(); ++d) {
        nlo[d] = sets[d]->first();
        next[d] = sets[d]->size();
        total *= uint64_t(next[d]);
        if (total > kMaxDenseEntries) fail_error("array too large (more than 2^25 entries)");
        if (base == KVAL_BASE_TEXT && total > kMaxDenseTexts)
            fail_error("array of texts too large (more than 2^20 entries)");
    }
    std::vector<Cell> ndense(size_t(total), base == KVAL_BASE_TEXT ? cell_int(0) : fill);
    // An account of given entries follows them. The entries the new layout
    // adds are input while a block fills the array (a set of the block grew),
    // and the model's own, given, after it.
    std::vector<uint64_t> ngiven;
    if (accounting())
        ngiven.assign((size_t(total) + 63) / 64, given_state == Given::Filling ? 0 : ~uint64_t(0));
    // Entries whose positions exist in both layouts keep their values.
    if (!dense.empty() && total > 0) {
        std::vector<int32_t> pos(sets.size());
        for (size_t flat = 0; flat < dense.size(); ++flat) {
            size_t rest = flat;
            for (size_t d = sets.size(); d-- > 0;) {
                pos[d] = lo[d] + int32_t(rest % size_t(ext[d]));
                rest /= size_t(ext[d]);
            }
            size_t to = 0;
            bool inside = true;
            for (size_t d = 0; d < sets.size(); ++d) {
                int64_t off = int64_t(pos[d]) - nlo[d];
                if (off < 0 || off >= next[d]) inside = false;
                to = to * size_t(next[d]) + size_t(inside ? off : 0);
            }
            if (!inside) continue;
            ndense[to] = dense[flat];
            if (accounting()) {
                uint64_t bit = uint64_t(1) << (to & 63);
                ngiven[to >> 6] = (given[flat >> 6] >> (flat & 63) & 1) ? ngiven[to >> 6] | bit : ngiven[to >> 6] & ~bit;
            }
        }
    }
    // New text entries get their empty text after the copy, so that the
    // entries kept make no text only to drop it (a kept text is never null).
    if (base == KVAL_BASE_TEXT)
        for (Cell &c : ndense)
            if (!c.p) c = default_value();
    lo = std::move(nlo);
    ext = std::move(next);
    dense = std::move(ndense);
    given = std::move(ngiven);
}

bool ArrayObj::in_sets(const int32_t *positions) const {
    for (size_t d = 0; d < sets.size(); ++d) {
        Cell unused;
        if (!sets[d]->at(positions[d], unused)) return false;
    }
    return true;
}

uint32_t ArrayObj::count() {
    if (members_dense) complete_members();
    if (sparse) return uint32_t(entries.size());
    fit();
    return sets.empty() ? 0 : uint32_t(dense.size());
}

Cell *ArrayObj::entry(const int32_t *positions, bool create) {
    if (sparse && by_member()) {
        // One look-up of the member, which also says whether the positions
        // are in the domain.
        int32_t m = domains[0].set->find_member(positions);
        if (m == 0) return nullptr;
        uint32_t e = entry_of_member(m);
        if (e < entries.size()) return &entries[e].value;
        return create ? make_entry(positions, m) : nullptr;
    }
    if (sparse) {
        uint32_t found = find_entry(positions);
        if (found != PositionTable::kAbsent) return &entries[found].value;
        if (!create || !in_sets(positions) || !in_domains(positions)) return nullptr;
        return make_entry(positions, by_member() ? domains[0].set->find_member(positions) : 0);
    }
    fit();
    if (sets.empty()) return nullptr;
    size_t flat = 0;
    for (size_t d = 0; d < sets.size(); ++d) {
        int64_t off = int64_t(positions[d]) - lo[d];
        if (off < 0 || off >= ext[d]) return nullptr;
        flat = flat * size_t(ext[d]) + size_t(off);
    }
    return &dense[flat];
}

uint32_t ArrayObj::find_entry(const int32_t *positions) {
    const size_t n = size_t(dims()), count = entries.size();
    uint32_t hint = entry_hint_.load(std::memory_order_relaxed);
    for (uint32_t e : {hint + 1, hint})
        if (e < count && same_positions(positions_of(e), positions, int(n))) {
            if (e != hint) entry_hint_.store(e, std::memory_order_relaxed);
            return e;
        }
    uint32_t found;
    if (by_member()) {
        int32_t m = domains[0].set->find_member(positions);
        found = m ? entry_of_member(m) : PositionTable::kAbsent;
    } else {
        ensure_position_index();
        found = index.find(positions, int(n), [this](uint32_t e) { return positions_of(e); });
    }
    if (found != PositionTable::kAbsent) entry_hint_.store(found, std::memory_order_relaxed);
    return found;
}

Cell *ArrayObj::make_entry(const int32_t *positions, int32_t member) {
    if (entries.size() >= size_t(UINT32_MAX - 2)) fail_error("array too large");
    uint32_t made = uint32_t(entries.size());
    if (!member) ensure_position_index();
    entry_positions.insert(entry_positions.end(), positions, positions + dims());
    if (member) {
        note_member_entry(made, member);
        indexed_.store(false, std::memory_order_relaxed);
    } else {
        index.insert(positions, dims(), made);
    }
    entries.push_back({default_value()});
    entry_hint_.store(made, std::memory_order_relaxed);
    return &entries.back().value;
}

size_t ArrayObj::make_room_for_members() {
    if (!members_dense || !by_member()) return 0;
    size_t members = size_t(domains[0].set->members());
    size_t coming = members > entries.size() ? members - entries.size() : 0;
    reserve_more(entries, coming);
    reserve_more(entry_positions, coming * size_t(dims()));
    return coming;
}

void ArrayObj::ensure_position_index() {
    if (indexed_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(index_lock_);
    if (indexed_.load(std::memory_order_relaxed)) return;
    index.clear();
    index.reserve(entries.size());
    for (uint32_t e = 0; e < entries.size(); ++e) index.insert(positions_of(e), dims(), e);
    indexed_.store(true, std::memory_order_release);
}

void ArrayObj::drop_entries() {
    entries.clear();
    entry_positions.clear();
    index.clear();
    indexed_.store(true, std::memory_order_relaxed);
    member_map_ = MemberMap::Identity;
    std::vector<uint32_t>().swap(entry_of_member_);
    columns_in_order_ = 0;
    bound_epoch_ = over_one_set() ? domains[0].set->epoch : 0;
}

bool ArrayObj::first_entry(int32_t *positions) {
    if (members_dense) complete_members();
    if (sparse) {
        if (entries.empty()) return false;
        std::copy(positions_of(0), positions_of(0) + dims(), positions);
        return true;
    }
    if (count() == 0) return false;
    for (size_t d = 0; d < sets.size(); ++d) positions[d] = lo[d];
    return true;
}

bool ArrayObj::next_entry(int32_t *positions) {
    if (sparse) {
        uint32_t found = find_entry(positions);
        if (found == PositionTable::kAbsent || size_t(found) + 1 >= entries.size()) return false;
        std::copy(positions_of(found + 1), positions_of(found + 1) + dims(), positions);
        return true;
    }
    fit();
    if (sets.empty()) return false;
    // Row-major: the last dimension varies fastest.
    for (size_t d = sets.size(); d-- > 0;) {
        if (int64_t(positions[d]) + 1 < int64_t(lo[d]) + ext[d]) {
            ++positions[d];
            return true;
        }
        positions[d] = lo[d];
    }
    return false;
}

void ArrayObj::assign(const ArrayObj &from) {
    if (&from == this) return;
    ArrayObj &src = const_cast<ArrayObj &>(from);
    // An entry the source was never given stays missing in a dense copy and
    // is left out of a sparse one.
    bool src_checked = src.given_state == Given::Incomplete;
    if (sparse) {
        drop_entries();
        if (members_dense && src_checked) {
            // The entries copied are noted; settled below, the others
            // stay missing.
            given.clear();
            accounted_ = SIZE_MAX;
            set_given_state(Given::Incomplete);
        }
    } else {
        fit();
        for (Cell &c : dense) c = default_value();
        if (accounting() || src_checked) {
            set_given_state(Given::Incomplete);
            given.assign((dense.size() + 63) / 64, ~uint64_t(0));
        }
    }
    std::vector<int32_t> pos(size_t(std::max(1, src.dims())));
    if (src.dims() == dims() && src.first_entry(pos.data())) {
        do {
            Cell *v = src.entry(pos.data(), false);
            if (!v) continue;
            if (!src.is_given(v)) {
                if (Cell *to = sparse ? nullptr : entry(pos.data(), false)) mark_missing(to);
                continue;
            }
            Cell value = *v;
            if (base == KVAL_BASE_TEXT) {
                auto *t = heap.find_as<TextObj>(value.p, Kind::Text);
                value = cell_ptr(heap.text(t ? t->c_str() : "")->address());
            }
            if (Cell *to = entry(pos.data(), true)) {
                *to = value;
                note_given(to);
            }
        } while (src.next_entry(pos.data()));
    }
    if (given_state == Given::Incomplete) {
        std::vector<int32_t> unused(sets.size());
        settle_account(unused.data());
    }
}

}  // namespace kval::exec
