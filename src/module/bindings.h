// The Python bindings of the module: every class, enumeration and function
// that Python sees is registered by one of these, in the order that the
// module entry calls them (module.cpp).
#pragma once

#include <nanobind/nanobind.h>

namespace vordapy {

void bind_config(nanobind::module_ &module);           // Config (bind_config.cpp)
void bind_model_functions(nanobind::module_ &module);  // remove_temp_directory, load_model (bind_model.cpp)
void bind_run_functions(nanobind::module_ &module);    // compile_model, execute_model (bind_run.cpp)
void bind_enumerations(nanobind::module_ &module);     // StreamType, ExecStatus (bind_model.cpp)
void bind_model(nanobind::module_ &module);            // Model (bind_model.cpp)
void bind_status(nanobind::module_ &module);           // ProblemStatus, SecurityStatus (bind_model.cpp)
void bind_binary_format(nanobind::module_ &module);    // write_binary ... from_binary (bind_binary_format.cpp)
void bind_private_functions(nanobind::module_ &module);  // _model_handle (bind_private.cpp)

}  // namespace vordapy
