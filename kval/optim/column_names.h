// The names of the problem's columns. A column made on its own keeps its
// name as given; the columns of a dense indexed entity made at once keep
// only the texts of every index value, and each name `entity(t1,...,tn)`
// is made when asked for (an export): a 1,000 x 1,000 array keeps 2,000
// texts instead of a million names, and making its columns writes none.
// The entries of an indexed entity made one at a time (an array over a
// compound set, as its entries are first used) are named the same way: a
// family of columns keeps a list of texts per index, by the position of
// the index value, and each column the positions of its values.
#pragma once

#include "optim/names.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kval::optim {

// The name of an indexed entity's entry: `entity(t1,t2)`. The interpreter
// names the entries it makes one by one the same way.
void append_entry_name(std::string &out, std::string_view entity, const std::string_view *index_texts,
                       size_t dimensions);

class ColumnNames {
public:
    // One column named `name`. May throw std::bad_alloc; the names are
    // then as they were.
    void add(std::string_view name);
    // Columns for every combination of `index_texts` (one list of texts per
    // index), in row-major order: the last index varies fastest. Their
    // count is the product of the lists' sizes (none when one is empty).
    // May throw std::bad_alloc; the names are then as they were.
    void add_grid(std::string_view entity, std::vector<std::vector<std::string>> index_texts);
    // A new family of columns named `entity(t1,...,tn)`, `dimensions`
    // indices; returns its number.
    size_t add_family(std::string_view entity, size_t dimensions);
    // Whether family f has the text of position `position` (1 on) of index d.
    bool has_text(size_t family, size_t d, int32_t position) const noexcept;
    void set_text(size_t family, size_t d, int32_t position, std::string text);
    // A column of family f whose index values are at these positions (1
    // on, their texts set).
    void add_member(size_t family, const int32_t *positions);
    size_t size() const noexcept { return size_; }
    // The name of column `column` (< size()) into `out`, whose storage is
    // reused.
    void name(size_t column, std::string &out) const;
    void clear() noexcept;

private:
    struct Grid {
        std::string entity;
        std::vector<std::vector<std::string>> index_texts;
    };
    struct Family {
        std::string entity;
        size_t dimensions;
        std::vector<std::vector<std::string>> texts;  // per index, by position - 1
        std::vector<int32_t> positions;               // `dimensions` per column
    };
    // Consecutive columns named alike: singly named ones from `first`
    // on in `singles_`, the entries of grids_[grid], or the columns of
    // families_[-2 - grid] from its `first` on.
    struct Run {
        size_t first_column;
        int32_t grid;  // -1: singly named
        size_t first;
    };

    NameList singles_;
    std::vector<Grid> grids_;
    std::vector<Family> families_;
    std::vector<Run> runs_;
    size_t size_ = 0;
};

}  // namespace kval::optim
