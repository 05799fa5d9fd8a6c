// The text of a source as lines, for editors: a line's text by its
// number, the comment written at a declaration, the extent of the token at
// a place. These read the text itself, not its grammar (the parser's tree
// has no comments, and a message names only where its token starts).
#pragma once

#include "compiler/diag.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kval::mc {

// A stretch of one line: columns count bytes from 1, `end` is one past it.
struct SourceSpan {
    Pos start;
    Pos end;
};

// The lines of a source, found by their number (from 1).
class SourceLines {
public:
    explicit SourceLines(std::string_view src) : src_(src) {
        starts_.push_back(0);
        for (size_t i = 0; i < src.size(); ++i)
            if (src[i] == '\n') starts_.push_back(i + 1);
    }
    // The text of line `n` (1-based) without its line end; "" past the end.
    std::string_view line(uint32_t n) const {
        if (n == 0 || n > starts_.size()) return {};
        size_t b = starts_[n - 1];
        size_t e = n < starts_.size() ? starts_[n] - 1 : src_.size();
        if (e > b && src_[e - 1] == '\r') --e;
        return src_.substr(b, e - b);
    }

private:
    std::string_view src_;
    std::vector<size_t> starts_;
};


// The comment of a declaration on line `at`: the whole-line `//` comments
// right above it (annotations between them and it skipped) and the `//`
// comment at the end of its own line, one line each.
std::string declaration_comment(const SourceLines &lines, uint32_t at);

// The span of the token at `at`, for a message's place (1:1 to 1:1 for a
// message without one, an empty span past the end of a line).
SourceSpan token_span(std::string_view source, Pos at);

}  // namespace kval::mc
