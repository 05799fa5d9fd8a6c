// The values of a running model. A register, an entity and a container
// element are eight-byte cells laid out as the C interface's KVALvalue:
// integers and booleans in the low four bytes, reals in all eight, strings
// as a pointer to NUL-terminated text (null: the empty string), and every
// other value as a pointer to a heap object. Cells carry no type: the
// compiler types every instruction, and the program's types describe
// entities and container elements.
#pragma once

#include "exec/exec_errors.h"
#include "exec/position_table.h"
#include "optim/problem.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kval::exec {

class Heap;
class Stream;
class ModelData;

union Cell {
    int32_t i;
    double r;
    const char *s;
    void *p;
    int64_t l;
    uint64_t u;
};
static_assert(sizeof(Cell) == 8);

inline Cell cell_int(int32_t v) {
    Cell c;
    c.u = 0;
    c.i = v;
    return c;
}
inline Cell cell_real(double v) {
    Cell c;
    c.r = v;
    return c;
}
inline Cell cell_ptr(const void *p) {
    Cell c;
    c.u = 0;
    c.p = const_cast<void *>(p);
    return c;
}
inline const char *str_of(Cell c) { return c.s ? c.s : ""; }

// The strings the interpreter uses without making them on the heap: the
// words of the booleans and the empty string. Named, so that a string value
// handed back by an extension can be recognised as one of them.
inline constexpr char kTrueWord[] = "true";
inline constexpr char kFalseWord[] = "false";
inline constexpr char kEmptyString[] = "";
inline bool is_fixed_string(const char *s) { return s == kTrueWord || s == kFalseWord || s == kEmptyString; }

enum class Kind : uint8_t { String, Text, Set, List, Array, Union, Stream, Linear };

// Every heap object. `magic` lets the entity functions of the C interface
// check that a reference they are given is an object of the right kind.
struct Obj {
    explicit Obj(Kind k) : kind(k) {}
    virtual ~Obj() = default;
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;

    // The address by which the object is known outside the heap (a
    // string's characters, a text's body, the object itself otherwise).
    virtual const void *address() const { return this; }
    // Hands every object this one refers to to the heap's marker.
    virtual void trace(Heap &) const {}
    virtual size_t bytes() const { return 64; }

    static constexpr uint32_t kMagic = 0x564F5242;  // "VORB"
    uint32_t magic = kMagic;
    Kind kind;
    bool marked = false;
};

// The longest string a model holds, whatever makes it: the interpreter,
// a parameter text, a read from a stream, a data block or an extension.
inline constexpr size_t kMaxStringBytes = size_t(1) << 26;
inline constexpr char kStringTooLong[] = "a string of more than 2^26 bytes";
inline void check_string_length(size_t bytes) {
    if (bytes > kMaxStringBytes) fail_error(kStringTooLong);
}

struct StrObj final : Obj {
    explicit StrObj(std::string v) : Obj(Kind::String), text(std::move(v)) {}
    const void *address() const override { return text.c_str(); }
    size_t bytes() const override { return 48 + text.size(); }
    std::string text;
};

// A value of the system module's type "text". Its first eight bytes (the
// body) point to its NUL-terminated content, so that a text can be read as
// a string without the module's services.
struct TextBody {
    char *data;
};
struct TextObj final : Obj {
    explicit TextObj(std::string_view v) : Obj(Kind::Text), content(v) { body.data = content.data(); }
    const void *address() const override { return &body; }
    size_t bytes() const override { return 64 + content.size(); }
    // Gives the text room for `length` bytes (zero-filled, NUL-terminated).
    char *resize(size_t length) {
        content.assign(length, '\0');
        body.data = content.data();
        return body.data;
    }
    void assign(std::string_view v) {
        content.assign(v);
        body.data = content.data();
    }
    const char *c_str() const { return content.c_str(); }

    TextBody body;
    std::string content;
};

// A set of basic values (positions 1 to n in the order of insertion), or
// a range of consecutive integers (positions are the values themselves).
struct SetObj final : Obj {
    SetObj(int32_t base_type, bool is_range) : Obj(Kind::Set), base(base_type), range(is_range) {}
    void trace(Heap &h) const override;
    size_t bytes() const override { return 96 + elems.size() * 24; }

    int32_t size() const {
        if (range) return hi >= lo ? int32_t(int64_t(hi) - lo + 1) : 0;
        return arity ? members() : int32_t(elems.size());
    }
    int32_t first() const { return range ? lo : 1; }
    int32_t last() const { return range ? hi : size(); }
    // Position of a value; 0 when absent (ranges: `found` says it).
    bool find(Cell v, int32_t &position) const;
    // The position of a general set's own string `v` when it is the element
    // at the look-up hint or just after it (what a loop over the set hands
    // out, one after the other); 0 otherwise, and then `find` decides. One
    // pointer comparison each, no text compared: inline for array accesses.
    int32_t hinted_own_string(Cell v) const {
        if (base != KVAL_BASE_STRING || range || arity) return 0;
        const int32_t hint = hint_.load(std::memory_order_relaxed);
        const size_t count = elems.size();
        if (size_t(hint) < count && elems[size_t(hint)].s == v.s) {
            hint_.store(hint + 1, std::memory_order_relaxed);
            return hint + 1;
        }
        if (hint >= 1 && size_t(hint) <= count && elems[size_t(hint) - 1].s == v.s) return hint;
        return 0;
    }
    bool contains(Cell v) const {
        int32_t p;
        return find(v, p);
    }
    // Adds a value (general sets); returns its position.
    int32_t add(Heap &h, Cell v);
    // Adds a value that find did not find (general sets); returns its
    // position.
    int32_t append(Heap &h, Cell v);
    // Value at a position; false outside the set.
    bool at(int32_t position, Cell &out) const;
    void clear();
    void assign(Heap &h, const SetObj &from);
    void set_range(int32_t l, int32_t h2) {
        lo = l;
        hi = h2;
    }
    // The type code as the C interface reports it.
    int32_t type_code() const { return base | (range ? 0 : KVAL_TYPE_RANGE_FLAG); }

    // ---- compound sets (exec_tuples.cpp) ----------------------------------
    // A compound set (`set of (string, integer)`, base KVAL_BASE_TUPLE) has
    // tuples of basic values as its members, at positions 1 to n in the
    // order of insertion. Each tuple position keeps the distinct values met
    // there in a set of its own (`parts`, general sets), and a member is
    // the positions of its values in the parts (`rows`, `arity` a member).
    // Parts only grow (clearing the set keeps them), so that positions
    // stay valid for the arrays over the set and for loops under way.
    bool compound() const { return arity > 0; }
    void make_compound(Heap &h, std::vector<SetObj *> part_sets);
    int32_t members() const { return arity ? int32_t(rows.size() / size_t(arity)) : 0; }
    const int32_t *member(int32_t position) const { return rows.data() + size_t(position - 1) * size_t(arity); }
    // The member at these part positions; 0 when there is none.
    int32_t find_member(const int32_t *positions) const;
    // The member of these values; false when there is none.
    bool find_values(const Cell *values, int32_t &position) const;
    // Adds the member of these values (their parts gain what they lack);
    // returns its position.
    int32_t add_values(Heap &h, const Cell *values);
    // Adds the members of `count` tuples of values (arity values each, one
    // tuple after the other), as add_values would one after the other.
    void add_many_values(Heap &h, const Cell *values, size_t count);
    // The members whose value at tuple position `d` is at part position
    // `part_position`, in the order of the set: those the index of position
    // d grouped, then those added since. The index is made at the first
    // question and keeps the members added since aside, grouping all of
    // them again once those are more than half of the grouped ones: a
    // slice never scans the whole set, and the index takes time linear in
    // the members overall.
    struct MemberGroup {
        std::span<const int32_t> grouped, added;
    };
    MemberGroup members_with(int d, int32_t part_position) const;
    // Counts the times the members were emptied (clear, assign): while it
    // stays the same, members are only appended, so a member's position
    // names the same tuple (what a loop over a snapshot of them relies on).
    uint64_t epoch = 0;

    int32_t base;
    bool range;
    int32_t lo = 1, hi = 0;
    std::vector<Cell> elems;
    int32_t arity = 0;
    Heap *heap = nullptr;  // compound sets: the heap their parts' values live in
    std::vector<SetObj *> parts;
    std::vector<int32_t> rows;

private:
    // The key a number is found by (inline: every look-up of a number
    // makes one or more).
    static int64_t number_key(int32_t base, Cell v) {
        if (base == KVAL_BASE_REAL) {
            double d = v.r == 0.0 ? 0.0 : v.r;  // -0.0 and 0.0 are one value
            int64_t k;
            std::memcpy(&k, &d, 8);
            return k;
        }
        if (base == KVAL_BASE_BOOLEAN) return v.i != 0;
        return v.i;
    }
    // Adds the member of these part positions unless it is one; its
    // position.
    int32_t add_member(const int32_t *positions);
    bool holds_at(int32_t position, Cell v) const;
    // Positions of the numbers (position - 1 recorded), by their keys.
    PositionTable numbers_;
    // Positions of the strings, keyed by the characters of the set's own
    // strings (elems), which live as long as the set marks them.
    std::unordered_map<std::string_view, int32_t> strings_;
    // The position the last look-up found. Loops over index sets look up
    // the same value or the next one again and again (ship[i, j] over i,
    // then j), which one comparison with the element there answers without
    // hashing. Any value is safe: it is trusted only when the element at
    // it is the value looked for (elements are distinct). Atomic, so that
    // readers in several threads never race on it.
    mutable std::atomic<int32_t> hint_{0};
    // Compound sets: the member of each row of part positions, and the
    // lazy index per tuple position.
    PositionTable member_index_;  // row numbers: member - 1
    // The member find_member found last: arrays filled over the set in its
    // order ask for the members one after the other.
    mutable std::atomic<int32_t> member_hint_{0};
    struct PositionIndex {
        int32_t upto = 0;     // members indexed so far
        int32_t grouped = 0;  // members 1 to `grouped` are in `members`
        // The grouped members by part position p (1 on): members[start[p -
        // 1]] to members[start[p] - 1], in the order of the set.
        std::vector<int32_t> start, members;
        std::unordered_map<int32_t, std::vector<int32_t>> added;  // the later ones
    };
    mutable std::vector<PositionIndex> by_position_;
    void group_members(PositionIndex &ix, int d) const;
};

// A list; every element has the list's element type (`elem_code`, with
// `elem_type` its index in the program's types).
struct ListObj final : Obj {
    ListObj(uint32_t elem_type_index, int32_t code) : Obj(Kind::List), elem_type(elem_type_index), elem_code(code) {}
    void trace(Heap &h) const override;
    size_t bytes() const override { return 64 + items.size() * 8; }
    uint32_t elem_type;
    int32_t elem_code;
    std::vector<Cell> items;
    // A loop's snapshot of members of a compound set (TITER over the set,
    // TSLICE): the set and its epoch when the snapshot was made, the
    // values of an element (`width` items), and the member of each element
    // (empty: element e is member e + 1). Null for every other list.
    SetObj *walked = nullptr;
    uint64_t walked_epoch = 0;
    uint32_t width = 0;
    std::vector<int32_t> walked_members;
    // The member the element before position k of the snapshot is (what
    // NEXTN last read), or 0 when the set is no longer as it was.
    int32_t walked_member(int64_t k) const {
        if (!walked || walked->epoch != walked_epoch || width == 0 || k < int64_t(width)) return 0;
        size_t element = size_t(k) / width - 1;
        if (walked_members.empty()) return int32_t(element + 1);
        return element < walked_members.size() ? walked_members[element] : 0;
    }
};

// An array over index sets. Dense arrays hold an entry for every
// combination of index values, laid out row-major over the sets' current
// extents (re-laid out when a set has grown); sparse arrays hold the
// entries assigned so far, in the order of their first assignment.
//
// Input data: a dense array that a data block fills must be given every
// entry the model reads (see `given`).
struct ArrayObj final : Obj {
    ArrayObj(Heap &h, uint32_t type_index, int32_t elem_base, bool is_sparse)
        : Obj(Kind::Array), heap(h), type(type_index), base(elem_base), sparse(is_sparse), direct(!is_sparse) {}
    void trace(Heap &h) const override;
    size_t bytes() const override { return 128 + dense.size() * 8 + entries.size() * 48 + given.size() * 8; }

    int dims() const { return int(sets.size()); }
    // (Re)binds the array to its index sets and empties it.
    void bind(std::vector<SetObj *> index_sets);
    // Brings a dense layout up to the index sets' current extents. Inline:
    // it runs at every access, and mostly finds the layout current.
    void fit() {
        if (!sparse && !laid_out_over_sets()) lay_out();
    }
    bool laid_out_over_sets() const {
        for (size_t d = 0; d < sets.size(); ++d)
            if (sets[d]->first() != lo[d] || sets[d]->size() != ext[d]) return false;
        return true;
    }
    uint32_t count();
    // The cell at the index values, in one pass, when the array is dense
    // and laid out for its sets as they are now, each set a range or a set
    // of strings whose element at its look-up hint is the index value
    // itself (SetObj::hinted_own_string; the usual cases); null otherwise,
    // and then `entry` decides.
    Cell *dense_cell(const Cell *index) const {
        const size_t n = sets.size();
        if (!direct || n == 0) return nullptr;
        SetObj *const *set = sets.data();
        const int32_t *first = lo.data(), *extent = ext.data();
        uint64_t flat = 0;
        for (size_t d = 0; d < n; ++d) {
            const SetObj *s = set[d];
            int64_t l = first[d], e = extent[d];
            uint64_t off;
            if (s->range) {
                // Laid out for the range as it is now (an empty extent never
                // holds the index, and an empty range is left to `entry`).
                if (s->lo != l || s->hi != l + e - 1) return nullptr;
                off = uint64_t(int64_t(index[d].i) - l);
            } else {
                // Laid out for the set's elements as they are now.
                if (l != 1 || size_t(e) != s->elems.size()) return nullptr;
                int32_t position = s->hinted_own_string(index[d]);
                if (position == 0) return nullptr;
                off = uint64_t(position - 1);
            }
            if (off >= uint64_t(e)) return nullptr;
            flat = flat * uint64_t(e) + off;
        }
        return const_cast<Cell *>(dense.data()) + flat;
    }
    // The cell of the entry at the positions: null when it does not exist
    // (outside the sets, or a sparse entry never assigned); `create` makes
    // a missing sparse entry.
    Cell *entry(const int32_t *positions, bool create);
    bool first_entry(int32_t *positions);
    bool next_entry(int32_t *positions);
    void assign(const ArrayObj &from);
    Cell default_value();

    // Data blocks. `begin_input` before a block fills a dense array (one
    // without a default): an array new to blocks starts an account with no
    // entry given, one left incomplete by an earlier block keeps its
    // account, one made complete by one stays so and keeps none.
    // `note_given` marks the entry of a cell of `dense` as given (nothing
    // when the array keeps no account). `end_input` after the block counts
    // the entries given, and after an array's first block also those the
    // model set before it (the cells that are not 0): an array with every
    // entry given drops its account, and its reads cost nothing; otherwise
    // every read checks its entry. Returns false when some entry is
    // missing, with the first one's positions.
    //
    // A dense array over compound sets keeps its entries as a sparse array
    // does, one per member: its account has a bit per entry, in the order
    // of `entries`, and the entries made after the account was settled
    // (members the model added) are the model's own, given.
    void begin_input();
    void note_given(const Cell *cell) {
        if (!accounting()) return;
        size_t slot = given_slot(cell);
        if (slot >= accounted_) return;
        if ((slot >> 6) >= given.size()) given.resize((slot >> 6) + 1, 0);
        given[slot >> 6] |= uint64_t(1) << (slot & 63);
    }
    bool end_input(int32_t *first_missing);
    // False for the cell of an entry no data block gave (incomplete arrays).
    bool is_given(const Cell *cell) const {
        if (given_state != Given::Incomplete) return true;
        size_t slot = given_slot(cell);
        return slot >= accounted_ || (given[slot >> 6] >> (slot & 63) & 1);
    }

    Heap &heap;
    uint32_t type;
    int32_t base;
    bool sparse;
    // The entity's name, which the rows and columns of its entries take.
    std::string name;
    // The data the array belongs to (for the solution values its entries
    // give through the C interface).
    const ModelData *owner = nullptr;
    // An array of decision variables: the kind and bounds of the variable
    // an entry gets when it has none (-1: the declaration was not reached).
    int32_t var_kind = -1;
    double var_lower = 0, var_upper = 0;
    // The problem's family of the columns of its entries, named from the
    // texts of their index values (exec_problem), once one is made.
    size_t column_family = SIZE_MAX;
    // The value of an entry nobody set: the declaration's default, else 0
    // (texts: an empty text, see default_value).
    Cell fill = cell_int(0);
    bool has_default = false;
    // Reads may take the inline path (ArrayObj::dense_cell): a dense
    // array whose entries need no check.
    bool direct;
    // The account of given entries (one bit per entry of `dense`, in its
    // order) while a data block fills the array (Filling) and after one
    // left it incomplete (Incomplete); empty otherwise.
    enum class Given : uint8_t { Untracked, Filling, Incomplete, Complete };
    Given given_state = Given::Untracked;
    std::vector<uint64_t> given;
    std::vector<SetObj *> sets;
    // Index sets that are compound: such a set stands for `arity`
    // dimensions from `first` on (its parts are their sets), and only its
    // members are entries. An array over one keeps its entries as a sparse
    // array does; declared dense, it has an entry for every member.
    struct Domain {
        SetObj *set;
        int first;
    };
    std::vector<Domain> domains;
    bool members_dense = false;
    // The index sets as given to bind (compound ones not expanded).
    std::vector<SetObj *> given_sets;
    bool in_domains(const int32_t *positions) const {
        for (const Domain &d : domains)
            if (!d.set->find_member(positions + d.first)) return false;
        return true;
    }
    // Makes the entries of a dense array over compound sets that are not
    // there yet (members added since); linear in the entries.
    void complete_members();
    // The cell of the entry of member `m` of compound set `set` when the
    // array is indexed by that set alone, or null: another array, or no
    // entry for the member (`create` makes it). A loop over the set hands
    // its member over, so that `x[i, j]` inside `for (i, j) in S` needs no
    // look-up by values.
    Cell *member_entry(const SetObj *set, int32_t m, bool create);
    // Room for the entry of every member of the one compound index set, in
    // an array that has one per member (the data about to fill it mostly
    // gives them all); the number of entries still to come, or 0 when the
    // array is of another kind.
    size_t make_room_for_members();
    // A decision array's variables made in the order of its entries, each
    // the column after the one before: entries 0 to `columns_in_order_ - 1`
    // have the columns first_column_ + e. Noted as each entry gets its
    // column; with the entries in the order of the members (Identity), the
    // variable of member m is then known without reading its entry.
    void note_entry_column(const Cell *cell, int32_t column) {
        if (!sparse || entries.empty() || cell < &entries.front().value || cell > &entries.back().value) return;
        size_t e = given_slot(cell);
        if (e != columns_in_order_) return;
        if (e == 0) first_column_ = column;
        else if (column != first_column_ + int32_t(e)) return;
        ++columns_in_order_;
    }
    // The column of member m's variable found that way, or -1.
    int32_t member_column(const SetObj *set, int32_t m) const {
        if (member_map_ != MemberMap::Identity || m < 1 || size_t(m) > columns_in_order_ || domains.size() != 1 ||
            domains[0].set != set || !by_member())
            return -1;
        return first_column_ + m - 1;
    }
    // Starts fetching the entry of member m (of the set member_entry takes)
    // into the cache; a hint, nothing changes.
    void prefetch_member_entry(int32_t m) const {
        if (member_map_ == MemberMap::Identity) {
            if (size_t(m - 1) < entries.size()) __builtin_prefetch(&entries[size_t(m - 1)]);
        } else if (size_t(m - 1) < entry_of_member_.size()) {
            __builtin_prefetch(&entry_of_member_[size_t(m - 1)]);
        }
    }
    // dense
    std::vector<int32_t> lo, ext;
    std::vector<Cell> dense;
    // sparse: the entries in the order they were made, the positions of
    // each (dims() a entry) in one vector beside them, and their index.
    struct Entry {
        Cell value;
    };
    std::vector<Entry> entries;
    std::vector<int32_t> entry_positions;
    PositionTable index;
    const int32_t *positions_of(uint32_t e) const { return entry_positions.data() + size_t(e) * size_t(dims()); }

private:
    void lay_out();
    bool accounting() const {
        return (given_state == Given::Filling || given_state == Given::Incomplete) && (!sparse || members_dense);
    }
    // The place of an entry's cell in the account: in `dense`, or for an
    // array kept as entries, its entry's place in `entries`.
    size_t given_slot(const Cell *cell) const {
        if (!sparse) return size_t(cell - dense.data());
        auto *at = reinterpret_cast<const char *>(cell);
        return size_t(at - reinterpret_cast<const char *>(&entries.front().value)) / sizeof(Entry);
    }
    size_t account_slots() const { return sparse ? entries.size() : dense.size(); }
    // Slots from here on are outside the account (see begin_input); dense
    // arrays account for every slot.
    size_t accounted_ = SIZE_MAX;
    void mark_missing(const Cell *cell) {
        size_t flat = size_t(cell - dense.data());
        given[flat >> 6] &= ~(uint64_t(1) << (flat & 63));
    }
    // Incomplete with the first missing entry's positions, or Complete.
    bool settle_account(int32_t *first_missing);
    // The block being settled is the array's first: its cells that are
    // not 0 were set by the model before it.
    bool set_before_ = false;
    void set_given_state(Given g) {
        given_state = g;
        bool open = g == Given::Filling || g == Given::Incomplete;
        direct = !sparse && !open;
        if (!open) given.clear();
    }
    bool in_sets(const int32_t *positions) const;
    // The entry at these positions, or PositionTable::kAbsent. Loops ask
    // for the entries in the order they were made (cost[i, j] over the
    // members of the compound set the array was filled over), so the one
    // after the last found is tried first, with one comparison. Atomic as
    // the sets' hint: readers in several threads never race on it.
    uint32_t find_entry(const int32_t *positions);
    mutable std::atomic<uint32_t> entry_hint_{0};
    // An array indexed by one compound set alone finds its entries by the
    // set's members while the set has not been emptied since the array was
    // bound or emptied (its epoch then is `bound_epoch_`): members are only
    // appended meanwhile, every entry is a member's, and the entry of each
    // member is kept as entries are made, without an index of positions.
    // The map is Identity while entry e is member e + 1 (an array filled
    // or given its variables over the set in its order), which needs no
    // table; else a table of the entry of each member. Once the set was
    // emptied, the entries are indexed by their positions as in any other
    // array (the index made then, at the first look-up).
    bool by_member() const { return over_one_set() && domains[0].set->epoch == bound_epoch_; }
    bool over_one_set() const {
        return domains.size() == 1 && domains[0].first == 0 && size_t(domains[0].set->arity) == sets.size();
    }
    uint64_t bound_epoch_ = 0;
    int32_t first_column_ = 0;
    size_t columns_in_order_ = 0;
    enum class MemberMap : uint8_t { Identity, Table };
    MemberMap member_map_ = MemberMap::Identity;
    std::vector<uint32_t> entry_of_member_;
    uint32_t entry_of_member(int32_t m) const {
        if (member_map_ == MemberMap::Identity) return size_t(m - 1) < entries.size() ? uint32_t(m - 1) : PositionTable::kAbsent;
        return size_t(m - 1) < entry_of_member_.size() ? entry_of_member_[size_t(m - 1)] : PositionTable::kAbsent;
    }
    void note_member_entry(uint32_t made, int32_t m);
    // Appends the entry at these positions (none has it); `member` is its
    // member when the array finds entries by member (by_member), else 0.
    Cell *make_entry(const int32_t *positions, int32_t member);
    // Whether `index` holds every entry; made when first needed, under the
    // lock, since readers in several threads may ask at once.
    std::atomic<bool> indexed_{true};
    std::mutex index_lock_;
    void ensure_position_index();
    // Empties the entries and their indices (bind, assign).
    void drop_entries();
};

// A value of a union type: the member's type index and the value.
struct UnionObj final : Obj {
    UnionObj(uint32_t member_type, int32_t member_base, Cell v)
        : Obj(Kind::Union), member(member_type), base(member_base), value(v) {}
    void trace(Heap &h) const override;
    uint32_t member;
    int32_t base;
    Cell value;
};

// The most terms a linear expression holds, and the most variables
// (columns) and constraints (rows) a model's problem has, checked where
// they grow, so that a model cannot take all memory through them (one
// term is 16 bytes: an expression holds at most 256 MiB).
inline constexpr size_t kMaxLinearTerms = size_t(1) << 24;
inline constexpr char kLinearTooLong[] = "a linear expression of more than 2^24 terms";
inline constexpr size_t kMaxColumns = size_t(1) << 26;
inline constexpr char kTooManyColumns[] = "a problem of more than 2^26 variables";
inline constexpr size_t kMaxRows = size_t(1) << 26;
inline constexpr char kTooManyRows[] = "a problem of more than 2^26 constraints";
inline void check_linear_terms(size_t terms) {
    if (terms > kMaxLinearTerms) fail_error(kLinearTooLong);
}

// Room for `extra` more elements at the end of v, growing it by at least
// half: a sum that appends one small expression at a time (LINADD in a
// loop) copies its terms a bounded number of times, not once per append.
template <class T>
void reserve_more(std::vector<T> &v, size_t extra) {
    size_t need = v.size() + extra;
    if (need > v.capacity()) v.reserve(std::max(need, v.capacity() + v.capacity() / 2));
}

// A linear expression: terms (coefficient and column, repeated columns
// allowed: the problem merges them) and a constant. It is built once, by
// the instructions appending to it, and never changes once it is a value.
// An objective's expression may also hold quadratic terms (coefficient
// times two columns), made only by QUADMUL; the compiler lets no such
// value out of an objective.
struct LinObj final : Obj {
    LinObj() : Obj(Kind::Linear) {}
    size_t bytes() const override {
        return 64 + terms.capacity() * sizeof(optim::Term) + quadratic.capacity() * sizeof(optim::QuadTerm);
    }
    std::vector<optim::Term> terms;
    std::vector<optim::QuadTerm> quadratic;
    double constant = 0;
};

// A stream value of the model; the stream itself belongs to the run.
struct StreamObj final : Obj {
    explicit StreamObj(Stream *s) : Obj(Kind::Stream), stream(s) {}
    Stream *stream;
};

// A checked view of a reference given to the C interface.
template <class T>
T *checked(const void *ref, Kind k) {
    auto *o = static_cast<const Obj *>(ref);
    if (!o || o->magic != Obj::kMagic || o->kind != k) return nullptr;
    return static_cast<T *>(const_cast<Obj *>(o));
}

}  // namespace kval::exec
