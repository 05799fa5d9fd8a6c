// The static extension "pyinit": its initialisation function and the
// runtime's NativeInterface that it keeps.
#pragma once

#include "kval.h"

#include <atomic>

namespace vordapy {

// Reports interface version 5017 and library version 1, hands the runtime
// the extension's interface record and keeps the NativeInterface.
extern "C" int pyinit_init(const KVALnifn *native_interface, int *interface_version, int *library_version,
                           const void **interface_record) noexcept;

// The runtime's NativeInterface, null until the runtime has initialised the
// extension; written once, read afterwards.
extern std::atomic<const KVALnifn *> native_interface;

}  // namespace vordapy
