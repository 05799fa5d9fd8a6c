// Reading BIM images from files and memory blocks into loaded programs.
#pragma once

#include "runtime/store.h"

#include <memory>
#include <string>

namespace kval {

// Reads and fully checks the BIM image behind a name (a file path, relative
// to the default working directory, or "mem:&0x..."). Null on failure,
// with the reason in `why`.
std::shared_ptr<LoadedProgram> load_program(const std::string &name, std::string &why);

}  // namespace kval
