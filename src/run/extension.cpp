#include "run/extension.h"

#include "run/init_blocks.h"
#include "run/streams.h"

#include <cstddef>

namespace vordapy {

std::atomic<const KVALnifn *> native_interface{nullptr};

namespace {

static_assert(offsetof(KVALexecctx, user) == 40, "the user pointer is the sixth pointer-sized word");

constexpr char kDescription[] = "VordaPy initialization and binary data driver";

template <typename F>
const void *entry(F function) {
    return reinterpret_cast<const void *>(function);
}

const KVALdriverop driver_table[] = {
    {KVAL_DRV_INITFROM, entry<KVALdrv_initfrom>(driver_init_from)},
    {KVAL_DRV_INITTO, entry<KVALdrv_initto>(driver_init_to)},
    {KVAL_DRV_OPEN, entry<KVALdrv_open>(driver_open)},
    {KVAL_DRV_CLOSE, entry<KVALdrv_close>(driver_close)},
    {KVAL_DRV_READ, entry<KVALdrv_read>(driver_read)},
    {KVAL_DRV_WRITE, entry<KVALdrv_write>(driver_write)},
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

const KVALextiface interface_record = {0, nullptr, 0, nullptr, 0, nullptr, 2, services};

}  // namespace

extern "C" int pyinit_init(const KVALnifn *interface, int *interface_version, int *library_version,
                           const void **record) {
    *interface_version = KVAL_NATIVE_INTERFACE_VERSION;
    *library_version = 1;
    *record = &interface_record;
    native_interface.store(interface);
    return 0;
}

}  // namespace vordapy
