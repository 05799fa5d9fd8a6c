#include "optim/column_names.h"

#include <algorithm>

namespace kval::optim {

void append_entry_name(std::string &out, std::string_view entity, const std::string_view *index_texts,
                       size_t dimensions) {
    out.append(entity);
    out += '(';
    for (size_t d = 0; d < dimensions; ++d) {
        if (d) out += ',';
        out.append(index_texts[d]);
    }
    out += ')';
}

void ColumnNames::add(std::string_view name) {
    bool new_run = runs_.empty() || runs_.back().grid != -1;
    if (new_run) runs_.push_back({size_, -1, singles_.size()});
    try {
        singles_.add(name);
    } catch (...) {
        if (new_run) runs_.pop_back();
        throw;
    }
    ++size_;
}

void ColumnNames::add_grid(std::string_view entity, std::vector<std::vector<std::string>> index_texts) {
    size_t count = 1;
    for (const auto &texts : index_texts) count *= texts.size();
    // Skipping empty grids keeps zero sizes out of the lookup's divisions; with no index lists the
    // count stays 1.
    if (count == 0) return;
    grids_.push_back({std::string(entity), std::move(index_texts)});
    try {
        runs_.push_back({size_, static_cast<int32_t>(grids_.size() - 1), 0});
    } catch (...) {
        grids_.pop_back();
        throw;
    }
    size_ += count;
}

size_t ColumnNames::add_family(std::string_view entity, size_t dimensions) {
    families_.push_back({std::string(entity), dimensions, std::vector<std::vector<std::string>>(dimensions), {}});
    return families_.size() - 1;
}

bool ColumnNames::has_text(size_t family, size_t d, int32_t position) const noexcept {
    const auto &texts = families_[family].texts[d];
    return position >= 1 && size_t(position) <= texts.size() && !texts[size_t(position) - 1].empty();
}

void ColumnNames::set_text(size_t family, size_t d, int32_t position, std::string text) {
    auto &texts = families_[family].texts[d];
    if (size_t(position) > texts.size()) texts.resize(size_t(position));
    texts[size_t(position) - 1] = std::move(text);
}

void ColumnNames::add_member(size_t family, const int32_t *positions) {
    Family &f = families_[family];
    int32_t tag = -2 - static_cast<int32_t>(family);
    size_t first = f.positions.size() / std::max<size_t>(f.dimensions, 1);
    f.positions.insert(f.positions.end(), positions, positions + f.dimensions);
    bool new_run = runs_.empty() || runs_.back().grid != tag ||
                   runs_.back().first + (size_ - runs_.back().first_column) != first;
    if (new_run) {
        try {
            runs_.push_back({size_, tag, first});
        } catch (...) {
            f.positions.resize(first * f.dimensions);
            throw;
        }
    }
    ++size_;
}

void ColumnNames::name(size_t column, std::string &out) const {
    out.clear();
    // The last run that starts at or before the column.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), column,
                                [](size_t c, const Run &r) { return c < r.first_column; }) - 1;
    size_t offset = column - run->first_column;
    if (run->grid == -1) {
        out.append(singles_[run->first + offset]);
        return;
    }
    if (run->grid < -1) {
        const Family &f = families_[static_cast<size_t>(-2 - run->grid)];
        std::vector<std::string_view> texts(f.dimensions);
        const int32_t *at = f.positions.data() + (run->first + offset) * f.dimensions;
        for (size_t d = 0; d < f.dimensions; ++d) texts[d] = f.texts[d][static_cast<size_t>(at[d]) - 1];
        append_entry_name(out, f.entity, texts.data(), f.dimensions);
        return;
    }
    const Grid &grid = grids_[static_cast<size_t>(run->grid)];
    size_t dimensions = grid.index_texts.size();
    std::string_view texts[8];
    std::vector<std::string_view> more;
    std::string_view *at = texts;
    if (dimensions > std::size(texts)) {
        more.resize(dimensions);
        at = more.data();
    }
    // Row-major: the last index varies fastest.
    for (size_t d = dimensions; d-- > 0;) {
        const auto &values = grid.index_texts[d];
        at[d] = values[offset % values.size()];
        offset /= values.size();
    }
    append_entry_name(out, grid.entity, at, dimensions);
}

void ColumnNames::clear() noexcept {
    singles_.clear();
    std::vector<Grid>().swap(grids_);
    std::vector<Family>().swap(families_);
    std::vector<Run>().swap(runs_);
    size_ = 0;
}

}  // namespace kval::optim
