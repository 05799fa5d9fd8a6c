// Private functions of the module for the vordapy package: not part of the
// module's documented surface (their names begin with an underscore).
#include "model/model.h"
#include "module/bindings.h"

#include <cstdint>

namespace nb = nanobind;

namespace vordapy {

void bind_private_functions(nb::module_ &module) {
    // The package calls runtime functions that the module does not bind
    // (through ctypes, on the runtime library in library_path) and passes
    // them the model's handle. The handle is only lent: the Model keeps
    // owning it, so the caller must keep the Model alive meanwhile.
    module.def(
        "_model_handle",
        [](const Model &model) {
            model.check_loaded();
            return reinterpret_cast<std::uintptr_t>(model.handle);
        },
        nb::arg("model"), nb::sig("def _model_handle(model: Model) -> int"),
        "The runtime's handle of a loaded model, as an address (private, for the vordapy package).\n\n"
        "Raises:\n"
        "    RuntimeError: \"Attempt to access an unloaded Model.\" for a released model.");
}

}  // namespace vordapy
