// Static extensions recorded with KVALregstatdso. The runtime initialises
// each one before a run first needs it: it calls its init function with
// the NativeInterface table, checks the interface version, reads the
// interface record and collects the drivers listed under service code 8.
#pragma once

#include "kval.h"

#include <optional>
#include <string>
#include <vector>

namespace kval::extensions {

inline constexpr size_t kMaxNameLength = 63;

// KVAL_REGSTAT_NEW, KVAL_REGSTAT_REPLACED (an extension of that name had
// another init function) or KVAL_REGSTAT_REFUSED.
int add(const char *name, KVALextinit init);
KVALextinit find(const std::string &name);
void clear();

// A driver's entries, as its table lists them (null when absent).
struct Driver {
    std::string name;
    KVALdrv_open open = nullptr;
    KVALdrv_close close = nullptr;
    KVALdrv_read read = nullptr;
    KVALdrv_write write = nullptr;
    KVALdrv_initfrom init_from = nullptr;
    KVALdrv_initto init_to = nullptr;
    std::string description;
};

// Initialises the extensions not initialised yet; every refusal (a failing
// init function, another interface version, a malformed record) leaves
// that extension without drivers and is kept as a message until
// take_refusals, so that the next run tells it even when the
// initialisation happened outside a run.
void initialise_pending(const KVALnifn *native_interface);
std::vector<std::string> take_refusals();
std::optional<Driver> find_driver(const std::string &name);

}  // namespace kval::extensions
