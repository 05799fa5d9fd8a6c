// Whole-file reading and writing with RAII file handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kval {

// Reads a whole file of at most `limit` bytes; false with the reason.
bool read_file(const std::string &path, size_t limit, std::vector<uint8_t> &out, std::string &why);
bool read_text_file(const std::string &path, size_t limit, std::string &out, std::string &why);

// Writes a whole file through a temporary next to it, renamed into place
// once complete, so that a failed write never leaves a partial file.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &why);

}  // namespace kval
