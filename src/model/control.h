// Operations on a loaded model that do not run it.
#pragma once

#include "model/model.h"

#include <nanobind/nanobind.h>

namespace vordapy {

bool stop_model(Model &model);
void terminate_model(Model &model);
void reset_model(Model &model);
void export_problem(Model &model, nanobind::handle options, nanobind::handle file_name);
void set_model_default_stream(Model &model, int wdm, nanobind::handle file_name);
nanobind::dict get_annotations(Model &model, nanobind::handle ident, nanobind::handle prefix);
void remove_temp_directory();

}  // namespace vordapy
