#include "run/driver_support.h"

#include "base/py_stream.h"
#include "run/extension.h"
#include "run/run_context.h"

namespace vordapy {

void report_to_runtime(KVALexecctx *context, const char *text) noexcept {
    const KVALnifn *table = native_interface.load();
    if (!table) return;
    auto message = reinterpret_cast<KVALni_message>(table[KVAL_NI_MESSAGE]);
    if (message) message(context, text, KVAL_MESSAGE_ERROR);
}

bool keep_for_caller(KVALexecctx *context, nanobind::object exception) noexcept {
    RunContext *run = run_of(context);
    if (!exception.is_valid() || !run) return false;
    // The first exception wins: a later one is dropped, yet the stop is requested again and the
    // result is still true.
    if (!run->uncaught.is_valid()) run->uncaught = std::move(exception);
    (void)KVALstoprunmod(run->model->handle);
    return true;
}

bool keep_current_for_caller(KVALexecctx *context) noexcept {
    return keep_for_caller(context, current_base_exception());
}

void stop_run_without_python(KVALexecctx *context) noexcept {
    if (RunContext *run = run_of(context)) (void)KVALstoprunmod(run->model->handle);
}

bool run_abandoned(const KVALexecctx *context) noexcept {
    const RunContext *run = run_of(context);
    return run && run->uncaught.is_valid();
}

}  // namespace vordapy
