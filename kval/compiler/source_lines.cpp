#include "compiler/source_lines.h"

#include <algorithm>

namespace kval::mc {

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Where a `//` comment starts on a line, outside strings; npos for none.
size_t line_comment_start(std::string_view line) {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string declaration_comment(const SourceLines &lines, uint32_t at) {
    std::vector<std::string_view> above;
    for (uint32_t n = at; n-- > 1;) {
        std::string_view t = trim(lines.line(n));
        if (t.substr(0, 2) == "//") {
            above.push_back(trim(t.substr(2)));
        } else if (!t.empty() && t.front() == '@' && above.empty()) {
            continue;
        } else {
            break;
        }
    }
    std::string out;
    for (size_t i = above.size(); i-- > 0;) out += std::string(above[i]) + "\n";
    std::string_view own = lines.line(at);
    size_t c = line_comment_start(own);
    if (c != std::string_view::npos) out += std::string(trim(own.substr(c + 2))) + "\n";
    if (!out.empty()) out.pop_back();
    return out;
}

SourceSpan token_span(std::string_view source, Pos at) {
    if (at.line == 0) return {{1, 1}, {1, 1}};
    SourceLines lines(source);
    std::string_view line = lines.line(at.line);
    size_t i = at.col - 1;
    if (i >= line.size()) return {at, at};
    size_t e = i + 1;
    char c = line[i];
    if (is_name_char(c)) {
        while (e < line.size() && (is_name_char(line[e]) || (line[e] == '.' && c >= '0' && c <= '9' &&
                                                            !(e + 1 < line.size() && line[e + 1] == '.'))))
            ++e;
    } else if (c == '"' || c == '\'') {
        while (e < line.size() && line[e] != c) e += line[e] == '\\' ? 2 : 1;
        e = std::min(line.size(), e + 1);
    } else if (e < line.size()) {
        std::string_view two = line.substr(i, 2);
        if (two == ":=" || two == ".." || two == "<=" || two == ">=" || two == "<>" || two == "//" || two == "/*") ++e;
    }
    return {at, {at.line, static_cast<uint32_t>(e + 1)}};
}
}  // namespace kval::mc
