// Typed access to the runtime's NativeInterface and to the services of its
// system module, as the conversions use them.
#pragma once

#include "kval.h"
#include "run/extension.h"
#include "run/run_context.h"

#include <stdexcept>

namespace vordapy::native {

// The function at `position` of the NativeInterface, as type F. Raises when
// the runtime has not initialised the extension (no driver callback can
// then be running) or the position is empty.
template <typename F>
F entry(int position) {
    const KVALnifn *table = native_interface.load();
    if (!table || !table[position]) throw std::runtime_error("Vorda native interface is not available");
    return reinterpret_cast<F>(table[position]);
}

// Service `position` of the system module for the run, as type F.
template <typename F>
F system_service(const RunContext &run, int position) {
    return reinterpret_cast<F>(static_cast<void *const *>(run.system_services)[position]);
}

// The run's text support, or null when the run has none (or there is no run).
inline const RunContext *text_support(KVALexecctx *context) {
    const RunContext *run = run_of(context);
    return run && run->has_text_support() ? run : nullptr;
}

}  // namespace vordapy::native
