// RunContext: what links a running model to its Python data, reached by the
// driver entries through the run's user pointer.
#pragma once

#include "kval.h"
#include "model/model.h"

#include <nanobind/nanobind.h>

#include <cstdint>

namespace vordapy {

struct RunContext {
    Model *model = nullptr;          // not owned; outlives the run
    nanobind::object input;          // the caller's input dict itself, or a new empty one
    nanobind::object output;         // a new dict, handed to the caller at the end
    void *system_services = nullptr; // operations of the system module "vdsystem" (text support)
    void *system_context = nullptr;  // that module's context for this run
    int32_t text_type = -1;          // type code of "text" in this model, -1 until found
    uint8_t text_lookup_done = 0;    // the text-support lookup is tried once per run
    KVALexecctx *runtime_context = nullptr;  // of the latest data-block callback
    nanobind::object symbols;        // the model's symbols dict when the run started

    bool has_text_support() const {
        return system_services && system_context && text_type != -1;
    }
};

// The run behind an execution context: none for a null context or a model
// started another way than by Model.run.
inline RunContext *run_of(const KVALexecctx *context) noexcept {
    return context ? static_cast<RunContext *>(context->user) : nullptr;
}

}  // namespace vordapy
