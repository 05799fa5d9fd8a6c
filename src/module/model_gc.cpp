#include "module/model_gc.h"

#include "model/model.h"
#include "run/run_context.h"

#include <nanobind/nanobind.h>

#include <utility>

namespace nb = nanobind;

namespace vordapy {

namespace {

// What a Model holds: its symbols and, while a run is under way, the
// references of the run context (the input and output dictionaries and the
// symbols dictionary the run started with). The run context lives in the
// running Model.run call, which also holds the Model itself, so a running
// model is always reachable and what it uses is never collected.
int traverse_model(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));  // instances of heap types own their type
    if (!nb::inst_ready(self)) return 0;  // the C++ object is not built yet
    const Model *model = nb::inst_ptr<Model>(self);
    Py_VISIT(model->symbols.ptr());
    if (const RunContext *run = model->run_context) {
        Py_VISIT(run->input.ptr());
        Py_VISIT(run->output.ptr());
        Py_VISIT(run->symbols.ptr());
    }
    return 0;
}

// Breaks a cycle through `symbols` by giving the model a new empty
// dictionary, so the Model stays valid (and loaded: unloading is left to
// its destructor) for whatever still reaches it. A run under way keeps its
// own reference to the old dictionary and its context is not touched.
int clear_model(PyObject *self) {
    if (!nb::inst_ready(self)) return 0;
    PyObject *fresh = PyDict_New();
    if (!fresh) {  // out of memory: the cycle stays, nothing is lost
        PyErr_Clear();
        return 0;
    }
    Model *model = nb::inst_ptr<Model>(self);
    nb::object old = std::exchange(model->symbols, nb::steal(fresh));
    return 0;  // `old` is released here, after the model holds the new one
}

template <typename Status>
int traverse_status(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    Py_VISIT(nb::inst_ptr<Status>(self)->owner().ptr());
    return 0;
}

}  // namespace

PyType_Slot model_gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void *>(&traverse_model)},
    {Py_tp_clear, reinterpret_cast<void *>(&clear_model)},
    {0, nullptr},
};

PyType_Slot problem_status_gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void *>(&traverse_status<Model::ProblemStatus>)},
    {0, nullptr},
};

PyType_Slot security_status_gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void *>(&traverse_status<Model::SecurityStatus>)},
    {0, nullptr},
};

}  // namespace vordapy
