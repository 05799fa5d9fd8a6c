// Values as text: what write() puts on a stream and read() takes from it.
#pragma once

#include "exec/exec_heap.h"
#include "exec/exec_streams.h"
#include "program/program.h"

#include <string>
#include <string_view>

namespace kval::exec {

// A real as the model writes it: the fewest digits that read back as the
// same value, in plain notation for exponents from -4 up to 14 (up to the
// last digit for values of 16 or 17 digits), else with an exponent of at
// least two digits ("2.5", "10", "0.0001", "1e+20", "1e-05"); "nan", "inf"
// and "-inf" for the values that have no digits.
std::string format_real(double v);
// A basic value (integer, real, string, boolean) for messages; strings
// are quoted.
std::string value_text(int32_t base, Cell v);
// A string in double quotes with the escapes of string literals.
std::string quoted_string(std::string_view v);
// An array entry as messages name it: the entity and its index values,
// strings quoted (`cost["b", "v"]`, `level[2]`).
std::string entry_text(const ArrayObj &a, const int32_t *positions);
// The text that write() gives for a value of the type.
std::string write_text(const Program &p, Heap &h, uint32_t type, Cell v);
// Reads a value of the type: numbers and booleans as the next word,
// strings and texts as the rest of the line (without its end).
Cell read_value(const Program &p, Heap &h, Stream &s, uint32_t type);

}  // namespace kval::exec
