// Compiling, running models and reading their entities.
#pragma once

#include "model/model.h"

#include <nanobind/nanobind.h>

#include <string>

namespace vordapy {

nanobind::dict run_model(Model &model, nanobind::handle input_data, nanobind::handle exec_params);
void compile_model(nanobind::handle src_file, nanobind::handle dst_file, nanobind::handle options,
                   nanobind::handle user_comment, nanobind::handle password_file, nanobind::handle private_key,
                   nanobind::handle public_keys_file);
nanobind::tuple execute_model(nanobind::handle src_file, nanobind::handle options, nanobind::handle exec_params,
                              nanobind::handle input_data);

// The runtime's parameter text for a dict of parameters:
// NAME=value pairs joined by ",", strings in double quotes with \" and \\.
std::string format_exec_params(PyObject *params);

// Returns for a compiler result of 0, raises the compilation failure else.
void check_compile_result(int result);

// True while some Model.run has handed its model to the runtime and not yet
// taken the interpreter lock back.
bool any_run_under_way() noexcept;

}  // namespace vordapy
