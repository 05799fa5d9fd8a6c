// The parameter text that overrides a model's parameters:
//   N=10,NAME="a b",X='',F=True,R=2.5
// Values are quoted ("..." or '...', with backslash escapes) or bare up to
// the next ','. The compiler uses it for -D options, the runtime for the
// parameter text of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kval {

struct ParamValue {
    std::string name;
    std::string text;     // the value, unquoted and unescaped
    bool quoted = false;
};

// Splits a parameter text into its entries; returns "" or what is wrong.
std::string parse_param_text(std::string_view text, std::vector<ParamValue> &out);

// Converts a value to a parameter's base type (KVAL_BASE_INTEGER, _REAL,
// _STRING, _BOOLEAN), stored the way the program's constant pools store
// defaults: integers and booleans in `i`, reals in `r`, strings in `s`.
// Returns false when the value does not fit the type.
struct ParamConverted {
    int32_t i = 0;
    double r = 0;
    std::string s;
};
bool convert_param(const ParamValue &v, int32_t base_type, ParamConverted &out);

}  // namespace kval
