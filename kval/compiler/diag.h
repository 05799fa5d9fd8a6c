// Compile errors: every stage reports its first error through one
// no-return function that throws CompileError; the compile driver catches
// it and turns it into a result code and a "file:line:column: error: ..."
// message.
#pragma once

#include "kval.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kval::mc {

struct Pos {
    uint32_t line = 1, col = 1;
};

// For errors that belong to no place in the source (compiler options).
inline constexpr Pos kNoPos{0, 0};

class CompileError : public std::runtime_error {
public:
    CompileError(int code, Pos pos, const std::string &msg)
        : std::runtime_error(msg), code_(code), pos_(pos) {}
    int code() const { return code_; }
    Pos pos() const { return pos_; }

private:
    int code_;  // KVAL_COMP_SYNTAX or KVAL_COMP_SEMANTIC
    Pos pos_;
};

// "file:line:column: error: message" ("file: error: message" without a place)
inline std::string format_error(const std::string &file, Pos pos, const std::string &msg) {
    if (pos.line == 0) return file + ": error: " + msg;
    return file + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.col) +
           ": error: " + msg;
}

}  // namespace kval::mc
