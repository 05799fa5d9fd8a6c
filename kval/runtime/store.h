// The model store: every loaded model instance, by handle and by number.
// A loaded program is shared, immutable, by all instances made from it
// (clones); each instance has its own number, default streams and (when
// it runs) its own data. Handles are checked against the store on every
// call, so a stale or foreign handle fails cleanly.
#pragma once

#include "exec/exec_run.h"
#include "kval.h"
#include "program/program.h"
#include "runtime/settings.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace kval {

// A verified program and what its loading cost.
struct LoadedProgram {
    Program program;
    uint64_t size = 0;   // bytes of the BIM image it came from
};

class Model {
public:
    Model(std::shared_ptr<const LoadedProgram> prog, int32_t number, std::string intname)
        : prog_(std::move(prog)), number_(number), intname_(std::move(intname)) {}

    const Program &program() const { return prog_->program; }
    const std::shared_ptr<const LoadedProgram> &shared_program() const { return prog_; }
    uint64_t size() const { return prog_->size; }
    int32_t number() const { return number_; }
    const std::string &internal_name() const { return intname_; }
    KVALmodel handle() { return reinterpret_cast<KVALmodel>(this); }

    bool running() const { return running_.load(std::memory_order_acquire); }

    // One run at a time: begin_run refuses while a run is under way.
    bool begin_run();
    void end_run();
    // Stop (kStop) and terminate (kTerminate) requests; KVAL_ERR_STATE when
    // the model is not running.
    int request(exec::Interrupt what);
    exec::RunControl &control() { return control_; }
    // True on the thread that runs the model.
    bool runs_here() const;

    // The model's data: the state of its last run, or the state right
    // after loading when it has not run since loading or resetting.
    std::shared_ptr<exec::ModelData> data();
    void set_data(std::shared_ptr<exec::ModelData> d);

    // The model's own default stream of a kind (unset: the package default).
    void set_default_stream(settings::StreamKind kind, settings::DefaultStream s);
    settings::DefaultStream default_stream(settings::StreamKind kind) const;

    // Puts the model's data back into its state right after loading.
    void reset();

private:
    std::shared_ptr<const LoadedProgram> prog_;
    int32_t number_;
    std::string intname_;
    std::atomic<bool> running_{false};
    mutable std::mutex mu_;
    std::thread::id runner_;
    exec::RunControl control_;
    std::shared_ptr<exec::ModelData> data_;
    std::optional<settings::DefaultStream> streams_[3];
};

class ModelStore {
public:
    static ModelStore &the();

    // Makes a new instance of a program with the next model number.
    std::shared_ptr<Model> add(std::shared_ptr<const LoadedProgram> prog, std::string intname);
    std::shared_ptr<Model> find(KVALmodel handle) const;
    std::shared_ptr<Model> find_number(int32_t number) const;
    // Removes an instance; refuses (KVAL_ERR_STATE) while it runs.
    int remove(KVALmodel handle);
    // Removes every instance (when the runtime finishes).
    void clear();
    size_t count() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<const void *, std::shared_ptr<Model>> by_handle_;
    std::map<int32_t, Model *> by_number_;
    int32_t next_number_ = 1;
};

}  // namespace kval
