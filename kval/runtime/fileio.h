// Whole-file reading and writing with RAII file handles, and waiting for
// input on a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kval {

// Reads a whole file of at most `limit` bytes; false with the reason.
bool read_file(const std::string &path, size_t limit, std::vector<uint8_t> &out, std::string &why);
bool read_text_file(const std::string &path, size_t limit, std::string &out, std::string &why);

// Waits at most `ms` milliseconds until a read of `fd` would not block
// (data, its end or a failure to report); false when the time ran out.
bool wait_readable(int fd, int ms);

// Writes a whole file through a temporary next to it, renamed into place
// once complete, so that a failed write never leaves a partial file.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &why);

}  // namespace kval
