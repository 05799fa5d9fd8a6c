// The compiler options text: words separated by blanks.
//   -s             strip: leave source positions out of the BIM file
//   -D NAME=VALUE  compile with VALUE as the default of parameter NAME
//                  (also -DNAME=VALUE; VALUE as in a parameter text)
//   -n NAME        the source's name in the model's messages (quotes keep
//                  blanks: -n "my model.vd"); default: its path as given
#pragma once

#include "program/paramtext.h"

#include <string>
#include <vector>

namespace kval::mc {

struct Options {
    bool strip = false;
    std::vector<ParamValue> defines;
    std::string source_name;  // empty: the path the source was given by
};

// Parses an options text (null: none); returns "" or what is wrong.
std::string parse_options(const char *text, Options &out);

}  // namespace kval::mc
