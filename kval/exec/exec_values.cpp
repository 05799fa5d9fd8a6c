#include "exec/exec_values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <strings.h>

namespace kval::exec {

std::string format_real(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest digits that read back as v, in the form d.ddde[+-]XX.
    char sci[32];
    std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view text(sci, size_t(r.ptr - sci));
    size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    bool negative = text[0] == '-';
    std::string digits;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    // Laid out as printf's %g lays out at least 15 digits: plain notation
    // while the exponent is from -4 to below the number of digits (at least
    // 15), else the exponent form as it is, "1e+20", "1.5e-07".
    int precision = std::max(15, int(digits.size()));
    if (exponent < -4 || exponent >= precision) return std::string(text);
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, size_t(exponent) + 1);
        out += '.';
        out += digits.substr(size_t(exponent) + 1);
    }
    return out;
}

std::string value_text(int32_t base, Cell v) {
    switch (base) {
    case KVAL_BASE_INTEGER: return std::to_string(v.i);
    case KVAL_BASE_REAL: return format_real(v.r);
    case KVAL_BASE_BOOLEAN: return v.i ? "true" : "false";
    case KVAL_BASE_STRING: return std::string("'") + str_of(v) + "'";
    default: return "?";
    }
}

std::string quoted_string(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string entry_text(const ArrayObj &a, const int32_t *positions) {
    std::string out = (a.name.empty() ? std::string("an array") : a.name) + "[";
    for (size_t d = 0; d < a.sets.size(); ++d) {
        Cell key;
        if (!a.sets[d]->at(positions[d], key)) key = cell_int(positions[d]);
        if (d) out += ", ";
        out += a.sets[d]->base == KVAL_BASE_STRING ? quoted_string(str_of(key)) : value_text(a.sets[d]->base, key);
    }
    return out + "]";
}

std::string write_text(const Program &p, Heap &h, uint32_t type, Cell v) {
    const TypeDesc &t = p.types[type];
    if (t.structure() == KVAL_STRUCT_UNION) {
        auto *u = h.find_as<UnionObj>(v.p, Kind::Union);
        if (!u) fail_null("the union value is undefined");
        return write_text(p, h, u->member, u->value);
    }
    switch (t.base()) {
    case KVAL_BASE_INTEGER: return std::to_string(v.i);
    case KVAL_BASE_REAL: return format_real(v.r);
    case KVAL_BASE_STRING: return str_of(v);
    case KVAL_BASE_BOOLEAN: return v.i ? "true" : "false";
    case KVAL_BASE_TEXT: {
        auto *text = h.find_as<TextObj>(v.p, Kind::Text);
        return text ? text->c_str() : "";
    }
    default: fail_error("cannot write a value of this type");
    }
}

namespace {

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A word is read as a string is, so it is bounded as strings are: longer
// input cannot be a value of any type.
std::string next_word(Stream &s) {
    int c = s.peek();
    while (c >= 0 && blank(c)) {
        s.get();
        c = s.peek();
    }
    if (c < 0) fail_io("end of input on '" + s.name() + "'");
    std::string w;
    while (c >= 0 && !blank(c)) {
        if (w.size() == kMaxStringBytes) fail_io("bad input on '" + s.name() + "': a word of more than 2^26 bytes");
        w += char(s.get());
        c = s.peek();
    }
    return w;
}

// The line is bounded while it is read, so an endless line ends the run
// with the string limit instead of filling the memory.
std::string rest_of_line(Stream &s) {
    std::string line;
    // One byte more than a string holds: the line may end with "\r\n".
    if (!s.read_until('\n', kMaxStringBytes + 1, line)) fail_error(kStringTooLong);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    check_string_length(line.size());
    return line;
}

[[noreturn]] void bad_input(Stream &s, const std::string &word, const char *what) {
    fail_io("bad input on '" + s.name() + "': '" + word + "' is not " + what);
}

}  // namespace

Cell read_value(const Program &p, Heap &h, Stream &s, uint32_t type) {
    switch (p.types[type].base()) {
    case KVAL_BASE_INTEGER: {
        std::string w = next_word(s);
        char *end = nullptr;
        errno = 0;
        long long v = std::strtoll(w.c_str(), &end, 10);
        if (*end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) bad_input(s, w, "an integer");
        return cell_int(int32_t(v));
    }
    case KVAL_BASE_REAL: {
        std::string w = next_word(s);
        char *end = nullptr;
        double v = std::strtod(w.c_str(), &end);
        if (*end) bad_input(s, w, "a real");
        return cell_real(v);
    }
    case KVAL_BASE_BOOLEAN: {
        std::string w = next_word(s);
        if (strcasecmp(w.c_str(), "true") == 0 || w == "1") return cell_int(1);
        if (strcasecmp(w.c_str(), "false") == 0 || w == "0") return cell_int(0);
        bad_input(s, w, "a boolean");
    }
    case KVAL_BASE_STRING: return cell_ptr(h.string(rest_of_line(s)));
    case KVAL_BASE_TEXT: return cell_ptr(h.text(rest_of_line(s))->address());
    default: fail_error("cannot read a value of this type");
    }
}

}  // namespace kval::exec
