// Compound sets (sets of tuples of basic values) and the entries of arrays
// over them: members, look-ups by values or by part positions, the lazy
// index per tuple position that slices use.
#include "exec/exec_heap.h"
#include "exec/exec_objects.h"

#include <functional>

namespace kval::exec {

void SetObj::make_compound(Heap &h, std::vector<SetObj *> part_sets) {
    heap = &h;
    parts = std::move(part_sets);
    arity = int32_t(parts.size());
}

int32_t SetObj::find_member(const int32_t *positions) const {
    int32_t hint = member_hint_.load(std::memory_order_relaxed), indexed = int32_t(member_index_.size());
    for (int32_t m : {hint + 1, hint})
        if (m >= 1 && m <= indexed && same_positions(member(m), positions, arity)) {
            if (m != hint) member_hint_.store(m, std::memory_order_relaxed);
            return m;
        }
    uint32_t row = member_index_.find(positions, arity, [this](uint32_t r) { return member(int32_t(r) + 1); });
    if (row == PositionTable::kAbsent) return 0;
    member_hint_.store(int32_t(row) + 1, std::memory_order_relaxed);
    return int32_t(row) + 1;
}

bool SetObj::find_values(const Cell *values, int32_t &position) const {
    int32_t inline_positions[8] = {};
    std::vector<int32_t> more(arity > 8 ? size_t(arity) : 0);
    int32_t *at = more.empty() ? inline_positions : more.data();
    for (int32_t d = 0; d < arity; ++d)
        if (!parts[size_t(d)]->find(values[d], at[d])) return false;
    position = find_member(at);
    return position != 0;
}

int32_t SetObj::add_values(Heap &h, const Cell *values) {
    int32_t inline_positions[8] = {};
    std::vector<int32_t> more(arity > 8 ? size_t(arity) : 0);
    int32_t *at = more.empty() ? inline_positions : more.data();
    for (int32_t d = 0; d < arity; ++d) at[d] = parts[size_t(d)]->add(h, values[d]);
    return add_member(at);
}

int32_t SetObj::add_member(const int32_t *positions) {
    if (members() >= INT32_MAX - 1) fail_error("set too large");
    int32_t known = find_member(positions);
    if (known != 0) return known;
    rows.insert(rows.end(), positions, positions + arity);
    member_index_.insert(positions, arity, uint32_t(members() - 1));
    return members();
}

void SetObj::add_many_values(Heap &h, const Cell *values, size_t count) {
    // In pieces: the part positions of a piece's tuples first (the parts
    // take their values in the same order as one tuple after the other),
    // then its members, each with the index slot of one a few ahead
    // fetched, since new members' slots lie anywhere and miss the cache.
    constexpr size_t kPiece = 512, kAhead = 16;
    const size_t n = size_t(arity);
    member_index_.reserve(size_t(members()) + count);
    reserve_more(rows, count * n);
    std::vector<int32_t> positions(kPiece * n);
    for (size_t first = 0; first < count; first += kPiece) {
        size_t piece = std::min(kPiece, count - first), done = 0;
        try {
            for (; done < piece; ++done)
                for (size_t d = 0; d < n; ++d)
                    positions[done * n + d] = parts[d]->add(h, values[(first + done) * n + d]);
        } catch (...) {
            // The tuples before the one that failed are members, as one
            // after the other would have made them.
            for (size_t k = 0; k < done; ++k) add_member(&positions[k * n]);
            throw;
        }
        for (size_t k = 0; k < piece; ++k) {
            if (k + kAhead < piece) member_index_.prefetch(&positions[(k + kAhead) * n], arity);
            add_member(&positions[k * n]);
        }
    }
}

SetObj::MemberGroup SetObj::members_with(int d, int32_t part_position) const {
    if (by_position_.size() != size_t(arity)) by_position_.assign(size_t(arity), PositionIndex{});
    PositionIndex &ix = by_position_[size_t(d)];
    if (int64_t(members() - ix.grouped) * 2 > ix.grouped) {
        group_members(ix, d);
    } else {
        for (int32_t m = ix.upto + 1; m <= members(); ++m) ix.added[member(m)[d]].push_back(m);
        ix.upto = members();
    }
    MemberGroup group;
    size_t p = size_t(part_position);
    if (part_position >= 1 && p < ix.start.size())
        group.grouped = {ix.members.data() + ix.start[p - 1], size_t(ix.start[p] - ix.start[p - 1])};
    auto it = ix.added.find(part_position);
    if (it != ix.added.end()) group.added = it->second;
    return group;
}

void SetObj::group_members(PositionIndex &ix, int d) const {
    // Counted by part position, the counts turned into ends, then every
    // member dropped into its group in the set's order.
    const int32_t n = members();
    const size_t positions = size_t(parts[size_t(d)]->size());
    ix.start.assign(positions + 1, 0);
    for (int32_t m = 1; m <= n; ++m) ++ix.start[size_t(member(m)[d])];
    for (size_t p = 1; p <= positions; ++p) ix.start[p] += ix.start[p - 1];
    std::vector<int32_t> next(ix.start.begin(), ix.start.end() - 1);
    ix.members.resize(size_t(n));
    for (int32_t m = 1; m <= n; ++m) ix.members[size_t(next[size_t(member(m)[d]) - 1]++)] = m;
    ix.grouped = ix.upto = n;
    ix.added.clear();
}

namespace {
// Calls `each` with the positions of every combination of the array's
// index units: a basic index set's positions, a compound set's members.
void each_combination(const ArrayObj &a, size_t dim, std::vector<int32_t> &pos,
                      const std::function<void()> &each) {
    if (dim == a.sets.size()) return each();
    for (const ArrayObj::Domain &d : a.domains) {
        if (size_t(d.first) != dim) continue;
        for (int32_t m = 1; m <= d.set->members(); ++m) {
            const int32_t *row = d.set->member(m);
            std::copy(row, row + d.set->arity, pos.begin() + d.first);
            each_combination(a, dim + size_t(d.set->arity), pos, each);
        }
        return;
    }
    const SetObj &s = *a.sets[dim];
    for (int32_t p = s.first(); p <= s.last(); ++p) {
        pos[dim] = p;
        each_combination(a, dim + 1, pos, each);
    }
}
}  // namespace

Cell *ArrayObj::member_entry(const SetObj *set, int32_t m, bool create) {
    if (!by_member() || domains[0].set != set || m < 1 || m > set->members()) return nullptr;
    uint32_t e = entry_of_member(m);
    if (e < entries.size()) return &entries[e].value;
    // A member's positions are in the index sets (its parts).
    return create ? make_entry(set->member(m), m) : nullptr;
}

void ArrayObj::note_member_entry(uint32_t made, int32_t m) {
    const SetObj &s = *domains[0].set;
    if (member_map_ == MemberMap::Identity) {
        if (uint32_t(m) == made + 1) return;
        entry_of_member_.assign(size_t(s.members()), PositionTable::kAbsent);
        for (uint32_t e = 0; e < made; ++e) entry_of_member_[e] = e;
        member_map_ = MemberMap::Table;
    }
    if (size_t(m) > entry_of_member_.size()) entry_of_member_.resize(size_t(s.members()), PositionTable::kAbsent);
    entry_of_member_[size_t(m - 1)] = made;
}

void ArrayObj::complete_members() {
    uint64_t total = 1;
    for (const SetObj *s : given_sets) total *= uint64_t(s->compound() ? s->members() : s->size());
    if (total == entries.size()) return;  // every member has its entry
    std::vector<int32_t> pos(sets.size());
    each_combination(*this, 0, pos, [&] { entry(pos.data(), true); });
}

}  // namespace kval::exec
