// Helpers shared by the library tests: compiling source text, scratch
// folders and files, stderr capture.
#pragma once

#include "compiler/compile.h"
#include "kval.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kval::test {

// Compiles source text in memory (file name "t.vd").
mc::CompileResult compile(const std::string &source, const std::string &options = "");

// A source with the error it must give: its place ("line:column") and a
// part of its message.
struct ErrorCase {
    const char *src;
    const char *where;
    const char *message;
};
std::ostream &operator<<(std::ostream &o, const ErrorCase &c);

// Compiles c.src and checks the result code, the place and the message.
void expect_compile_error(const ErrorCase &c, int code);

// A folder that exists for the lifetime of the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    // Writes a file in the folder and returns its path.
    std::string write(const std::string &name, const std::string &content) const;

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> read_bytes(const std::string &path);

// A memory-block record from the runtime and its "mem:&0x..." name; frees
// the block and the record at the end.
class MemBlock {
public:
    MemBlock();
    ~MemBlock() { KVALfreememblk(record_); }
    MemBlock(const MemBlock &) = delete;
    MemBlock &operator=(const MemBlock &) = delete;
    const char *name() const { return name_; }
    KVALmemblk &record() { return *record_; }

private:
    KVALmemblk *record_;
    char name_[80];
};

// A small model with a name, a version, annotations and entities.
extern const char *const kShopSource;

}  // namespace kval::test
