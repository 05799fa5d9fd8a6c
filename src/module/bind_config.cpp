// The Python class Config.
//
// The setters of the three text settings pass their value to py_str, so
// they take a str or a path-like object; the explicit setter signatures say
// so (and leave None out where the setting refuses it), where nanobind would
// show `object | None`.
#include "module/bindings.h"

#include "config/config.h"
#include "model/stream_type.h"
#include "module/properties.h"

namespace nb = nanobind;

namespace vordapy {

// Registers Config on the module. The accessors are lambdas that take the instance only because
// Python passes one, then call the static functions of Config.
void bind_config(nb::module_ &module) {
    static constexpr const char *kPrefixDoc = "List of prefixes for locating packages when compiling or loading.";
    static constexpr const char *kWorkdirDoc = "Default current working directory for Vorda operations.";
    static constexpr const char *kLocaleDoc = "Directory containing translated messages (native language support).";
    static constexpr const char *kDepthDoc = "Maximum depth of stack dump in error messages.";
    nb::class_<Config> cls(module, "Config",
                           "Configuration class for the Vorda environment. A singleton instance is available as "
                           "`vp.config`.");
    cls.def(nb::init<>(),
            "Create an accessor of the runtime's process-wide settings.\n\n"
            "The settings live in the runtime, not in the object: every instance reads and writes the same "
            "ones, so the module's `config` instance is all a program needs.");
    // The setter takes a bare handle, so nanobind converts nothing and the value reaches
    // set_bim_prefix as the caller gave it. none() lets None through as well, and for_setter puts
    // the written signature on the setter alone.
    read_write_property(
        cls, "bim_prefix", [](Config &) { return Config::bim_prefix(); },
        [](Config &, nb::handle value) { Config::set_bim_prefix(value); }, kPrefixDoc, nb::arg("value").none(),
        nb::for_setter(nb::sig("def bim_prefix(self, value: str | os.PathLike[str] | None) -> None")));
    // None is still accepted at this level although the signature omits it, so the refusal comes
    // from the setting and not from argument matching.
    read_write_property(
        cls, "default_working_directory", [](Config &) { return Config::default_working_directory(); },
        [](Config &, nb::handle value) { Config::set_default_working_directory(value); }, kWorkdirDoc,
        nb::arg("value").none(),
        nb::for_setter(nb::sig("def default_working_directory(self, value: str | os.PathLike[str]) -> None")));
    read_write_property(
        cls, "locale_directory", [](Config &) { return Config::locale_directory(); },
        [](Config &, nb::handle value) { Config::set_locale_directory(value); }, kLocaleDoc,
        nb::arg("value").none(),
        nb::for_setter(nb::sig("def locale_directory(self, value: str | os.PathLike[str] | None) -> None")));
    // Here nanobind converts the argument itself: a value that is not an integer or does not fit
    // int32 raises TypeError before the lambda runs. The derived signature is already exact, so
    // none is written out.
    read_write_property(
        cls, "max_stack_dump_depth", [](Config &) { return Config::max_stack_dump_depth(); },
        [](Config &, int32_t depth) { Config::set_max_stack_dump_depth(depth); }, kDepthDoc);
    // Leaving out file_name is the same as passing None, since both arrive as the None object. The
    // stream type goes on as its plain integer value, which is the matching KVAL_STREAM constant.
    cls.def(
        "set_default_stream",
        [](Config &, StreamType wdm, nb::handle file_name) { Config::set_default_stream(int(wdm), file_name); },
        nb::arg("wdm"), nb::arg("file_name").none() = nb::none(),
        nb::sig("def set_default_stream(self, wdm: StreamType, file_name: str | os.PathLike[str] | None = None) "
                "-> None"),
        "Set the package-level default stream for all models. For per-model overrides, use "
        "Model.set_default_stream.");
}

}  // namespace vordapy
