// Python bindings of Model, its status objects and the enumerations.
#pragma once

#include <nanobind/nanobind.h>

namespace vordapy {

void bind_enumerations(nanobind::module_ &module);
void bind_model(nanobind::module_ &module);
void bind_status(nanobind::module_ &module);
void bind_model_functions(nanobind::module_ &module);  // load_model, remove_temp_directory

}  // namespace vordapy
