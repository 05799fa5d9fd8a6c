// Data-initialisation blocks. A block on a driver's stream is opened in
// init mode; a driver that takes the block (it clears the init bit) gets
// all its labels at once through its init-from or init-to entry, with the
// type code and a reference of each entity:
//  - basic scalars and constants: the address of the entity's cell;
//  - parameters: the value itself (they cannot change);
//  - texts, sets, lists, arrays, unions: the value's reference.
// Labels the driver could not transfer keep their values; the run goes on.
// Any other block is written or read as text (exec/exec_datafile.h): on a
// file or "mem:" block, or through the handle of a driver that leaves the
// init bit set.
#include "exec/exec_datafile.h"
#include "exec/exec_run.h"
#include "exec/exec_values.h"

#include "runtime/extensions.h"

namespace kval::exec {

namespace {

// Closes a driver's block handle on every way out.
class BlockHandle {
public:
    BlockHandle(KVALexecctx *ctx, const extensions::Driver &d, void *h) : ctx_(ctx), d_(d), h_(h) {}
    ~BlockHandle() {
        if (h_ && d_.close) d_.close(ctx_, h_);
    }
    BlockHandle(const BlockHandle &) = delete;
    BlockHandle &operator=(const BlockHandle &) = delete;
    void *get() const { return h_; }
    void *release() {
        void *h = h_;
        h_ = nullptr;
        return h;
    }
    // Closes now; false when the driver reports a failure.
    bool close() {
        void *h = h_;
        h_ = nullptr;
        return !d_.close || d_.close(ctx_, h) == 0;
    }

private:
    KVALexecctx *ctx_;
    const extensions::Driver &d_;
    void *h_;
};

// The dense arrays an init-from block fills, which must be given every
// entry the model reads: their account of given entries is kept while the
// block runs and settled after it (ArrayObj::begin_input, end_input).
// Arrays with a default, sparse arrays and arrays of other than the basic
// types are not checked.
class InputArrays {
public:
    InputArrays(Run &run, const InitBlock &block) {
        if (block.to) return;
        const Program &p = run.program();
        for (const InitLabel &l : block.labels) {
            const TypeDesc &t = p.types[p.globals[l.global].type];
            if (t.structure() != KVAL_STRUCT_ARRAY || t.sparse || t.base() > KVAL_BASE_LAST_BASIC) continue;
            auto *a = run.heap().find_as<ArrayObj>(run.data().globals()[l.global].p, Kind::Array);
            if (!a) continue;
            a->begin_input();
            arrays_.push_back(a);
        }
    }
    // Settles every account; with `strict` the first entry left without a
    // value ends the run.
    void settle(bool strict) {
        std::string first;
        for (ArrayObj *a : arrays_) {
            std::vector<int32_t> pos(a->sets.size());
            if (!a->end_input(pos.data()) && first.empty()) first = entry_text(*a, pos.data());
        }
        arrays_.clear();
        if (strict && !first.empty()) fail_error(first + " has no value");
    }

private:
    std::vector<ArrayObj *> arrays_;
};

}  // namespace

void Run::run_block(const std::string &stream, const InitBlock &block) {
    std::string driver, rest;
    const char *direction = block.to ? "to" : "from";
    InputArrays inputs(*this, block);
    auto as_text = [&](std::unique_ptr<Stream> s) {
        s->watch(&control_);
        if (block.to) write_block_text(*this, *s, block);
        else read_block_text(*this, *s, block);
        s->close();
        inputs.settle(strict_data);
    };
    if (!split_driver_name(stream, driver, rest)) {
        as_text(open_stream(&ctx_, stream, block.to ? OpenMode::Write : OpenMode::Read, false));
        return;
    }
    std::optional<extensions::Driver> d = extensions::find_driver(driver);
    if (!d || !d->open) fail_io("driver '" + driver + "' cannot open streams");

    int mode = KVAL_OPEN_INIT | (block.to ? KVAL_OPEN_WRITE : KVAL_OPEN_READ);
    BlockHandle handle(&ctx_, *d, d->open(&ctx_, &mode, rest.c_str()));
    if (!handle.get()) fail_io("cannot open \"" + stream + "\" for an init block");
    if (mode & KVAL_OPEN_INIT) {
        // The driver leaves the block to the runtime: it goes as text
        // through the stream the driver opened.
        as_text(adopt_driver_stream(&ctx_, stream, driver, handle.release(), block.to));
        return;
    }
    if (block.to ? !d->init_to : !d->init_from)
        fail_io("driver '" + driver + "' has no init-" + direction + " entry");

    const Program &p = program();
    Cell *g = data_.globals();
    size_t n = block.labels.size();
    std::vector<const char *> labels(n);
    std::vector<int> types(n);
    std::vector<void *> refs(n);
    initialising.clear();
    for (size_t i = 0; i < n; ++i) {
        uint32_t e = block.labels[i].global;
        labels[i] = block.labels[i].label.c_str();
        types[i] = data_.type_code(e);
        const TypeDesc &t = p.types[p.globals[e].type];
        bool by_value = t.structure() != KVAL_STRUCT_SCALAR || t.base() >= KVAL_BASE_FIRST_BY_REFERENCE ||
                        (p.globals[e].flags & kGlobalParam);
        if (!block.to && t.structure() == KVAL_STRUCT_SCALAR && t.base() == KVAL_BASE_TEXT) {
            // The driver writes into the text: give the entity a text of
            // its own, shared with no other value (with the same content,
            // kept when the driver does not transfer the label).
            auto *old = heap().find_as<TextObj>(g[e].p, Kind::Text);
            g[e] = cell_ptr(heap().text(old ? old->c_str() : "")->address());
        }
        if (!block.to && t.structure() == KVAL_STRUCT_SET) initialising.push_back(static_cast<SetObj *>(g[e].p));
        Cell value = g[e];
        if (t.structure() == KVAL_STRUCT_SCALAR && (t.base() == KVAL_BASE_DECISION || t.base() == KVAL_BASE_CONSTRAINT))
            value = data_.exported(t.base(), value);  // the address of its solution value or activity
        refs[i] = by_value ? value.p : static_cast<void *>(&g[e]);
    }
    int count = 0;
    int left = block.to ? d->init_to(&ctx_, handle.get(), int(n), labels.data(), types.data(), refs.data())
                        : d->init_from(&ctx_, handle.get(), int(n), labels.data(), types.data(), refs.data(), &count);
    initialising.clear();
    array_initialising = nullptr;
    // A count of labels not transferred outside 0..n is a fault of the
    // driver, not of the data.
    if (left < 0 || size_t(left) > n || count < 0 || size_t(count) > n)
        fail(KVAL_RT_NIFCT, "driver '" + driver + "' failed in its init-" + direction + " entry (result " +
                                std::to_string(left) + ")");
    if (!handle.close()) fail_io("cannot close \"" + stream + "\" after an init block");
    inputs.settle(strict_data);
}

}  // namespace kval::exec
