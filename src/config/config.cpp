#include "config/config.h"
#include "module/py_ref.h"

#include "kval.h"
#include "model/stream_type.h"
#include "module/errors.h"
#include "module/properties.h"
#include "module/py_text.h"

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
    if (const char *directory = KVALgetdefworkdir()) return text_or_empty(directory);
    char current[4096];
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

void bind_config(nb::module_ &module) {
    static constexpr const char *kPrefixDoc = "List of prefixes for locating packages when compiling or loading.";
    static constexpr const char *kWorkdirDoc = "Default current working directory for Vorda operations.";
    static constexpr const char *kLocaleDoc = "Directory containing translated messages (native language support).";
    static constexpr const char *kDepthDoc = "Maximum depth of stack dump in error messages.";
    nb::class_<Config> cls(module, "Config",
                           "Configuration class for the Vorda environment. A singleton instance is available as "
                           "`vp.config`.");
    cls.def(nb::init<>());
    read_write_property(
        cls, "bim_prefix", [](Config &) { return Config::bim_prefix(); },
        [](Config &, nb::handle value) { Config::set_bim_prefix(value); }, kPrefixDoc, nb::arg("value").none());
    read_write_property(
        cls, "default_working_directory", [](Config &) { return Config::default_working_directory(); },
        [](Config &, nb::handle value) { Config::set_default_working_directory(value); }, kWorkdirDoc,
        nb::arg("value").none());
    read_write_property(
        cls, "locale_directory", [](Config &) { return Config::locale_directory(); },
        [](Config &, nb::handle value) { Config::set_locale_directory(value); }, kLocaleDoc,
        nb::arg("value").none());
    read_write_property(
        cls, "max_stack_dump_depth", [](Config &) { return Config::max_stack_dump_depth(); },
        [](Config &, int32_t depth) { Config::set_max_stack_dump_depth(depth); }, kDepthDoc);
    cls.def(
        "set_default_stream",
        [](Config &, StreamType wdm, nb::handle file_name) { Config::set_default_stream(int(wdm), file_name); },
        nb::arg("wdm"), nb::arg("file_name").none() = nb::none(),
        "Set the package-level default stream for all models. For per-model overrides, use "
        "Model.set_default_stream.");
}

}  // namespace vordapy
