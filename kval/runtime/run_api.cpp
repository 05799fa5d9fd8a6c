// C interface of running models. This version of the runtime compiles,
// loads and inspects models but has no interpreter yet: a run request
// fails with a clear message and the ERROR result, and no model is ever
// running.
#include "kval.h"
#include "runtime/capi.h"
#include "runtime/store.h"
#include "testctl/hooks.h"

using namespace kval;

namespace {

// Stop and terminate requests: only a running model can take them.
int signal_run(const char *function, KVALmodel model) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        testctl::record(function, {static_cast<const void *>(model)});
        std::shared_ptr<Model> m = ModelStore::the().find(model);
        if (!m) return int(KVAL_ERR_ARG);
        return m->running() ? int(KVAL_OK) : int(KVAL_ERR_STATE);
    });
}

}  // namespace

extern "C" {

int KVALdbg_runmod(KVALmodel model, int *exit_code, const char *params, KVALdbgfn debug, void *user) {
    return guard(int(KVAL_RT_ERROR), [&] {
        testctl::record("KVALdbg_runmod", {static_cast<const void *>(model), params,
                                           reinterpret_cast<const void *>(debug), static_cast<const void *>(user)});
        (void)exit_code;
        if (!ModelStore::the().find(model)) {
            set_last_error("unknown model handle");
            return int(KVAL_RT_ERROR);
        }
        report_error("running models is not available in this version of the runtime");
        return int(KVAL_RT_ERROR);
    });
}

int KVALisrunmod(KVALmodel model) {
    return guard(0, [&] {
        std::shared_ptr<Model> m = ModelStore::the().find(model);
        return m && m->running() ? 1 : 0;
    });
}

int KVALstoprunmod(KVALmodel model) { return signal_run("KVALstoprunmod", model); }

int KVALtermrunmod(KVALmodel model) { return signal_run("KVALtermrunmod", model); }

}  // extern "C"
