// RunContext: what links a running model to its Python data, reached by the
// driver entries through the run's user pointer.
#pragma once

#include "convert/conversion_env.h"
#include "kval.h"
#include "model/model.h"

#include <nanobind/nanobind.h>

#include <cstdint>

namespace vordapy {

struct RunContext {
    Model *model = nullptr;          // not owned; outlives the run
    nanobind::object input;          // the caller's input dict itself, or a new empty one
    nanobind::object output;         // a new dict, handed to the caller at the end
    // What the conversions get: the execution context of the latest
    // data-block callback, the NativeInterface and the run's text support.
    conversion_env conversion;
    uint8_t text_lookup_done = 0;    // the text-support lookup is tried once per run
    nanobind::object symbols;        // the model's symbols dict when the run started
    // A KeyboardInterrupt, SystemExit or the like that Python code called
    // by the driver raised: the run is stopped and Model.run raises it.
    // From then on the driver calls no more Python code for the run.
    nanobind::object uncaught;
};

// The run behind an execution context: none for a null context or a model
// started another way than by Model.run.
inline RunContext *run_of(const KVALexecctx *context) noexcept {
    return context ? static_cast<RunContext *>(context->user) : nullptr;
}

}  // namespace vordapy
