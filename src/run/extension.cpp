/*
 * Builds the constant tables that describe the "vordapy" driver to the runtime, and hands them
 * over in pyinit_init. They chain from interface_record to services, driver_list and driver_table,
 * which pairs operation codes with the entry functions. pyinit_init also stores the runtime's own
 * table, which driver entries load later.
 */
#include "run/extension.h"

#include "run/init_blocks.h"
#include "run/streams.h"

#include <cstddef>
#include <iterator>

namespace vordapy {

std::atomic<const KVALnifn *> native_interface{nullptr};

namespace {

// run_of reads the RunContext from this field, so another layout must fail the build; 40 is five
// 8-byte words before it.
static_assert(offsetof(KVALexecctx, user) == 40, "the user pointer is the sixth pointer-sized word");

constexpr char kDescription[] = "VordaPy initialization and binary data driver";
constexpr int kLibraryVersion = 1;

// A driver entry as the table holds it, checked against the entry's type.
template <typename F>
const void *table_pointer(F function) {
    return reinterpret_cast<const void *>(function);
}

// No count goes with this table or driver_list, so the zero row marks the end and must stay last.
const KVALdriverop driver_table[] = {
    {KVAL_DRV_INITFROM, table_pointer<KVALdrv_initfrom>(driver_init_from)},
    {KVAL_DRV_INITTO, table_pointer<KVALdrv_initto>(driver_init_to)},
    {KVAL_DRV_OPEN, table_pointer<KVALdrv_open>(driver_open)},
    {KVAL_DRV_CLOSE, table_pointer<KVALdrv_close>(driver_close)},
    {KVAL_DRV_READ, table_pointer<KVALdrv_read>(driver_read)},
    {KVAL_DRV_WRITE, table_pointer<KVALdrv_write>(driver_write)},
    {KVAL_DRV_DESC, kDescription},
    {0, nullptr},
};

const KVALdriver driver_list[] = {
    {"vordapy", driver_table},
    {nullptr, nullptr},
};

const KVALservice services[] = {
    {KVAL_SERVICE_DRIVERS, driver_list},
    {0, nullptr},
};

// The service count includes the closing entry.
const KVALextiface interface_record = {0, nullptr, 0, nullptr, 0, nullptr, std::size(services), services};

}  // namespace

extern "C" int pyinit_init(const KVALnifn *interface, int *interface_version, int *library_version,
                           const void **record) noexcept {
    *interface_version = KVAL_NATIVE_INTERFACE_VERSION;
    *library_version = kLibraryVersion;
    *record = &interface_record;
    native_interface.store(interface);
    return 0;
}

}  // namespace vordapy
