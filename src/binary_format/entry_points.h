// The module functions write_binary, read_binary, to_binary, from_binary.
#pragma once

#include <nanobind/nanobind.h>

namespace vordapy::binary {

void write_binary(nanobind::handle path, nanobind::dict data);
nanobind::dict read_binary(nanobind::handle path);
nanobind::bytes to_binary(nanobind::dict data);
nanobind::dict from_binary(nanobind::bytes data);

}  // namespace vordapy::binary
