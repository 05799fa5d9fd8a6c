#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace kval::test {

const char *const kShopSource = R"(@doc "Price list"
@author.name "Ann"
@author.mail "ann@example.org"
model Shop version "1.2.3";
param N = 3;
@unit "EUR"
@doc.short "prices"
public price: array(1..N) of real;
public items: set of string;
private hidden: integer;
price[1] := 2.5;
)";

mc::CompileResult compile(const std::string &source, const std::string &options) {
    mc::Options opts;
    std::string err = mc::parse_options(options.c_str(), opts);
    if (!err.empty()) {
        // Bad options give code -1 with the option parser's text as the message.
        mc::CompileResult r;
        r.code = -1;
        r.message = err;
        return r;
    }
    return mc::compile_source(source, "t.vd", opts);
}

std::ostream &operator<<(std::ostream &o, const ErrorCase &c) { return o << c.src; }

void expect_compile_error(const ErrorCase &c, int code) {
    mc::CompileResult r = compile(c.src);
    EXPECT_EQ(r.code, code) << c.src << "\n" << r.message;
    EXPECT_NE(r.message.find(std::string("t.vd:") + c.where + ": error: "), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
}

ScratchDir::ScratchDir() {
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("kval-test-" + std::to_string(rd()));
        // create_directory returns false when the folder already exists, so a taken number leads
        // to another try; other failures throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // With an error code remove_all does not throw, which in a destructor would end the program.
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string &name, const std::string &content) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

MemBlock::MemBlock() : record_(KVALnewmemblk()) {
    std::snprintf(name_, sizeof name_, "mem:&%#llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record_)));
}

}  // namespace kval::test
