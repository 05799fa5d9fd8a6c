#include "config/config.h"

#include "base/errors.h"
#include "base/py_ref.h"
#include "base/py_text.h"
#include "kval.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace vordapy {

nb::str Config::bim_prefix() { return text_or_empty(KVALgetbimprefix()); }

void Config::set_bim_prefix(nb::handle value) {
    std::optional<std::string> prefix = py_str(value.ptr());
    (void)KVALsetbimprefix(c_text(prefix));
}

nb::str Config::default_working_directory() {
    // A null answer from the runtime falls back to the current directory of the process.
    if (const char *directory = KVALgetdefworkdir()) return text_or_empty(directory);
    char current[4096];
    // getcwd also fails when the path and its terminator exceed the buffer: 4095 bytes fit, 4096
    // do not.
    if (!getcwd(current, sizeof current)) throw std::runtime_error("get_default_working_directory: getcwd failed");
    return text_or_empty(current);
}

void Config::set_default_working_directory(nb::handle value) {
    std::optional<std::string> directory = py_str(value.ptr());
    if (!directory) throw std::runtime_error("set_default_working_directory: path must not be None");
    if (int result = KVALsetdefworkdir(directory->c_str())) native_call_error("KVALsetdefworkdir", result);
}

nb::str Config::locale_directory() { return text_or_empty(KVALgetlocaledir()); }

void Config::set_locale_directory(nb::handle value) {
    std::optional<std::string> directory = py_str(value.ptr());
    (void)KVALsetlocaledir(c_text(directory));
}

int32_t Config::max_stack_dump_depth() { return KVALgetsdmax(); }

void Config::set_max_stack_dump_depth(int32_t depth) { (void)KVALsetsdmax(depth); }

void Config::set_default_stream(int wdm, nb::handle file_name) {
    std::optional<std::string> name = py_str(file_name.ptr());
    if (int result = KVALsetdefstream(nullptr, wdm, c_text(name))) native_call_error("KVALsetdefstream", result);
}

}  // namespace vordapy
