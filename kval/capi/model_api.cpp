// C interface of loaded models: properties, annotations, unloading,
// resetting, problem queries and memory blocks.
#include "capi/store.h"
#include "kval.h"
#include "runtime/boundary.h"
#include "runtime/memblk.h"
#include "testctl/hooks.h"

#include <cstring>

using namespace kval;

namespace {

// Answers queries on loaded models and resets, unloads or exports them. A call looks its handle up
// in the ModelStore and holds the instance by shared_ptr, so that it stays alive until the call
// ends. Returned texts lie in the model's program or, for forced answers, in storage of the
// calling thread. Problem queries go through the model's data, which belongs to the running thread
// during a run; other threads get a neutral answer or a state error. A failed lookup by find_model
// sets the last error.
std::shared_ptr<ModelInstance> find_model(KVALmodel handle) {
    std::shared_ptr<ModelInstance> m = ModelStore::the().find(handle);
    if (!m) set_last_error(handle ? "unknown model handle" : "no model given");
    return m;
}

// The data whose problem a query reads: none while the model runs in
// another thread, whose data it is.
std::shared_ptr<exec::ModelData> problem_data(KVALmodel handle) {
    // Looks the handle up directly and not through find_model, so an unknown one leaves the last
    // error as it was and the query gives its neutral answer.
    std::shared_ptr<ModelInstance> m = ModelStore::the().find(handle);
    if (!m || (m->running() && !m->runs_here())) return nullptr;
    return m->data();
}

// Texts of forced answers must outlive the call; they are kept per thread.
const char *keep(std::string s) {
    // One text per thread: the next forced text on the same thread replaces it and ends the life
    // of the pointer returned before.
    thread_local std::string kept;
    kept = std::move(s);
    return kept.c_str();
}

// The properties of the model's problem after its last solve: copies of
// its texts, since the next run or reset drops the problem.
void problem_property(KVALmodel model, int property, KVALvalue &cell) {
    std::shared_ptr<exec::ModelData> data = problem_data(model);
    if (property == KVAL_PROP_PROBHANDLED) {
        cell.i = data && data->solver_settings().outcome_handled ? 1 : 0;
        return;
    }
    const optim::Problem *p = data ? data->stated_problem() : nullptr;
    if (!p) {
        cell.s = keep(std::string());
        return;
    }
    cell.s = keep(property == KVAL_PROP_PROBIIS ? p->iis_text() : p->explanation());
}

}  // namespace

extern "C" {

int KVALgetmodprop(KVALmodel model, int property, KVALvalue *cell) {
    return guard(KVAL_ERR_INTERNAL, [&] {
        testctl::record("KVALgetmodprop", {static_cast<const void *>(model), property});
        if (auto f = testctl::forced("KVALgetmodprop")) return *f;
        if (!cell) return int(KVAL_ERR_ARG);
        std::shared_ptr<ModelInstance> m = find_model(model);
        if (!m) return int(KVAL_ERR_ARG);
        const Program &p = m->program();
        cell->u = 0;
        switch (property) {
        case KVAL_PROP_NAME: cell->s = p.has_name ? p.name.c_str() : nullptr; break;
        case KVAL_PROP_NUMBER: cell->i = m->number(); break;
        case KVAL_PROP_VERSION: cell->i = p.version; break;
        case KVAL_PROP_SYSCOMMENT: cell->s = p.sys_comment.c_str(); break;
        case KVAL_PROP_USERCOMMENT: cell->s = p.has_user_comment ? p.user_comment.c_str() : nullptr; break;
        case KVAL_PROP_SIZE: cell->u = m->size(); break;
        case KVAL_PROP_SECSTATUS: {
            auto f = testctl::forced("KVALgetmodprop.11");
            cell->i = f ? *f : m->shared_program()->security_status;
            break;
        }
        case KVAL_PROP_FINGERPRINT: {
            bool is_null = false;
            auto f = testctl::forced_text("KVALgetmodprop.12", is_null);
            const std::string &fp = m->shared_program()->fingerprint;
            if (f || is_null) cell->s = f && !is_null ? keep(*f) : nullptr;
            else cell->s = fp.empty() ? nullptr : fp.c_str();
            break;
        }
        case KVAL_PROP_PROBIIS:
        case KVAL_PROP_PROBEXPLAIN:
        case KVAL_PROP_PROBHANDLED: problem_property(model, property, *cell); break;
        default:
            set_last_error("unknown model property " + std::to_string(property));
            return int(KVAL_ERR_ARG);
        }
        return int(KVAL_OK);
    });
}

int KVALgetannotations(KVALmodel model, const char *ident, const char *prefix, const char **texts,
                       int size) {
    return guard(-1, [&] {
        testctl::record("KVALgetannotations", {static_cast<const void *>(model), ident, prefix, size});
        int forced_count = 0;
        std::vector<std::string> forced_texts;
        if (testctl::forced_annotations(forced_count, forced_texts)) {
            // Without room for texts the forced count is returned as it was set; with room, the
            // result is the number of pointers stored, limited by size and by the texts there are.
            if (!texts || size <= 0) return forced_count;
            int n = std::min<int>(size, static_cast<int>(forced_texts.size()));
            // The texts must stay valid after the call: keep them per thread.
            thread_local std::vector<std::string> kept;
            // Replaces the texts of the previous forced call on this thread, whose pointers end
            // here. The pointers are taken from kept after the move, since forced_texts ends with
            // the call.
            kept = std::move(forced_texts);
            for (int i = 0; i < n; ++i) texts[i] = kept[size_t(i)].c_str();
            return n;
        }
        std::shared_ptr<ModelInstance> m = find_model(model);
        if (!m) return -1;
        // A null ident and an empty one select the same annotations, those whose target is empty.
        std::string target = ident ? ident : "";
        size_t plen = prefix ? std::strlen(prefix) : 0;
        int want = 0;
        int filled = 0;
        for (const Annotation &a : m->program().annotations) {
            // Compares at most the first plen characters of the name: the prefix "doc." accepts
            // "doc.x" but not the shorter "doc". Without a prefix plen is 0 and every name
            // matches.
            if (a.target != target || a.name.compare(0, plen, prefix ? prefix : "") != 0) continue;
            want += 2;
            // Name and value are stored as a pair or not at all. With three matches and a size of
            // 5, two pairs fit, filled ends at 4 and want at 6.
            if (texts && filled + 2 <= size) {
                texts[filled++] = a.name.c_str();
                texts[filled++] = a.value.c_str();
            }
        }
        // A caller can ask with null texts or a size of 0 for the number of pointers needed, then
        // call again with an array of that size. A size of 1 holds no pair and gives 0.
        return texts && size > 0 ? filled : want;
    });
}

int KVALunloadmod(KVALmodel model) {
    return guard(KVAL_ERR_INTERNAL, [&] {
        testctl::record("KVALunloadmod", {static_cast<const void *>(model)});
        if (auto f = testctl::forced("KVALunloadmod")) return *f;
        // The store decides whether the model may go, so no running test is made beforehand; the
        // code below only adds a message to its answer.
        int rc = ModelStore::the().remove(model);
        if (rc == KVAL_ERR_STATE) set_last_error("cannot unload a running model");
        if (rc == KVAL_ERR_ARG) set_last_error("unknown model handle");
        return rc;
    });
}

int KVALresetmod(KVALmodel model) {
    return guard(KVAL_ERR_INTERNAL, [&] {
        testctl::record("KVALresetmod", {static_cast<const void *>(model)});
        if (auto f = testctl::forced("KVALresetmod")) return *f;
        std::shared_ptr<ModelInstance> m = find_model(model);
        if (!m) return int(KVAL_ERR_ARG);
        // Refused on the running thread as well, unlike KVALexportprob, because a reset would act
        // on the state the run is using.
        if (m->running()) {
            set_last_error("cannot reset a running model");
            return int(KVAL_ERR_STATE);
        }
        m->reset();
        return int(KVAL_OK);
    });
}

int KVALgetprobstat(KVALmodel model) {
    return guard(int(KVAL_PROBSTAT_NONE), [&] {
        testctl::record("KVALgetprobstat", {static_cast<const void *>(model)});
        if (auto f = testctl::forced("KVALgetprobstat")) return *f;
        std::shared_ptr<exec::ModelData> data = problem_data(model);
        // The problem is reached through data, so data has to stay in scope for as long as p is
        // used.
        const optim::Problem *p = data ? data->stated_problem() : nullptr;
        return p ? p->status_word() : int(KVAL_PROBSTAT_NONE);
    });
}

double KVALgetobjval(KVALmodel model) {
    return guard(0.0, [&] {
        testctl::record("KVALgetobjval", {static_cast<const void *>(model)});
        std::shared_ptr<exec::ModelData> data = problem_data(model);
        const optim::Problem *p = data ? data->stated_problem() : nullptr;
        // 0.0 can be a real objective value too; the result alone does not tell it from a model
        // without a problem or one running in another thread.
        return p ? p->objective_value() : 0.0;
    });
}

int KVALexportprob(KVALmodel model, const char *options, const char *filename, void *reserved) {
    return guard(KVAL_ERR_INTERNAL, [&] {
        set_last_error({});  // a failure's reason is this call's, or none
        testctl::record("KVALexportprob", {static_cast<const void *>(model), options, filename,
                                           static_cast<const void *>(reserved)});
        if (auto f = testctl::forced("KVALexportprob")) return *f;
        std::shared_ptr<ModelInstance> m = find_model(model);
        if (!m) return int(KVAL_ERR_ARG);
        if (m->running() && !m->runs_here()) {
            set_last_error("the model is running in another thread");
            return int(KVAL_ERR_STATE);
        }
        std::shared_ptr<exec::ModelData> data = m->data();
        const optim::Problem *p = data ? data->stated_problem() : nullptr;
        if (!p || !p->exists()) {
            set_last_error("the model has no optimisation problem to export");
            return int(KVAL_ERR_UNSUPPORTED);
        }
        if (!filename || !*filename) {
            set_last_error("no file name to export the problem to");
            return int(KVAL_ERR_ARG);
        }
        switch (p->export_to(options ? options : "", filename)) {
        case optim::ExportResult::Ok: return int(KVAL_OK);
        case optim::ExportResult::NoProblem:
            set_last_error("the model has no optimisation problem to export");
            return int(KVAL_ERR_UNSUPPORTED);
        case optim::ExportResult::BadOptions:
            set_last_error(std::string("export options name no format (lp or mps): '") + (options ? options : "") + "'");
            return int(KVAL_ERR_ARG);
        case optim::ExportResult::CannotWrite: break;
        }
        set_last_error(std::string("cannot write the problem to '") + filename + "'");
        return int(KVAL_ERR_IO);
    });
}

KVALmemblk *KVALnewmemblk(void) {
    return guard<KVALmemblk *>(nullptr, [] {
        testctl::record("KVALnewmemblk");
        return memblk::create();
    });
}

void KVALfreememblk(KVALmemblk *record) {
    guard_void([&] {
        testctl::record("KVALfreememblk", {static_cast<const void *>(record)});
        // A null record is accepted and does nothing.
        if (record) memblk::release(record);
    });
}

}  // extern "C"
