/*
 * Implements a test driver that logs the calls made to it and answers them as a test has arranged.
 * The runtime reaches it through a chain of constant tables: init_extension hands out kRecord,
 * which leads to the services, the drivers and finally the entry points. Those are static
 * functions, so they share the one Recorder returned by the(). The log, inputs and failures are
 * guarded by mu_, but the entry points read fill, take, take_blocks and block_result without it,
 * so set these before a run starts.
 */
#include "tests/recorder.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace kval::test {

namespace {

// Null until the runtime calls init_extension. reset() leaves it alone, because the extension
// stays registered for the whole process.
std::atomic<const KVALnifn *> g_native{nullptr};

template <class F>
const void *entry(F f) {
    // The cast drops the type, so each table row names the expected signature as template argument
    // and a mismatched function fails to compile.
    return reinterpret_cast<const void *>(f);
}

// These tables need static storage, since the runtime is given pointers to them. A zero or null
// entry ends each one.
const KVALdriverop kTable[] = {
    {KVAL_DRV_INITFROM, entry<KVALdrv_initfrom>(&Recorder::init_from)},
    {KVAL_DRV_INITTO, entry<KVALdrv_initto>(&Recorder::init_to)},
    {KVAL_DRV_OPEN, entry<KVALdrv_open>(&Recorder::open)},
    {KVAL_DRV_CLOSE, entry<KVALdrv_close>(&Recorder::close)},
    {KVAL_DRV_READ, entry<KVALdrv_read>(&Recorder::read)},
    {KVAL_DRV_WRITE, entry<KVALdrv_write>(&Recorder::write)},
    {KVAL_DRV_DESC, "recording test driver"},
    {0, nullptr},
};
const KVALdriver kDrivers[] = {{"rec", kTable}, {nullptr, nullptr}};
const KVALservice kServices[] = {{KVAL_SERVICE_DRIVERS, kDrivers}, {0, nullptr}};
const KVALextiface kRecord = {0, nullptr, 0, nullptr, 0, nullptr, 2, kServices};

int init_extension(const KVALnifn *ni, int *version, int *library, const void **record) {
    *version = KVAL_NATIVE_INTERFACE_VERSION;
    *library = 1;
    *record = &kRecord;
    g_native.store(ni);
    return 0;
}

// The sixth pointer-sized word of the context, read by its byte offset as
// an extension built without our header would read it.
void *user_of(KVALexecctx *ctx) {
    if (!ctx) return nullptr;
    void *user;
    // Five words of 8 bytes come first, 5 * 8 = 40, so the offset holds for 64-bit pointers.
    std::memcpy(&user, reinterpret_cast<const char *>(ctx) + 40, sizeof user);
    return user;
}

// Builds the record for both block entries. Labels are copied into strings, so the record does not
// depend on the caller's arrays afterwards.
DriverCall block_call(const char *op, KVALexecctx *ctx, int n, const char *const *labels, const int *types) {
    DriverCall c;
    c.op = op;
    c.user = user_of(ctx);
    for (int i = 0; i < n; ++i) {
        c.labels.push_back(labels[i]);
        c.types.push_back(types[i]);
    }
    return c;
}

}  // namespace

Recorder &Recorder::the() {
    static Recorder r;
    return r;
}

void Recorder::install() {
    // Runs again for each fixture test with the same name and callback; the result is not looked
    // at.
    KVALregstatdso("rectest", &init_extension);
    the().reset();
}

const KVALnifn *Recorder::native() { return g_native.load(); }

void Recorder::reset() {
    std::lock_guard lock(mu_);
    calls_.clear();
    inputs_.clear();
    fail_open_.clear();
    fail_write_.clear();
    take_blocks = true;
    block_result = 0;
    fill = nullptr;
    take = nullptr;
}

void Recorder::add(DriverCall c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
}

// Returns a copy made under the lock, so a test can walk through it while a model is still adding
// calls.
std::vector<DriverCall> Recorder::calls() {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<DriverCall> Recorder::calls_of(const std::string &op) {
    std::vector<DriverCall> out;
    for (DriverCall &c : calls())
        if (c.op == op) out.push_back(c);
    return out;
}

// Joins the data in call order, across separate opens of the same name: writes of "ab" and "c"
// give "abc". Writes that were made to fail are included, because write() logs before it decides.
std::string Recorder::written(const std::string &name) {
    std::string out;
    for (const DriverCall &c : calls())
        if (c.op == "write" && c.name == name) out += c.data;
    return out;
}

// piece caps the bytes served per read, and 0 means no cap. A second call for the same name
// replaces the first.
void Recorder::set_input(const std::string &name, const std::string &bytes, unsigned piece) {
    std::lock_guard lock(mu_);
    inputs_[name] = {bytes, piece};
}

void Recorder::fail_open(const std::string &name) {
    std::lock_guard lock(mu_);
    fail_open_.insert(name);
}

void Recorder::fail_write(const std::string &name) {
    std::lock_guard lock(mu_);
    fail_write_.insert(name);
}

void *Recorder::open(KVALexecctx *ctx, int *mode, const char *name) {
    Recorder &r = the();
    DriverCall c;
    c.op = "open";
    c.name = name ? name : "";
    c.mode = *mode;
    c.user = user_of(ctx);
    // Logged before the failure check and before the init bit is cleared, so a refused open shows
    // up too, with the mode as received. add() takes mu_, which is not recursive, so it must not
    // be called with the lock held.
    r.add(c);
    {
        std::lock_guard lock(r.mu_);
        if (r.fail_open_.count(c.name)) return nullptr;
    }
    auto h = std::make_unique<Handle>();
    h->name = c.name;
    if (*mode & KVAL_OPEN_INIT) {
        h->init = true;
        // The change goes back to the caller through mode; with take_blocks false the bit stays
        // set.
        if (r.take_blocks) *mode &= ~KVAL_OPEN_INIT;
    }
    // The caller now owns the handle, until close() takes it back and deletes it.
    return h.release();
}

int Recorder::close(KVALexecctx *ctx, void *handle) {
    std::unique_ptr<Handle> h(static_cast<Handle *>(handle));
    DriverCall c;
    c.op = "close";
    c.name = h->name;
    c.user = user_of(ctx);
    the().add(c);
    return 0;
}

int Recorder::read(KVALexecctx *ctx, void *handle, void *dst, unsigned max) {
    Recorder &r = the();
    auto *h = static_cast<Handle *>(handle);
    DriverCall c;
    c.op = "read";
    c.name = h->name;
    c.user = user_of(ctx);
    std::string bytes;
    unsigned piece = 0;
    {
        std::lock_guard lock(r.mu_);
        auto it = r.inputs_.find(h->name);
        if (it != r.inputs_.end()) {
            bytes = it->second.first;
            piece = it->second.second;
        }
    }
    // The inner min keeps the unsigned subtraction from wrapping if pos lies beyond the input. A
    // name without prepared input has no bytes, so its reads return 0.
    size_t left = bytes.size() - std::min(bytes.size(), h->pos);
    // With 10 bytes prepared, piece 4 and max 100, successive reads return 4, 4, 2 and then 0.
    size_t n = std::min<size_t>(std::min<size_t>(max, piece ? piece : max), left);
    std::memcpy(dst, bytes.data() + h->pos, n);
    h->pos += n;
    c.data.assign(static_cast<char *>(dst), n);
    r.add(c);
    return int(n);
}

int Recorder::write(KVALexecctx *ctx, void *handle, const void *src, unsigned len) {
    Recorder &r = the();
    auto *h = static_cast<Handle *>(handle);
    DriverCall c;
    c.op = "write";
    c.name = h->name;
    c.user = user_of(ctx);
    c.data.assign(static_cast<const char *>(src), len);
    r.add(c);
    std::lock_guard lock(r.mu_);
    // A write either fails as a whole with -1 or reports the full length.
    return r.fail_write_.count(h->name) ? -1 : int(len);
}

int Recorder::init_from(KVALexecctx *ctx, void *, int n, const char *const *labels, const int *types,
                        void *const *refs, int *count) {
    Recorder &r = the();
    r.add(block_call("initfrom", ctx, n, labels, types));
    *count = 0;
    for (int i = 0; i < n; ++i)
        if (r.fill && r.fill(ctx, native(), labels[i], types[i], refs[i])) ++*count;
    // Counts the labels not transferred: with n = 3 and two accepted by fill, count is 2 and the
    // result 1, plus block_result. Without a fill callback the result starts from n.
    return n - *count + r.block_result;
}

int Recorder::init_to(KVALexecctx *ctx, void *, int n, const char *const *labels, const int *types,
                      void *const *refs) {
    Recorder &r = the();
    r.add(block_call("initto", ctx, n, labels, types));
    // Unlike in init_from, take cannot reject a label, so only block_result decides the outcome.
    for (int i = 0; i < n; ++i)
        if (r.take) r.take(ctx, labels[i], types[i], refs[i]);
    return r.block_result;
}

}  // namespace kval::test
