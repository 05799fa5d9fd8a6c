// The static extension "pyinit": its initialisation function and the
// runtime's NativeInterface that it keeps.
#pragma once

#include "kval.h"

#include <atomic>

namespace vordapy {

// Reports interface version 5017 and library version 1, hands the runtime
// the extension's interface record and keeps the NativeInterface.
extern "C" int pyinit_init(const KVALnifn *native_interface, int *interface_version, int *library_version,
                           const void **interface_record);

// The runtime's NativeInterface, null until the runtime has initialised the
// extension; written once, read afterwards.
extern std::atomic<const KVALnifn *> native_interface;

// The run a driver entry serves: the user pointer at byte offset 40 of the
// execution context, or null when there is no context or no run.
template <typename RunContext>
RunContext *run_of(const KVALexecctx *context) noexcept {
    return context ? static_cast<RunContext *>(context->user) : nullptr;
}

}  // namespace vordapy
