#include "optim/export_names.h"

#include <array>
#include <cctype>
#include <cstring>

namespace kval::optim {

namespace {

// Words the HiGHS LP reader takes for section keywords or numbers; found by
// writing and reading back a column and a row of each name.
constexpr std::array<std::string_view, 30> kLpKeywords = {
    "min",     "max",      "minimize", "minimise", "minimum",  "maximize", "maximise", "maximum",
    "st",      "s.t.",     "subject",  "such",     "bounds",   "bound",    "free",     "end",
    "bin",     "binary",   "binaries", "gen",      "general",  "generals", "int",      "integer",
    "integers", "semi",    "semis",    "sos",      "sos1",     "sos2"};

// The LP reader takes a name that begins with "inf" or "nan" (in any case)
// for that number followed by garbage, as it does one that begins like a
// number.
bool lp_number_start(const std::string &name) {
    if (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '.') return true;
    if (name.size() < 3) return false;
    std::string head = name.substr(0, 3);
    for (char &c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "inf" || head == "nan";
}

constexpr std::array<std::string_view, 16> kMpsKeywords = {
    "name",     "rows",    "columns", "rhs",     "ranges",   "bounds",   "endata",   "objsense",
    "objname",  "sos",     "quadobj", "qmatrix", "qsection", "qcmatrix", "csection", "indicators"};

bool lp_safe(unsigned char c) { return std::isalnum(c) || std::strchr("_.(),{}~#$%&@!?", c) != nullptr; }
bool mps_safe(unsigned char c) { return c > ' ' && c != 0x7f && c != '\'' && c != '"'; }

template <size_t N>
bool spells_keyword(const std::string &name, const std::array<std::string_view, N> &keywords) {
    if (name.size() > 10) return false;
    std::string lower(name);
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view k : keywords)
        if (lower == k) return true;
    return false;
}

}  // namespace

const std::string &ExportNamer::name(std::string_view model_name, int32_t index) {
    if (model_name.empty()) {
        name_ = prefix_ + std::to_string(index);
    } else {
        name_.assign(model_name);
        for (char &c : name_) {
            auto u = static_cast<unsigned char>(c);
            if (format_ == FileFormat::Lp ? !lp_safe(u) : !mps_safe(u)) c = '_';
        }
        if (format_ == FileFormat::Lp) {
            if (lp_number_start(name_)) name_.insert(0, 1, '_');
            if (spells_keyword(name_, kLpKeywords)) name_ += '_';
        } else if (spells_keyword(name_, kMpsKeywords)) {
            name_ += '_';
        }
    }
    if (!taken_.insert(name_).second) {
        std::string base = name_;
        for (int n = 2; !taken_.insert(name_ = base + '~' + std::to_string(n)).second; ++n) {
        }
    }
    return name_;
}

}  // namespace kval::optim
