/*
 * Turns parameter text into typed values in two steps: parse_param_text splits it into name and
 * raw text without knowing types, then convert_param checks one entry against a base type. Both
 * report failure through their result.
 */
#include "program/paramtext.h"

#include "kval.h"
#include "program/real_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace kval {

// Empty text gives no entries and no error. After an error, `out` still holds the entries
// completed before it.
std::string parse_param_text(std::string_view t, std::vector<ParamValue> &out) {
    out.clear();
    size_t i = 0;
    while (i < t.size()) {
        ParamValue v;
        size_t eq = t.find('=', i);
        if (eq == std::string_view::npos) return "parameter without '=': " + std::string(t.substr(i));
        v.name.assign(t.substr(i, eq - i));
        while (!v.name.empty() && v.name.front() == ' ') v.name.erase(0, 1);
        while (!v.name.empty() && v.name.back() == ' ') v.name.pop_back();
        if (v.name.empty()) return "parameter without a name";
        i = eq + 1;
        // A quote counts only directly after '='. Inside quotes a ',' is plain text, and a
        // backslash makes the next character literal, so \n yields n.
        if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
            char q = t[i++];
            v.quoted = true;
            for (;;) {
                if (i >= t.size()) return "unterminated quoted value of parameter " + v.name;
                char c = t[i++];
                if (c == q) break;
                if (c == '\\') {
                    if (i >= t.size()) return "unterminated quoted value of parameter " + v.name;
                    c = t[i++];
                }
                v.text += c;
            }
            if (i < t.size() && t[i] != ',') return "',' expected after the value of parameter " + v.name;
        } else {
            size_t comma = t.find(',', i);
            if (comma == std::string_view::npos) comma = t.size();
            v.text.assign(t.substr(i, comma - i));
            i = comma;
        }
        // In "N=10,F=True" the bare value stops at index 4, and the next name starts at 5.
        if (i < t.size()) ++i;  // the ','
        out.push_back(std::move(v));
    }
    return "";
}

bool convert_param(const ParamValue &v, int32_t base_type, ParamConverted &out) {
    const char *s = v.text.c_str();
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // value.
    errno = 0;
    switch (base_type) {
    case KVAL_BASE_INTEGER: {
        long long x = std::strtoll(s, &end, 10);
        // `*end` refuses trailing characters, as in "10x"; 3000000000 parses as a long long but
        // fails the 32-bit bounds.
        if (v.text.empty() || *end || errno == ERANGE || x < INT32_MIN || x > INT32_MAX) return false;
        out.i = static_cast<int32_t>(x);
        return true;
    }
    case KVAL_BASE_REAL: {
        double x = std::strtod(s, &end);
        if (v.text.empty() || *end || !real_in_range(v.text, x)) return false;
        out.r = x;
        return true;
    }
    case KVAL_BASE_BOOLEAN:
        // Words match in any case; of the digits, only exactly "1" and "0" are accepted.
        if (strcasecmp(s, "true") == 0 || v.text == "1") out.i = 1;
        else if (strcasecmp(s, "false") == 0 || v.text == "0") out.i = 0;
        else return false;
        return true;
    case KVAL_BASE_STRING:
        out.s = v.text;
        return true;
    default:
        return false;
    }
}

}  // namespace kval
