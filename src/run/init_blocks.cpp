#include "run/init_blocks.h"

#include "base/errors.h"
#include "base/process_state.h"
#include "base/py_stream.h"
#include "convert/arrays.h"
#include "convert/from_python.h"
#include "convert/string_memo.h"
#include "convert/to_python.h"
#include "run/driver_support.h"
#include "run/extension.h"
#include "run/run_context.h"

#include <nanobind/nanobind.h>

#include <cstring>
#include <string>

namespace nb = nanobind;

namespace vordapy {

namespace {

// Fills the run's text support from the system module "vdsystem": its
// services, its context for this run and the model's "text" type. Tried
// once per run, on the first data block after the runtime initialised the
// extension; a run without the module keeps no text support.
void discover_text_support(RunContext &run, KVALexecctx *context, const KVALnifn *table) noexcept {
    if (run.text_lookup_done || !table) return;
    run.text_lookup_done = 1;
    auto find_module = reinterpret_cast<KVALni_findmodule>(table[KVAL_NI_FINDMODULE]);
    auto module_services = reinterpret_cast<KVALni_modservices>(table[KVAL_NI_MODSERVICES]);
    void *system = find_module ? find_module("vdsystem") : nullptr;
    if (!system || !module_services) return;
    conversion_env &conversion = run.conversion;
    void **context_cell = module_services(context, system, &conversion.system_services);
    if (!conversion.system_services) return;
    conversion.system_context = context_cell ? *context_cell : nullptr;
    if (conversion.system_context) conversion.text_type = KVALfindtypecode(run.model->handle, "text");
}

// The run of a data-block callback, ready for the conversions: its text
// support looked for and the callback's context and the NativeInterface
// handed to them. Null when the model was not started by Model.run.
RunContext *run_for_conversion(KVALexecctx *context) noexcept {
    RunContext *run = run_of(context);
    if (!run) return nullptr;
    const KVALnifn *table = native_interface.load();
    discover_text_support(*run, context, table);
    run->conversion.context = context;
    run->conversion.native = table;
    return run;
}

nb::object label_key(const char *label) {
    PyObject *key = PyUnicode_DecodeUTF8(label, Py_ssize_t(std::strlen(label)), nullptr);
    if (!key) raise_python_error();
    return nb::steal(key);
}

// The value cell of an entity to output, made from its reference.
KVALvalue output_cell(int type, void *reference) {
    KVALvalue cell;
    cell.u = 0;
    int structure = type & KVAL_TYPE_STRUCT_MASK, base = type & KVAL_TYPE_BASE_MASK;
    bool by_reference = structure == KVAL_STRUCT_ARRAY || structure == KVAL_STRUCT_SET ||
                        structure == KVAL_STRUCT_LIST || structure == KVAL_STRUCT_PARAM ||
                        (structure == KVAL_STRUCT_CONST && held_by_reference(base));
    if (by_reference) {
        cell.ref = reference;
    } else if (base == KVAL_BASE_INTEGER || base == KVAL_BASE_BOOLEAN) {
        std::memcpy(&cell.i, reference, sizeof cell.i);
    } else if (base == KVAL_BASE_REAL) {
        std::memcpy(&cell.r, reference, sizeof cell.r);
    } else if (base == KVAL_BASE_STRING) {
        std::memcpy(&cell.s, reference, sizeof cell.s);
    } else {
        cell.ref = reference;
    }
    return cell;
}

void initialise_one(const conversion_env &env, const array_identity &who, void *reference, int type,
                    PyObject *value) {
    int base = type & KVAL_TYPE_BASE_MASK;
    switch (type & KVAL_TYPE_STRUCT_MASK) {
        case KVAL_STRUCT_ARRAY:
            return init_array_from_python(env, static_cast<KVALarray>(reference), base, value, who);
        case KVAL_STRUCT_SET:
            return init_set_from_python(env, static_cast<KVALset>(reference), base, value, who.label);
        case KVAL_STRUCT_LIST:
            return init_list_from_python(env, static_cast<KVALlist>(reference), base, value, who.label);
        default:
            try {
                return init_scalar_from_python(env, reference, base, value);
            } catch (const bad_cast &) {
                std::string message = "bad cast: '" + std::string(who.label) + "' is " + value_phrase(base) +
                                      ", it was given " + short_repr(value) + " (" +
                                      type_phrase(value) + ")";
                raise_runtime_error(message.c_str());
            }
    }
}

// "TEXT: MESSAGE" for a failure with a message, "TEXT" without one.
void report_label_failure(const char *what, const char *label) {
    std::string message = current_exception_text("");
    if (message.empty()) {
        print_to_sys("stderr", "vordapy: failed to %s '%s'\n", what, label);
    } else {
        print_to_sys("stderr", "vordapy: failed to %s '%s': %s\n", what, label, message.c_str());
    }
}

}  // namespace

// Hands the conversions a memo of the strings they make, for the scope of
// one driver call.
class memo_in_use {
public:
    memo_in_use(conversion_env &env, string_memo &memo) : env_(env) { env_.strings = &memo; }
    ~memo_in_use() { env_.strings = nullptr; }
    memo_in_use(const memo_in_use &) = delete;
    memo_in_use &operator=(const memo_in_use &) = delete;

private:
    conversion_env &env_;
};

int driver_init_from(KVALexecctx *context, void *, int count, const char *const *labels, const int *types,
                     void *const *references, int *initialised) noexcept {
    if (!python_alive()) {
        stop_run_without_python(context);
        return count;
    }
    gil_hold gil;
    RunContext *run = run_for_conversion(context);
    if (!run || run->uncaught.is_valid()) return count;
    *initialised = 0;
    string_memo labels_made;
    memo_in_use memo(run->conversion, labels_made);
    for (int i = 0; i < count; ++i) {
        try {
            nb::object key = label_key(labels[i]);
            PyObject *value = PyDict_GetItemWithError(run->input.ptr(), key.ptr());  // borrowed
            if (!value) {
                if (PyErr_Occurred()) raise_python_error();
                print_to_sys("stderr", "vordapy: input '%s' not provided\n", labels[i]);
                continue;
            }
            nb::object held = nb::borrow(value);
            initialise_one(run->conversion, array_identity{run->model->handle, labels[i]}, references[i], types[i],
                           value);
            ++*initialised;
        } catch (...) {
            if (keep_current_for_caller(context)) break;  // the run stops: the other labels are left
            report_label_failure("initialize", labels[i]);
        }
    }
    return count - *initialised;
}

int driver_init_to(KVALexecctx *context, void *, int count, const char *const *labels, const int *types,
                   void *const *references) noexcept {
    if (!python_alive()) {
        stop_run_without_python(context);
        return count;
    }
    gil_hold gil;
    RunContext *run = run_for_conversion(context);
    if (!run || run->uncaught.is_valid()) return count;
    int transferred = 0;
    for (int i = 0; i < count; ++i) {
        try {
            nb::object key = label_key(labels[i]);
            nb::object value = to_python_value(run->model->handle, &run->conversion, types[i],
                                               output_cell(types[i], references[i]), false);
            if (!value.is_valid()) raise_bad_cast();
            if (PyDict_SetItem(run->output.ptr(), key.ptr(), value.ptr()) < 0) raise_python_error();
            ++transferred;
        } catch (...) {
            if (keep_current_for_caller(context)) break;
            report_label_failure("output", labels[i]);
        }
    }
    return count - transferred;
}

}  // namespace vordapy
