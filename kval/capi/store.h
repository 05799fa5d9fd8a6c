// The model store: every loaded model instance, by handle and by number.
// A loaded program is shared, immutable, by all instances made from it
// (clones); each instance has its own number, default streams, run state
// and (when it runs) its own data. Handles are checked against the store
// on every call, so a stale or foreign handle fails cleanly.
#pragma once

#include "exec/exec_data.h"
#include "kval.h"
#include "program/program.h"
#include "runtime/loader.h"
#include "runtime/run_control.h"
#include "runtime/settings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kval {

// One loaded model instance, behind one KVALmodel handle.
class ModelInstance {
public:
    ModelInstance(std::shared_ptr<const LoadedProgram> prog, int32_t number, std::string intname)
        : prog_(std::move(prog)), number_(number), intname_(std::move(intname)) {}

    const Program &program() const { return prog_->program; }
    const std::shared_ptr<const LoadedProgram> &shared_program() const { return prog_; }
    uint64_t size() const { return prog_->size; }
    int32_t number() const { return number_; }
    const std::string &internal_name() const { return intname_; }
    KVALmodel handle() { return reinterpret_cast<KVALmodel>(this); }

    // Whether the model runs, on which thread, and its stop and terminate
    // requests.
    RunControl &control() { return control_; }
    bool running() const { return control_.running(); }
    bool runs_here() const { return control_.runs_here(); }

    // The model's data: the state of its last run, or the state right
    // after loading when it has not run since loading or resetting.
    std::shared_ptr<exec::ModelData> data();
    void set_data(std::shared_ptr<exec::ModelData> d);

    // The model's own default streams (unset: the package default).
    settings::ModelStreams &streams() { return streams_; }

    // Puts the model's data back into its state right after loading.
    void reset();

private:
    std::shared_ptr<const LoadedProgram> prog_;
    int32_t number_;
    std::string intname_;
    RunControl control_;
    settings::ModelStreams streams_;
    std::mutex data_mu_;
    std::shared_ptr<exec::ModelData> data_;
};

class ModelStore {
public:
    static ModelStore &the();

    // Makes a new instance of a program with the next model number.
    std::shared_ptr<ModelInstance> add(std::shared_ptr<const LoadedProgram> prog, std::string intname);
    std::shared_ptr<ModelInstance> find(KVALmodel handle) const;
    std::shared_ptr<ModelInstance> find_number(int32_t number) const;
    // Removes an instance; refuses (KVAL_ERR_STATE) while it runs.
    int remove(KVALmodel handle);
    // Removes every instance (when the runtime finishes).
    void clear();
    size_t count() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<const void *, std::shared_ptr<ModelInstance>> by_handle_;
    std::map<int32_t, ModelInstance *> by_number_;
    int32_t next_number_ = 1;
};

}  // namespace kval
