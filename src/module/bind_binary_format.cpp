// The module functions of the binary data format.
#include "module/bindings.h"

#include "binary_format/entry_points.h"

namespace nb = nanobind;

namespace vordapy {

void bind_binary_format(nb::module_ &module) {
    module.def("write_binary", &binary::write_binary, nb::arg("path").none(), nb::arg("data"),
               "Write a Python dictionary to a file in Vorda binary format.");
    module.def("read_binary", &binary::read_binary, nb::arg("path").none(),
               "Read a file in Vorda binary format to a Python dictionary.");
    module.def("to_binary", &binary::to_binary, nb::arg("data"),
               "Convert a Python dictionary to Vorda binary format bytes.");
    module.def("from_binary", &binary::from_binary, nb::arg("data"),
               "Parse Vorda binary format bytes to a Python dictionary.");
}

}  // namespace vordapy
