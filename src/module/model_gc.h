// Cyclic garbage collection of Model objects and of the status objects that
// hold one. A stream object kept in `symbols` that refers back to its model
// (a writer that calls `stop`, say) makes a cycle that reference counting
// alone never frees.
#pragma once

#include <Python.h>

namespace vordapy {

// Type slots for nanobind::type_slots: traverse and clear for Model.
extern PyType_Slot model_gc_slots[];

// Traverse only for the status classes: they never change what they hold,
// so clearing their Model breaks no cycle that clearing the Model does not.
extern PyType_Slot problem_status_gc_slots[];
extern PyType_Slot security_status_gc_slots[];

}  // namespace vordapy
