// C interface of running models: KVALdbg_runmod runs a model on the
// calling thread; the other functions act on a run from any thread.
#include "capi/diagnostics.h"
#include "capi/store.h"
#include "exec/exec_native.h"
#include "exec/exec_run.h"
#include "kval.h"
#include "runtime/boundary.h"
#include "runtime/extensions.h"
#include "testctl/hooks.h"

using namespace kval;

namespace {

// Marks the model as running for the lifetime of the object.
class RunningFlag {
public:
    explicit RunningFlag(RunControl &c) : c_(c), ok_(c.begin_run()) {}
    ~RunningFlag() {
        if (ok_) c_.end_run();
    }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;
    bool ok() const { return ok_; }

private:
    RunControl &c_;
    bool ok_;
};

int signal_run(const char *function, KVALmodel model, Interrupt what) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        testctl::record(function, {static_cast<const void *>(model)});
        std::shared_ptr<ModelInstance> m = ModelStore::the().find(model);
        if (!m) return int(KVAL_ERR_ARG);
        int rc = m->control().request(what);
        if (rc == KVAL_ERR_STATE) set_last_error("the model is not running");
        return rc;
    });
}

}  // namespace

extern "C" {

int KVALdbg_runmod(KVALmodel model, int *exit_code, const char *params, KVALdbgfn debug, void *user) {
    return guard(int(KVAL_RT_ERROR), [&] {
        testctl::record("KVALdbg_runmod", {static_cast<const void *>(model), params,
                                           reinterpret_cast<const void *>(debug), static_cast<const void *>(user)});
        if (auto f = testctl::forced("KVALdbg_runmod")) return *f;
        std::shared_ptr<ModelInstance> m = ModelStore::the().find(model);
        if (!m) {
            set_last_error("unknown model handle");
            return int(KVAL_RT_ERROR);
        }
        RunningFlag running(m->control());
        if (!running.ok()) {
            report_error("the model is already running");
            return int(KVAL_RT_ERROR);
        }
        // Extensions are initialised before the first run that may use
        // their drivers; refusals are messages of this run.
        extensions::initialise_pending(exec::native_interface());
        std::vector<std::string> refusals = extensions::take_refusals();
        // Every run starts from the model's state right after loading.
        auto data = std::make_shared<exec::ModelData>(m->shared_program());
        if (auto shift = testctl::forced("KVALdbg_runmod.point")) data->solver_settings().point_shift = *shift;
        m->set_data(data);
        int status;
        int code;
        {
            exec::Run run(m->streams(), *data, m->control(), user);
            for (const std::string &r : refusals) run.message(r);
            status = run.execute(params);
            code = run.exit_code();
        }
        if (exit_code) *exit_code = code;
        return status;
    });
}

int KVALisrunmod(KVALmodel model) {
    return guard(0, [&] {
        std::shared_ptr<ModelInstance> m = ModelStore::the().find(model);
        return m && m->running() ? 1 : 0;
    });
}

int KVALstoprunmod(KVALmodel model) { return signal_run("KVALstoprunmod", model, kStop); }

int KVALtermrunmod(KVALmodel model) { return signal_run("KVALtermrunmod", model, kTerminate); }

}  // extern "C"
