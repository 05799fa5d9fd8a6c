// Test control: forced results and recorded calls (see kvaltest.h).
#include "kvaltest.h"
#include "security/keys.h"
#include "testctl/hooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace kval::testctl {

namespace {

// The names a test may force.
constexpr const char *kForceable[] = {
    "KVALinit", "KVALfinish", "KVALregstatdso", "KVALgetmodprop", "KVALgetmodprop.11",
    "KVALgetmodprop.12", "KVALunloadmod", "KVALresetmod", "KVALcompmod", "KVALcompmodsec",
    "KVALloadmod", "KVALloadmodsec", "KVALgetprobstat", "KVALsetdefstream",
    "KVALsetdefworkdir", "KVALexportprob", "KVALremovetmpdir", "KVALgetfirstarrtruentry",
    "KVALgetannotations", "KVALdbg_runmod", "KVALdbg_runmod.point",
};

// Names match exactly and null is refused, so that a misspelt name gives the test -1 instead of a
// result stored under it.
bool forceable(const char *name) {
    if (!name) return false;
    for (const char *n : kForceable)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// calls counts since the last reset, but args holds only the latest call's arguments; nullopt
// stands for a null pointer.
struct Recorded {
    int calls = 0;
    bool made = false;
    std::vector<std::optional<std::string>> args;
};

// The functions below hold mu while they use the other fields. In forced_text a missing entry
// means not forced, while an entry holding nullopt means forced to null.
struct State {
    std::mutex mu;
    std::map<std::string, int> forced;
    std::map<std::string, std::optional<std::string>> forced_text;
    bool annotations_forced = false;
    int annotations_count = 0;
    std::vector<std::string> annotations;
    std::map<std::string, Recorded> calls;
    std::string arg_answer;
    FILE *trace = nullptr;

    ~State() {
        if (trace) std::fclose(trace);
    }
};

// Lets the hooks return without taking the lock; once set it is not cleared, not even by
// kvaltest_reset.
std::atomic<bool> g_active{false};

State &state() {
    static State *s = new State;  // outlives every exit-time call
    return *s;
}

// Called by the query functions too, so recording starts with the first kvaltest_ call that gets
// past its argument check; earlier library calls are not counted.
State &activate() {
    g_active.store(true, std::memory_order_release);
    return state();
}

std::optional<std::string> render(const Arg &a) {
    char buf[32];
    switch (a.kind) {
    case Arg::Text:
        if (!a.text) return std::nullopt;
        return std::string(a.text);
    case Arg::SecretText:
        if (!a.text) return std::nullopt;
        return std::string(kval::security::might_hold_key(a.text) ? "(withheld)" : a.text);
    case Arg::Int:
        std::snprintf(buf, sizeof buf, "%lld", a.num);
        return std::string(buf);
    case Arg::Ptr:
        if (!a.ptr) return std::nullopt;
        std::snprintf(buf, sizeof buf, "%p", a.ptr);
        return std::string(buf);
    }
    return std::nullopt;
}

}  // namespace

bool active() { return g_active.load(std::memory_order_acquire); }

// Counts the call and replaces the arguments kept from the previous one, then writes the trace
// line under the same lock so that lines from several threads do not mix.
void record(const char *function, std::initializer_list<Arg> args) {
    if (!active()) return;
    State &s = state();
    std::lock_guard lock(s.mu);
    Recorded &r = s.calls[function];
    ++r.calls;
    r.made = true;
    r.args.clear();
    for (const Arg &a : args) r.args.push_back(render(a));
    if (s.trace) {
        std::string line = function;
        for (const auto &a : r.args) line += "\t" + (a ? *a : std::string("(null)"));
        std::fprintf(s.trace, "%s\n", line.c_str());
        // Flushed per line so that lines already written survive a later crash of the process.
        std::fflush(s.trace);
    }
}

std::optional<int> forced(const char *function) {
    if (!active()) return std::nullopt;
    State &s = state();
    std::lock_guard lock(s.mu);
    auto it = s.forced.find(function);
    if (it == s.forced.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> forced_text(const char *function, bool &is_null) {
    is_null = false;
    if (!active()) return std::nullopt;
    State &s = state();
    std::lock_guard lock(s.mu);
    auto it = s.forced_text.find(function);
    if (it == s.forced_text.end()) return std::nullopt;
    // Forced to "x": returns "x" with is_null false. Forced to null: returns an empty string with
    // is_null true. The unforced case has already returned nullopt.
    is_null = !it->second.has_value();
    return it->second.value_or("");
}

bool forced_annotations(int &count, std::vector<std::string> &texts) {
    if (!active()) return false;
    State &s = state();
    std::lock_guard lock(s.mu);
    if (!s.annotations_forced) return false;
    count = s.annotations_count;
    texts = s.annotations;
    return true;
}

}  // namespace kval::testctl

using namespace kval::testctl;

extern "C" {

int kvaltest_force(const char *function, int result) {
    if (!forceable(function)) return -1;
    State &s = activate();
    std::lock_guard lock(s.mu);
    s.forced[function] = result;
    return 0;
}

int kvaltest_force_text(const char *function, const char *text) {
    if (!function || std::strcmp(function, "KVALgetmodprop.12") != 0) return -1;
    State &s = activate();
    std::lock_guard lock(s.mu);
    s.forced_text[function] = text ? std::optional<std::string>(text) : std::nullopt;
    return 0;
}

int kvaltest_force_annotations(int count, const char *const *texts) {
    State &s = activate();
    std::lock_guard lock(s.mu);
    s.annotations_forced = true;
    s.annotations_count = count;
    s.annotations.clear();
    // count is kept as given even when texts is null: 3 with a null array answers 3 and no texts.
    // A null element becomes an empty string.
    for (int i = 0; i < count && texts; ++i) s.annotations.push_back(texts[i] ? texts[i] : "");
    return 0;
}

int kvaltest_unforce(const char *function) {
    if (!forceable(function)) return -1;
    State &s = activate();
    std::lock_guard lock(s.mu);
    s.forced.erase(function);
    s.forced_text.erase(function);
    if (std::strcmp(function, "KVALgetannotations") == 0) s.annotations_forced = false;
    return 0;
}

// Leaves an open trace file and the active flag as they are, so recording goes on, with counts
// from zero.
void kvaltest_reset(void) {
    State &s = activate();
    std::lock_guard lock(s.mu);
    s.forced.clear();
    s.forced_text.clear();
    s.annotations_forced = false;
    s.annotations.clear();
    s.calls.clear();
}

int kvaltest_calls(const char *function) {
    if (!function) return 0;
    State &s = activate();
    std::lock_guard lock(s.mu);
    auto it = s.calls.find(function);
    return it == s.calls.end() ? 0 : it->second.calls;
}

int kvaltest_argc(const char *function) {
    if (!function) return -1;
    State &s = activate();
    std::lock_guard lock(s.mu);
    auto it = s.calls.find(function);
    // -1 means no recorded call, 0 a call without arguments.
    return it == s.calls.end() || !it->second.made ? -1 : static_cast<int>(it->second.args.size());
}

// Null can mean no recorded call, an index out of range or an argument that was itself null.
const char *kvaltest_arg(const char *function, int index) {
    if (!function) return nullptr;
    State &s = activate();
    std::lock_guard lock(s.mu);
    auto it = s.calls.find(function);
    if (it == s.calls.end() || index < 0 || size_t(index) >= it->second.args.size()) return nullptr;
    const auto &a = it->second.args[size_t(index)];
    if (!a) return nullptr;
    // Copied because a later record call clears args; the returned pointer holds until the next
    // kvaltest_arg that finds a text.
    s.arg_answer = *a;
    return s.arg_answer.c_str();
}

int kvaltest_trace(const char *path) {
    State &s = activate();
    std::lock_guard lock(s.mu);
    // The old file is closed first, so a failed open leaves tracing off; mode "a" keeps what the
    // file already held.
    if (s.trace) std::fclose(s.trace);
    s.trace = nullptr;
    if (!path) return 0;
    s.trace = std::fopen(path, "a");
    return s.trace ? 0 : -1;
}

}  // extern "C"
