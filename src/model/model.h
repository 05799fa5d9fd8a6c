// Model: the Python-visible owner of one model loaded into the runtime.
#pragma once

#include "kval.h"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <thread>

namespace vordapy {

// The run under way (run/run_context.h); the Model only points to it.
struct RunContext;

class Model {
public:
    // Takes over a handle the runtime returned for a load.
    explicit Model(KVALmodel loaded);
    // Clones: a further instance of the source's loaded model (an unloaded
    // Model when the source is not loaded).
    Model(const Model &source);
    // Takes over the source's handle and the results of its last run (so a
    // model run before it reaches Python reports that run); the source
    // becomes unloaded and keeps its own symbols.
    Model(Model &&source);
    ~Model();
    Model &operator=(const Model &) = delete;
    Model &operator=(Model &&) = delete;

    // Raises "Attempt to access an unloaded Model." when nothing is loaded.
    void check_loaded() const;
    // Stops a run in progress, drops `symbols` and unloads; never raises
    // (failures are reported on sys.stderr).
    void release() noexcept;
    // The way out of __exit__ and the destructor: after the runtime has been
    // finished the handle is forgotten without calling it.
    void drop() noexcept;

    // Property `code` of the loaded model into a cleared cell.
    KVALvalue property(int code) const;

    KVALmodel handle = nullptr;
    int32_t exit_code = 0;
    int32_t exec_status = 0;
    nanobind::object symbols;  // a dict of our own, never shared
    RunContext *run_context = nullptr;
    // The thread of the run under way, and whether that run is to unload
    // the model when it ends (a release asked for from inside the run).
    std::thread::id runner{};
    bool release_after_run = false;

    class ProblemStatus;
    class SecurityStatus;
};

// Decoded status words. Each holds the Python Model object it came from, so
// that the record stays valid while the status object lives.
class Model::ProblemStatus {
public:
    explicit ProblemStatus(nanobind::object owner);
    int32_t status_code() const;
    bool is_problem_valid() const;
    bool is_solution_available() const;
    bool is_solution_optimal() const { return has_result(KVAL_PROBSTAT_OPTIMAL); }
    bool is_optimization_finished() const;
    bool is_problem_infeasible() const { return has_result(KVAL_PROBSTAT_INFEASIBLE); }
    bool is_problem_unbounded() const { return has_result(KVAL_PROBSTAT_UNBOUNDED); }
    bool is_optimization_failed() const { return has_result(KVAL_PROBSTAT_FAILED); }
    // What explains the last solve's outcome: the irreducible infeasible
    // subset, one row or bound a line; what made the problem not valid;
    // whether the model said it reads the outcome itself.
    std::string iis() const;
    std::string explanation() const;
    bool outcome_handled() const;
    nanobind::handle owner() const { return owner_; }

private:
    bool has_result(int32_t code) const;
    nanobind::object owner_;
    Model *model_;
};

class Model::SecurityStatus {
public:
    explicit SecurityStatus(nanobind::object owner);
    int32_t status_code() const;
    bool is_signed() const { return status_code() & KVAL_SECSTAT_SIGNED; }
    bool is_encrypted() const { return status_code() & KVAL_SECSTAT_ENCRYPTED; }
    bool is_signature_checked() const;
    bool is_signature_verified() const;
    nanobind::handle owner() const { return owner_; }

private:
    nanobind::object owner_;
    Model *model_;
};

// load_model: plain load for a path alone, secured load when any of the
// other arguments is given.
Model load_model(nanobind::handle bim_path, nanobind::handle flags, nanobind::handle password_file,
                 nanobind::handle private_key_file, nanobind::handle public_keys_file);

// The security status word of a loaded model (KVAL_PROP_SECSTATUS).
int32_t security_word(const Model &model);

}  // namespace vordapy
