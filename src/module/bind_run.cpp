// The module functions compile_model and execute_model.
#include "module/bindings.h"

#include "run/run_api.h"

namespace nb = nanobind;

namespace vordapy {

void bind_run_functions(nb::module_ &module) {
    module.def("compile_model", &compile_model, nb::arg("src_file").none(), nb::arg("dst_file").none() = nb::none(),
               nb::arg("options").none() = nb::none(), nb::arg("user_comment").none() = nb::none(),
               nb::arg("password_file").none() = nb::none(), nb::arg("private_key").none() = nb::none(),
               nb::arg("public_keys_file").none() = nb::none(),
               "Compile a Vorda source file to a binary model (BIM) file.");
    module.def("execute_model", &execute_model, nb::arg("src_file").none(), nb::arg("options").none() = nb::none(),
               nb::arg("exec_params").none() = nb::none(), nb::arg("input_data").none() = nb::none(),
               "Compile and execute a Vorda source file in one step.");
}

}  // namespace vordapy
