// The module functions compile_model and execute_model.
//
// The explicit signatures give the types the functions really take and
// return (nanobind would show every argument as `object | None`); names,
// defaults and None handling stay those of the nb::arg annotations.
#include "module/bindings.h"

#include "run/run_api.h"

namespace nb = nanobind;

namespace vordapy {

void bind_run_functions(nb::module_ &module) {
    // src_file passes None on to the function, which refuses it with its
    // own message; None is therefore not part of its type.
    module.def("compile_model", &compile_model, nb::arg("src_file").none(), nb::arg("dst_file").none() = nb::none(),
               nb::arg("options").none() = nb::none(), nb::arg("user_comment").none() = nb::none(),
               nb::arg("password_file").none() = nb::none(), nb::arg("private_key").none() = nb::none(),
               nb::arg("public_keys_file").none() = nb::none(),
               nb::sig("def compile_model(src_file: str | os.PathLike[str], "
                       "dst_file: str | os.PathLike[str] | None = None, options: str | None = None, "
                       "user_comment: str | None = None, password_file: str | os.PathLike[str] | None = None, "
                       "private_key: str | None = None, public_keys_file: str | os.PathLike[str] | None = None"
                       ") -> None"),
               "Compile a Vorda source file to a binary model (BIM) file.");
    module.def("execute_model", &execute_model, nb::arg("src_file").none(), nb::arg("options").none() = nb::none(),
               nb::arg("exec_params").none() = nb::none(), nb::arg("input_data").none() = nb::none(),
               nb::sig("def execute_model(src_file: str | os.PathLike[str], options: str | None = None, "
                       "exec_params: dict[str, typing.Any] | str | None = None, "
                       "input_data: dict[str, typing.Any] | None = None"
                       ") -> tuple[Model, dict[str, typing.Any]]"),
               "Compile and execute a Vorda source file in one step.");
}

}  // namespace vordapy
