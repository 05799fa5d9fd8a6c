#include "run/driver_support.h"

#include "run/extension.h"

#include <nanobind/nanobind.h>

#include <exception>

namespace vordapy {

void report_to_runtime(KVALexecctx *context, const char *text) noexcept {
    const KVALnifn *table = native_interface.load();
    if (!table) return;
    auto message = reinterpret_cast<KVALni_message>(table[KVAL_NI_MESSAGE]);
    if (message) message(context, text, 1);
}

std::string current_exception_text(const char *fallback) noexcept {
    try {
        throw;
    } catch (const nanobind::python_error &error) {
        return error.what();
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return fallback;
    }
}

}  // namespace vordapy
