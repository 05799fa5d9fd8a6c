// What the conversions need from a run of a model, handed to them by the
// run code: the execution context of the runtime's callback, the runtime's
// NativeInterface and the text support of the system module "vdsystem".
// The conversions know nothing else of a run.
#pragma once

#include "base/errors.h"
#include "kval.h"

#include <cstdint>

namespace vordapy {

class string_memo;

struct conversion_env {
    void *system_services = nullptr;         // operations of "vdsystem" (text support)
    void *system_context = nullptr;          // that module's context for this run
    int32_t text_type = KVAL_TYPE_NONE;      // type code of "text" in this model
    KVALexecctx *context = nullptr;          // of the callback that converts
    const KVALnifn *native = nullptr;        // null until the runtime initialised the extension
    string_memo *strings = nullptr;          // runtime strings of the driver call's labels, or none

    bool has_text_support() const { return system_services && system_context && text_type != KVAL_TYPE_NONE; }

    // The function at `position` of the NativeInterface, as type F. Raises
    // when the runtime has not initialised the extension (no driver callback
    // can then be running) or the position is empty.
    template <typename F>
    F native_entry(int position) const {
        if (!native || !native[position]) raise_runtime_error("Vorda native interface is not available");
        return reinterpret_cast<F>(native[position]);
    }

    // Service `position` of the system module, as type F (only with text
    // support).
    template <typename F>
    F system_service(int position) const {
        return reinterpret_cast<F>(static_cast<void *const *>(system_services)[position]);
    }
};

// Base types whose values cross the interface by reference (the types of
// runtime modules, such as "text"), not in the value cell itself.
inline bool held_by_reference(int32_t base) { return base >= KVAL_BASE_FIRST_BY_REFERENCE; }

}  // namespace vordapy
