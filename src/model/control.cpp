#include "model/control.h"

#include "base/errors.h"
#include "base/py_ref.h"
#include "base/py_text.h"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nb = nanobind;

namespace vordapy {

bool stop_model(Model &model) {
    model.check_loaded();
    // False means there was no run to stop. True means only that the request was sent; the run may
    // still be going on.
    if (!KVALisrunmod(model.handle)) return false;
    (void)KVALstoprunmod(model.handle);
    return true;
}

void terminate_model(Model &model) {
    model.check_loaded();
    (void)KVALtermrunmod(model.handle);
}

void reset_model(Model &model) {
    model.check_loaded();
    if (int result = KVALresetmod(model.handle)) native_call_error("KVALresetmod", result);
}

void export_problem(Model &model, nb::handle options, nb::handle file_name) {
    model.check_loaded();
    std::optional<std::string> options_text = py_str(options.ptr());
    std::optional<std::string> file_text = py_str(file_name.ptr());
    if (int result = KVALexportprob(model.handle, c_text(options_text), c_text(file_text), nullptr)) {
        // The fixed text, then the runtime's reason where it gave one
        // ("No file name to export the problem to.").
        const char *why = KVALgetlasterror();
        std::string reason = why ? why : "";
        try {
            native_call_error("KVALexportprob", result);
        } catch (const std::runtime_error &failure) {
            if (reason.empty()) throw;
            reason[0] = char(std::toupper(static_cast<unsigned char>(reason[0])));
            throw std::runtime_error(failure.what() + reason + ".");
        }
    }
}

void set_model_default_stream(Model &model, int wdm, nb::handle file_name) {
    model.check_loaded();
    std::optional<std::string> name = py_str(file_name.ptr());
    if (int result = KVALsetdefstream(model.handle, wdm, c_text(name))) native_call_error("KVALsetdefstream", result);
}

// Refuses an unloaded model like every other operation, rather than handing
// the runtime a null handle.
nb::dict get_annotations(Model &model, nb::handle ident, nb::handle prefix) {
    model.check_loaded();
    std::optional<std::string> ident_text = py_str(ident.ptr());
    std::optional<std::string> prefix_text = py_str(prefix.ptr());
    // The first call has no buffer and only yields the number of texts, which sizes the vector for
    // the second.
    int count = KVALgetannotations(model.handle, c_text(ident_text), c_text(prefix_text), nullptr, 0);
    if (count < 0) native_call_error("KVALgetannotations", count);
    std::vector<const char *> texts(size_t(count), nullptr);
    if (count > 0)
        (void)KVALgetannotations(model.handle, c_text(ident_text), c_text(prefix_text), texts.data(), count);
    nb::dict result;
    // Texts alternate between name and value. With five texts, pairs (0,1) and (2,3) are stored
    // and the last is ignored; with none, the dictionary stays empty. A repeated name keeps its
    // last value.
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        nb::str name = text_or_empty(texts[i]);
        nb::str value = text_or_empty(texts[i + 1]);
        if (PyDict_SetItem(result.ptr(), name.ptr(), value.ptr()) < 0) raise_python_error();
    }
    return result;
}

void remove_temp_directory() {
    if (int result = KVALremovetmpdir()) native_call_error("KVALremovetmpdir", result);
}

}  // namespace vordapy
