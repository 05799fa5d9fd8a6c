// Reading BIM images from files and memory blocks into loaded programs.
#pragma once

#include "program/program.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kval {

// A verified program and what its loading cost.
struct LoadedProgram {
    Program program;
    uint64_t size = 0;   // bytes of the BIM image it came from
};

// Reads and fully checks the BIM image behind a name (a file path, relative
// to the default working directory, or "mem:&0x..."). Null on failure,
// with the reason in `why`.
std::shared_ptr<LoadedProgram> load_program(const std::string &name, std::string &why);

}  // namespace kval
