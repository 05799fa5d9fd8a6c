// Names as the exported file can carry them. HiGHS's LP writer drops all
// names when one holds a character it cannot read back, and its LP reader
// misreads names that start like a number or spell a keyword ("inf" even
// stops the reading process); its MPS format splits names at white space.
// So each name is rewritten for its format, in the exported file only:
//
// - LP: every character other than a letter, a digit or one of
//   _ . ( ) , { } ~ # $ % & @ ! ? becomes '_' (each byte of a non-ASCII
//   character too); a name starting with a digit, '.', "inf" or "nan"
//   (any case) gets a leading '_'; a name that spells a keyword of the
//   format (min, max, st, bounds, free, bin, binary, gen, general,
//   integer, semi, sos, end, ..., in any case) gets a trailing '_'.
// - MPS: white space, control characters and quotes become '_'; a name
//   that spells a section keyword (NAME, ROWS, COLUMNS, RHS, RANGES,
//   BOUNDS, ENDATA, OBJSENSE, ..., in any case) gets a trailing '_'.
// - Both: an empty name becomes c<index> (columns) or r<index> (rows);
//   a name already given to an earlier column (row) gets "~2", "~3"...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kval::optim {

enum class FileFormat { Lp, Mps };

class ExportNamer {
public:
    ExportNamer(FileFormat format, char default_prefix) : format_(format), prefix_(default_prefix) {}
    // The name entry `index` is written under; valid until the next call.
    // May throw std::bad_alloc.
    const std::string &name(std::string_view model_name, int32_t index);

private:
    FileFormat format_;
    char prefix_;
    std::string name_;
    std::unordered_set<std::string> taken_;
};

}  // namespace kval::optim
