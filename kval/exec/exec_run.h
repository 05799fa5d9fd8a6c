// One run of a model: its execution context (what every driver entry and
// NativeInterface call receives), its streams, its stop and terminate
// requests and the interpreter state. A Run lives on the stack of
// KVALdbg_runmod and is reached from a context only on the running thread.
#pragma once

#include "exec/exec_data.h"
#include "exec/exec_streams.h"
#include "kval.h"
#include "runtime/run_control.h"
#include "runtime/settings.h"

#include <memory>
#include <string>
#include <vector>

namespace kval::exec {

class Run {
public:
    // A run of the model whose default streams, data and run state are
    // given; `user` is the user pointer of the execution context.
    Run(const settings::ModelStreams &streams, ModelData &data, RunControl &control, void *user);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    KVALexecctx *ctx() { return &ctx_; }
    // The run behind a context, when it is the run of the calling thread.
    static Run *of(KVALexecctx *ctx);
    static Run *current();

    ModelData &data() { return data_; }
    const Program &program() const { return data_.program(); }
    Heap &heap() { return data_.heap(); }

    // Executes the main program; returns the run result code.
    int execute(const char *params);
    int exit_code() const { return exit_code_; }

    // Streams. The default streams (0 in, 1 out, 2 err) open at first use.
    Stream &default_stream(int which);
    StreamObj *default_stream_obj(int which);
    StreamObj *open(const std::string &name, const std::string &mode);
    void close(StreamObj *s);
    // A message to the model's error stream (process stderr when that
    // stream fails, or for a message that arrives while writing to it). A
    // message that the error stream could not take makes a run that would
    // otherwise end OK end with an I/O error.
    void message(const std::string &text) noexcept;

    // Interrupts: checked at the interpreter's safe points.
    int interrupt() const { return control_.interrupt(); }
    const std::atomic<int> *interrupt_word() const { return control_.interrupt_word(); }
    void sleep_ms(int32_t ms);

    // The sets of the init-from block being handed to a driver: entry 11
    // adds to these and only looks values up in any other set.
    std::vector<SetObj *> initialising;
    // Set by entry 104 and cleared by 105: while an array is initialised,
    // entry 11 finds the positions of its index values and adds nothing.
    ArrayObj *array_initialising = nullptr;
    // The array of entry 104 when `ref` is its reference, else null. 104
    // found the reference in the heap, and the heap frees nothing during a
    // driver call (it collects only at the interpreter's safe points), so
    // an equal reference is that array without a look-up.
    ArrayObj *array_being_initialised(const void *ref) const {
        return array_initialising && ref == array_initialising ? array_initialising : nullptr;
    }
    // The system module's context cell of this run (entry 63).
    void *system_cell = nullptr;

    void run_block(const std::string &stream, const InitBlock &block);
    // The run parameter `data.strict`: a data block that leaves an entry of
    // a dense input array without a value ends the run at the block, not
    // at the entry's first read.
    bool strict_data = false;
    void collect_garbage();

private:
    friend class Machine;
    void apply_params(const char *params);
    void close_all(bool report);
    void discard_output();
    void report_failure(const RunError &e);
    void lose_message(const std::string &why) noexcept;

    KVALexecctx ctx_{};
    const settings::ModelStreams &streams_;
    ModelData &data_;
    RunControl &control_;
    int exit_code_ = 0;
    bool in_message_ = false;
    // Why the error stream could not take a message (empty while it could).
    std::string message_lost_;
    std::unique_ptr<Stream> defaults_[settings::kStreamKinds];
    StreamObj *default_objs_[settings::kStreamKinds] = {nullptr, nullptr, nullptr};
    std::vector<std::unique_ptr<Stream>> opened_;
    std::vector<StreamObj *> opened_objs_;
    // Interpreter state, read by the collector and by error messages.
    std::vector<Cell> stack_;
    size_t stack_top_ = 0;
    struct Frame {
        uint32_t routine;
        uint32_t pc;
        size_t base;
    };
    std::vector<Frame> frames_;
    uint32_t cur_routine_ = 0;
    uint32_t cur_pc_ = 0;
    Run *outer_ = nullptr;
};

}  // namespace kval::exec
