#include "run/driver_support.h"

#include "run/extension.h"

namespace vordapy {

void report_to_runtime(KVALexecctx *context, const char *text) noexcept {
    const KVALnifn *table = native_interface.load();
    if (!table) return;
    auto message = reinterpret_cast<KVALni_message>(table[KVAL_NI_MESSAGE]);
    if (message) message(context, text, KVAL_MESSAGE_ERROR);
}

}  // namespace vordapy
