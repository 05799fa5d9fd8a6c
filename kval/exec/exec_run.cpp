#include "exec/exec_run.h"

#include "exec/exec_problem.h"
#include "exec/exec_vm.h"
#include "program/paramtext.h"

#include <cstdio>
#include <optional>

namespace kval::exec {

namespace {
thread_local Run *tl_current = nullptr;
// The runtime's words of an execution context (KVALexecctx::reserved):
// the run, and a check word.
constexpr int kRunWord = 0, kCheckWord = 1;
void *const kContextMagic = reinterpret_cast<void *>(uintptr_t(0x564F524441435458ull));  // "VORDACTX"
// The default streams, by their index.
constexpr int kInput = static_cast<int>(settings::StreamKind::Input);
constexpr int kOutput = static_cast<int>(settings::StreamKind::Output);
constexpr int kError = static_cast<int>(settings::StreamKind::Error);

const char *type_word(int32_t base) {
    switch (base) {
    case KVAL_BASE_INTEGER: return "an integer";
    case KVAL_BASE_REAL: return "a real";
    case KVAL_BASE_BOOLEAN: return "a boolean";
    default: return "a string";
    }
}
}  // namespace

Run::Run(const settings::ModelStreams &streams, ModelData &data, RunControl &control, void *user)
    : streams_(streams), data_(data), control_(control) {
    ctx_.reserved[kRunWord] = this;
    ctx_.reserved[kCheckWord] = kContextMagic;
    ctx_.user = user;
    outer_ = tl_current;
    tl_current = this;
}

Run::~Run() {
    close_all(false);
    data_.release_solver();
    tl_current = outer_;
}

Run *Run::current() { return tl_current; }

Run *Run::of(KVALexecctx *ctx) {
    if (!ctx) return nullptr;
    for (Run *r = tl_current; r; r = r->outer_)
        if (&r->ctx_ == ctx) return r;
    return nullptr;
}

// ---- parameters --------------------------------------------------------------

void Run::apply_params(const char *params) {
    if (!params) return;
    std::vector<ParamValue> values;
    std::string why = parse_param_text(params, values);
    if (!why.empty()) fail_error("parameter text: " + why);
    const Program &p = program();
    for (const ParamValue &v : values) {
        if (v.name.rfind("solver.", 0) == 0) {
            // Reserved names: the solver's settings, which the model's
            // own statements may change later.
            std::string why;
            if (!apply_solver_parameter(data_.solver_settings(), v, why)) fail_error("parameter text: " + why);
            continue;
        }
        if (v.name.rfind("data.", 0) == 0) {
            // Reserved names: how data blocks treat the model's input.
            ParamConverted on;
            if (v.name != "data.strict") fail_error("parameter text: there is no run parameter '" + v.name + "'");
            if (!convert_param(v, KVAL_BASE_BOOLEAN, on))
                fail_error("parameter text: data.strict is a boolean, not '" + v.text + "'");
            strict_data = on.i != 0;
            continue;
        }
        size_t g = 0;
        while (g < p.globals.size() && !(p.globals[g].flags & kGlobalParam && p.globals[g].name == v.name)) ++g;
        if (g == p.globals.size()) fail_error("parameter text: the model has no parameter '" + v.name + "'");
        int32_t base = p.types[p.globals[g].type].base();
        ParamConverted out;
        if (!convert_param(v, base, out))
            fail_error("parameter text: " + v.name + " is " + type_word(base) + ", not '" + v.text + "'");
        Cell &c = data_.globals()[g];
        switch (base) {
        case KVAL_BASE_REAL: c = cell_real(out.r); break;
        case KVAL_BASE_STRING: c = cell_ptr(heap().string(out.s)); break;
        default: c = cell_int(out.i); break;
        }
    }
}

// ---- the run -----------------------------------------------------------------

int Run::execute(const char *params) {
    int status = KVAL_RT_OK;
    try {
        apply_params(params);
        Machine::main(*this, settings::stack_dump_depth());
    } catch (const RunError &e) {
        status = e.code;
        report_failure(e);
    } catch (const std::bad_alloc &) {
        status = KVAL_RT_ERROR;
        report_failure({KVAL_RT_ERROR, "out of memory"});
    } catch (const std::exception &e) {
        status = KVAL_RT_ERROR;
        report_failure({KVAL_RT_ERROR, e.what()});
    }
    try {
        // A terminated run ends at once: output not handed over yet is
        // dropped. Every other run delivers it.
        if (status == KVAL_RT_STOP && interrupt() == kTerminate) discard_output();
        close_all(status == KVAL_RT_OK);
    } catch (const RunError &e) {
        status = e.code;
        report_failure(e);
    }
    // A run whose messages did not reach its error stream did not end
    // well; a run that failed keeps the result of its failure.
    if (status == KVAL_RT_OK && !message_lost_.empty()) status = KVAL_RT_IOERR;
    if (status != KVAL_RT_OK) exit_code_ = 0;
    return status;
}

void Run::report_failure(const RunError &e) {
    // A terminated run ends quietly: what fails after the request (a stream
    // whose driver the finished runtime dropped, say) is its consequence.
    if (e.code == KVAL_RT_STOP || e.message.empty() || interrupt() == kTerminate) return;
    // Messages made by the interpreter carry their place; others name the
    // source file only.
    if (e.message.find(": run-time error: ") != std::string::npos) message(e.message);
    else message(program().source + ": run-time error: " + e.message);
}

void Run::message(const std::string &text) noexcept {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    if (!in_message_) {
        in_message_ = true;
        try {
            Stream &err = default_stream(kError);
            err.write(line);
            err.flush();
            in_message_ = false;
            return;
        } catch (const RunError &e) {
            lose_message(e.message);
        } catch (...) {
            lose_message("cannot write to the error stream");
        }
        in_message_ = false;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void Run::lose_message(const std::string &why) noexcept {
    if (!message_lost_.empty()) return;
    // The process's standard error is the last resort: it also tells, once
    // per run, why the model's error stream failed.
    try {
        message_lost_ = why.empty() ? "cannot write to the error stream" : why;
    } catch (...) {
        return;
    }
    std::fprintf(stderr, "%s: run-time error: %s\n", program().source.c_str(), message_lost_.c_str());
}

void Run::sleep_ms(int32_t ms) {
    if (control_.sleep_ms(ms)) fail(KVAL_RT_STOP, "");
}

void Run::collect_garbage() {
    heap().collect([&](Heap &h) {
        data_.mark_roots(h);
        h.mark_cells(stack_.data(), std::min(stack_top_, stack_.size()));
        for (StreamObj *o : default_objs_)
            if (o) h.mark(o);
        for (StreamObj *o : opened_objs_) h.mark(o);
    });
}

// ---- streams -----------------------------------------------------------------

Stream &Run::default_stream(int which) {
    std::unique_ptr<Stream> &s = defaults_[which];
    if (s && !s->closed()) return *s;
    auto kind = static_cast<settings::StreamKind>(which);
    settings::DefaultStream d = streams_.get(kind);
    bool linbuf = d.flags & KVAL_STREAM_LINBUF;
    if (!d.name) {
        s = process_stream(which, linbuf);
    } else {
        OpenMode mode = which == kInput ? OpenMode::Read : d.flags & KVAL_STREAM_APPEND ? OpenMode::Append : OpenMode::Write;
        s = open_stream(&ctx_, *d.name, mode, linbuf);
    }
    // Messages go to the error stream also after a stop request, whole.
    if (which != kError) s->watch(&control_);
    return *s;
}

StreamObj *Run::default_stream_obj(int which) {
    if (!default_objs_[which]) {
        Stream &s = default_stream(which);
        default_objs_[which] = heap().make<StreamObj>(&s);
    }
    // A default stream reopened after a failure gets its object back.
    default_objs_[which]->stream = &default_stream(which);
    return default_objs_[which];
}

StreamObj *Run::open(const std::string &name, const std::string &mode) {
    OpenMode m;
    if (mode == "r") m = OpenMode::Read;
    else if (mode == "w") m = OpenMode::Write;
    else if (mode == "a") m = OpenMode::Append;
    else fail_error("open mode is \"r\", \"w\" or \"a\", not \"" + mode + "\"");
    opened_.push_back(open_stream(&ctx_, name, m, false));
    opened_.back()->watch(&control_);
    opened_objs_.push_back(heap().make<StreamObj>(opened_.back().get()));
    return opened_objs_.back();
}

void Run::close(StreamObj *o) {
    if (!o->stream) fail_error("stream is already closed");
    for (StreamObj *d : default_objs_)
        if (d == o) {
            // The default streams stay open for the whole run.
            o->stream->flush();
            return;
        }
    for (size_t i = 0; i < opened_objs_.size(); ++i) {
        if (opened_objs_[i] != o) continue;
        std::unique_ptr<Stream> s = std::move(opened_[i]);
        opened_.erase(opened_.begin() + long(i));
        opened_objs_.erase(opened_objs_.begin() + long(i));
        o->stream = nullptr;
        s->close();
        return;
    }
    fail_error("stream is already closed");
}

void Run::discard_output() {
    for (auto &s : opened_) s->discard();
    for (auto &s : defaults_)
        if (s) s->discard();
}

void Run::close_all(bool report) {
    std::optional<RunError> first;
    auto close_one = [&](std::unique_ptr<Stream> &s) {
        if (!s) return;
        // Output is delivered also after a failed run; only a run that
        // ended well turns a failing close into its I/O error.
        try {
            s->close();
        } catch (const RunError &e) {
            if (report && !first) first = e;
        } catch (...) {
            s->close_quietly();
        }
        s.reset();
    };
    for (StreamObj *o : opened_objs_) o->stream = nullptr;
    opened_objs_.clear();
    for (auto &s : opened_) close_one(s);
    opened_.clear();
    for (int which : {kInput, kOutput, kError}) {
        if (default_objs_[which]) default_objs_[which]->stream = nullptr;
        default_objs_[which] = nullptr;
    }
    // The error stream goes last: closing the others may still report.
    close_one(defaults_[kInput]);
    close_one(defaults_[kOutput]);
    if (first) {
        RunError e = *first;
        first.reset();
        report_failure(e);
        close_one(defaults_[kError]);
        throw e;
    }
    close_one(defaults_[kError]);
    if (first) throw *first;
}

}  // namespace kval::exec
