#include "model/model.h"

#include "base/errors.h"
#include "base/process_state.h"
#include "base/py_ref.h"
#include "base/py_stream.h"
#include "base/py_text.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace vordapy {

Model::Model(KVALmodel loaded) : handle(loaded), symbols(new_dict()) {}

// Copying an unloaded model gives another unloaded one. Otherwise the runtime loads a second
// instance, so each Model unloads its own handle.
Model::Model(const Model &source) : symbols(new_dict()) {
    if (!source.handle) return;
    char number[32] = {};
    // The source is identified by its number in decimal, so model 12 is passed as "12".
    std::snprintf(number, sizeof number, "%d", source.property(KVAL_PROP_NUMBER).i);
    handle = KVALloadmodsec(number, "*", "!CLONE!", nullptr, nullptr, nullptr);
    if (!handle) throw std::runtime_error("KVALloadmodsec: error cloning model.");
}

Model::Model(Model &&source)
    : handle(source.handle), exit_code(source.exit_code), exec_status(source.exec_status), symbols(new_dict()) {
    // Without this the destructor of the moved-from object would unload the model its new owner is
    // using.
    source.handle = nullptr;
}

Model::~Model() { drop(); }

void Model::check_loaded() const {
    if (!handle) throw std::runtime_error("Attempt to access an unloaded Model.");
}

void Model::drop() noexcept {
    if (!handle) return;
    // Once the runtime has finished, the handle is only forgotten; no unload call is made.
    if (runtime_finished) {
        handle = nullptr;
    } else {
        release();
    }
}

namespace {

// Waits until the model's run has ended, giving the interpreter lock up
// meanwhile: the run's driver calls need it to get to their end. A run that
// does not heed the stop request within a second is terminated.
void wait_for_run_end(KVALmodel handle) {
    bool holds_lock = python_callable();
    auto terminate_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool terminated = false;
    while (KVALisrunmod(handle)) {
        // A run that ends after 400 ms is never terminated. One still active after a second gets a
        // single terminate request, and the loop goes on polling until the runtime reports the
        // end.
        if (!terminated && std::chrono::steady_clock::now() > terminate_at) {
            (void)KVALtermrunmod(handle);
            terminated = true;
        }
        // The lock is given up only if this thread held it, and is taken back before the next
        // check.
        PyThreadState *saved = holds_lock ? PyEval_SaveThread() : nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (saved) PyEval_RestoreThread(saved);
    }
}

}  // namespace

void Model::release() noexcept {
    try {
        if (KVALisrunmod(handle)) {
            (void)KVALstoprunmod(handle);
            if (runner == std::this_thread::get_id()) {
                // Asked for from inside the run (a driver call): the run
                // cannot end while this waits, so it unloads when it returns.
                release_after_run = true;
                // The handle stays set here, so check_loaded still passes for the rest of the run.
                return;
            }
            wait_for_run_end(handle);
        }
        // Lets go of the registered objects before unloading. If the unload then fails, the
        // registry is already empty but the handle remains set.
        symbols = new_dict();
        if (int result = KVALunloadmod(handle)) native_call_error("KVALunloadmod", result);
        handle = nullptr;
    } catch (const std::exception &error) {
        // The function is noexcept and runs from the destructor, so an escaping exception would
        // end the process; it is printed instead.
        print_to_sys("stderr", "Unexpected exception during Model destruction: %s\n", error.what());
    }
}

// Does not check the handle, so callers must. They must also read the cell member that fits the
// property, such as s for text.
KVALvalue Model::property(int code) const {
    KVALvalue cell;
    cell.u = 0;
    if (int result = KVALgetmodprop(handle, code, &cell)) native_call_error("KVALgetmodprop", result);
    return cell;
}

int32_t security_word(const Model &model) { return model.property(KVAL_PROP_SECSTATUS).i; }

Model load_model(nb::handle bim_path, nb::handle flags, nb::handle password_file, nb::handle private_key_file,
                 nb::handle public_keys_file) {
    std::optional<std::string> path = py_str(bim_path.ptr());
    std::optional<std::string> flag_text = py_str(flags.ptr());
    SecretText password(py_str(password_file.ptr()));
    SecretText private_key(py_str(private_key_file.ptr()));
    SecretText public_keys(py_str(public_keys_file.ptr()));  // may be a secret key in the wrong place
    if (!path) throw std::runtime_error("load_model: bim_path must not be None");
    KVALmodel handle;
    if (!flag_text && !password.text && !private_key.text && !public_keys.text) {
        handle = KVALloadmod(path->c_str(), "*");
    } else {
        handle = KVALloadmodsec(path->c_str(), "*", c_text(flag_text), c_text(password.text),
                                c_text(private_key.text), c_text(public_keys.text));
    }
    if (!handle) throw std::runtime_error("KVALloadmod: model object not loaded.");
    return Model(handle);
}

// ---- status objects --------------------------------------------------------

Model::ProblemStatus::ProblemStatus(nb::object owner) : owner_(std::move(owner)), model_(nb::inst_ptr<Model>(owner_)) {}

int32_t Model::ProblemStatus::status_code() const {
    // Holding the owner keeps the Model object alive but not loaded, since a with block may have
    // dropped it meanwhile.
    model_->check_loaded();
    return KVALgetprobstat(model_->handle);
}

bool Model::ProblemStatus::is_problem_valid() const {
    int32_t s = status_code();
    return s != KVAL_PROBSTAT_NONE && !(s & KVAL_PROBSTAT_INVALID);
}

bool Model::ProblemStatus::is_solution_available() const {
    int32_t s = status_code();
    return s != KVAL_PROBSTAT_NONE && (s & KVAL_PROBSTAT_SOLUTION);
}

bool Model::ProblemStatus::is_optimization_finished() const {
    int32_t s = status_code();
    // Without the solution bit the answer is false, whatever the result bits say.
    return s != KVAL_PROBSTAT_NONE && (s & KVAL_PROBSTAT_SOLUTION) &&
           (s & KVAL_PROBSTAT_RESULT_MASK) != KVAL_PROBSTAT_UNFINISHED;
}

bool Model::ProblemStatus::has_result(int32_t code) const {
    int32_t s = status_code();
    // The masked field is compared as a whole, so a result code that merely shares bits with
    // another does not match.
    return s != KVAL_PROBSTAT_NONE && (s & KVAL_PROBSTAT_SOLUTION) && (s & KVAL_PROBSTAT_RESULT_MASK) == code;
}

namespace {
std::string text_property(const Model &model, int code) {
    const char *text = model.property(code).s;
    return text ? text : "";
}
}  // namespace

std::string Model::ProblemStatus::iis() const {
    model_->check_loaded();
    return text_property(*model_, KVAL_PROP_PROBIIS);
}

std::string Model::ProblemStatus::explanation() const {
    model_->check_loaded();
    return text_property(*model_, KVAL_PROP_PROBEXPLAIN);
}

bool Model::ProblemStatus::outcome_handled() const {
    model_->check_loaded();
    return model_->property(KVAL_PROP_PROBHANDLED).i != 0;
}

Model::SecurityStatus::SecurityStatus(nb::object owner) : owner_(std::move(owner)), model_(nb::inst_ptr<Model>(owner_)) {}

int32_t Model::SecurityStatus::status_code() const {
    model_->check_loaded();
    return security_word(*model_);
}

bool Model::SecurityStatus::is_signature_checked() const {
    int32_t v = status_code();
    // Any non-zero value in the check field counts as checked, whatever the outcome was.
    return (v & KVAL_SECSTAT_SIGNED) && (v & KVAL_SECSTAT_CHECK_MASK);
}

bool Model::SecurityStatus::is_signature_verified() const {
    constexpr int32_t kSignedAndChecked = KVAL_SECSTAT_SIGNED | KVAL_SECSTAT_CHECK_MASK;
    // One comparison requires the signed bit and a check field exactly equal to the verified
    // value, so any other check outcome gives false.
    return (status_code() & kSignedAndChecked) == (KVAL_SECSTAT_SIGNED | KVAL_SECSTAT_VERIFIED);
}

}  // namespace vordapy
