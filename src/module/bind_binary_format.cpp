// The module functions of the binary data format.
//
// The paths pass None on to the functions, which refuse it with their own
// message, so the explicit signatures leave None out of the path's type.
// The dictionaries are keyed by labels (str) at the top level.
#include "module/bindings.h"

#include "binary_format/entry_points.h"

namespace nb = nanobind;

namespace vordapy {

void bind_binary_format(nb::module_ &module) {
    module.def("write_binary", &binary::write_binary, nb::arg("path").none(), nb::arg("data"),
               nb::sig("def write_binary(path: str | os.PathLike[str], data: dict[str, typing.Any]) -> None"),
               "Write a Python dictionary to a file in Vorda binary format.");
    module.def("read_binary", &binary::read_binary, nb::arg("path").none(),
               nb::sig("def read_binary(path: str | os.PathLike[str]) -> dict[str, typing.Any]"),
               "Read a file in Vorda binary format to a Python dictionary.");
    module.def("to_binary", &binary::to_binary, nb::arg("data"),
               nb::sig("def to_binary(data: dict[str, typing.Any]) -> bytes"),
               "Convert a Python dictionary to Vorda binary format bytes.");
    module.def("from_binary", &binary::from_binary, nb::arg("data"),
               nb::sig("def from_binary(data: bytes) -> dict[str, typing.Any]"),
               "Parse Vorda binary format bytes to a Python dictionary.");
}

}  // namespace vordapy
