// Config: the runtime's process-wide settings, read and written through to
// the runtime on every access (the object itself holds nothing).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

namespace vordapy {

struct Config {
    static nanobind::str bim_prefix();
    static void set_bim_prefix(nanobind::handle value);
    static nanobind::str default_working_directory();
    static void set_default_working_directory(nanobind::handle value);
    static nanobind::str locale_directory();
    static void set_locale_directory(nanobind::handle value);
    static int32_t max_stack_dump_depth();
    static void set_max_stack_dump_depth(int32_t depth);
    // The package-level default stream, for models without their own.
    static void set_default_stream(int wdm, nanobind::handle file_name);
};

}  // namespace vordapy
