#include "exec/exec_native.h"

#include "exec/exec_run.h"
#include "runtime/boundary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace kval::exec {

namespace {

char system_module_tag;  // the handle of "vdsystem" (entry 61)
void *const kSystemModule = &system_module_tag;
// The positions of the system module's services in the messages of
// unavailable ones, apart from those of the NativeInterface.
constexpr size_t kSystemServiceMessageBase = 1000;

// An entry of the table, checked against the type that kval.h declares
// for its position: the conversion compiles only when the signatures match.
template <class Declared>
KVALnifn as_entry(Declared f) {
    return reinterpret_cast<KVALnifn>(f);
}
template <class Declared>
void *as_service(Declared f) {
    return reinterpret_cast<void *>(f);
}

// A position without an operation: fails safely, whatever its caller
// expected (a null pointer, or 0 with nothing done), and says so.
template <size_t N>
intptr_t unavailable() noexcept {
    set_last_error("NativeInterface position " + std::to_string(N) + " is not available in this runtime");
    return 0;
}

// The checked object of a run (Run::of: the run of the context given to an
// entry, null unless it runs on the calling thread).
template <class T>
T *in_run(Run *run, const void *ref, Kind k) {
    if (!run || !ref) return nullptr;
    return run->heap().find_as<T>(ref, k);
}

// A string value given to an entry is read only when the runtime made it:
// null (the empty string), a string of the run's heap, a string constant of
// the program or one of the interpreter's fixed strings. Anything else (an
// integer in the slot, a pointer of the caller's own) is refused rather
// than read as characters.
bool is_run_string(Run *run, const char *s) {
    return !s || run->heap().find_as<StrObj>(s, Kind::String) || is_fixed_string(s) ||
           run->data().is_program_string(s);
}

// A value of an entity's base type that can be read as that type: only
// strings refer to memory among the basic types (texts are checked where
// they are used).
bool readable_as(Run *run, int32_t base, const KVALvalue &value) {
    return base != KVAL_BASE_STRING || is_run_string(run, value.s);
}

// ---- entry 11: add to a set being initialised, or find in an index set ----
int ni_setadd(KVALexecctx *ctx, KVALset set, KVALvalue *value, int *position) noexcept {
    return guard(1, [&] {
        Run *run = Run::of(ctx);
        auto *s = in_run<SetObj>(run, set, Kind::Set);
        // A compound set's members are tuples: KVALaddsetmember adds them.
        if (!s || s->compound() || !value || !readable_as(run, s->base, *value)) return 1;
        Cell v;
        v.u = value->u;
        int32_t pos = 0;
        bool adding = !run->array_initialising &&
                      std::find(run->initialising.begin(), run->initialising.end(), s) != run->initialising.end();
        if (!s->find(v, pos)) {
            if (!adding) return 1;
            if (s->range) {
                // A range grows by consecutive values only.
                if (s->size() == 0) s->set_range(v.i, v.i);
                else if (int64_t(v.i) == int64_t(s->hi) + 1) s->hi = v.i;
                else if (int64_t(v.i) == int64_t(s->lo) - 1) s->lo = v.i;
                else return 1;
                pos = v.i;
            } else {
                pos = s->append(run->heap(), v);
            }
        }
        if (position) *position = pos;
        return 0;
    });
}

// ---- entry 24: store an array entry ---------------------------------------
int ni_arrset(KVALexecctx *ctx, KVALarray array, const int *positions, KVALvalue *value) noexcept {
    return guard(1, [&] {
        Run *run = Run::of(ctx);
        // The array that entry 104 checked needs no look-up for each entry
        // (see Run::array_being_initialised); any other reference does.
        ArrayObj *a = run ? run->array_being_initialised(array) : nullptr;
        if (!a) a = in_run<ArrayObj>(run, array, Kind::Array);
        if (!a || !positions || !value || !readable_as(run, a->base, *value)) return 1;
        Cell *e = a->entry(positions, true);
        if (!e) return 1;
        if (a->base >= KVAL_BASE_FIRST_BY_REFERENCE) {
            if (a->base != KVAL_BASE_TEXT) return 1;
            TextObj *t = run->heap().text("");
            *e = cell_ptr(t->address());
            value->ref = const_cast<void *>(t->address());
            return KVAL_ARRSET_STORAGE;
        }
        switch (a->base) {
        case KVAL_BASE_STRING: *e = cell_ptr(run->heap().shared_string(value->s)); break;
        case KVAL_BASE_BOOLEAN: *e = cell_int(value->i != 0); break;
        case KVAL_BASE_INTEGER: *e = cell_int(value->i); break;
        default: *e = cell_real(value->r); break;
        }
        a->note_given(e);
        return 0;
    });
}

// ---- entry 57: a string value ----------------------------------------------
const char *ni_newstring(KVALexecctx *ctx, const char *text) noexcept {
    return guard<const char *>(nullptr, [&]() -> const char * {
        Run *run = Run::of(ctx);
        if (!run) return nullptr;
        std::string_view value = text ? text : "";
        // A string the model could not hold: null, and the reason.
        if (value.size() > kMaxStringBytes) {
            set_last_error(kStringTooLong);
            return nullptr;
        }
        return run->heap().string(value);
    });
}

// ---- entries 61 and 63: the system module ----------------------------------
void *ni_findmodule(const char *name) noexcept {
    return name && std::strcmp(name, "vdsystem") == 0 ? kSystemModule : nullptr;
}

char *sys_textalloc(KVALexecctx *ctx, void *sysctx, void *text, int length) noexcept {
    return guard<char *>(nullptr, [&]() -> char * {
        Run *run = Run::of(ctx);
        if (!run || sysctx != run || length < 0) return nullptr;
        auto *t = in_run<TextObj>(run, text, Kind::Text);
        return t ? t->resize(size_t(length)) : nullptr;
    });
}

const char *sys_textcstr(KVALexecctx *ctx, void *sysctx, void *text) noexcept {
    Run *run = Run::of(ctx);
    if (!run || sysctx != run) return nullptr;
    auto *t = in_run<TextObj>(run, text, Kind::Text);
    return t ? t->c_str() : nullptr;
}

template <size_t... N>
constexpr std::array<void *, sizeof...(N)> system_table(std::index_sequence<N...>) {
    return {reinterpret_cast<void *>(&unavailable<kSystemServiceMessageBase + N>)...};
}

void **system_services() {
    static std::array<void *, KVAL_SYS_SIZE> table = [] {
        auto t = system_table(std::make_index_sequence<KVAL_SYS_SIZE>());
        t[KVAL_SYS_TEXTALLOC] = as_service<KVALsys_textalloc>(&sys_textalloc);
        t[KVAL_SYS_TEXTCSTR] = as_service<KVALsys_textcstr>(&sys_textcstr);
        return t;
    }();
    return table.data();
}

void **ni_modservices(KVALexecctx *ctx, void *module, void **services) noexcept {
    Run *run = Run::of(ctx);
    if (!run || module != kSystemModule) {
        if (services) *services = nullptr;
        return nullptr;
    }
    if (services) *services = system_services();
    run->system_cell = run;  // the module's context of this run is the run
    return &run->system_cell;
}

// ---- entries 79 and 80: values made for an extension -----------------------
void *ni_newvalue(KVALexecctx *ctx, int base_type, int) noexcept {
    return guard<void *>(nullptr, [&]() -> void * {
        Run *run = Run::of(ctx);
        if (!run || base_type != KVAL_BASE_TEXT) return nullptr;
        TextObj *t = run->heap().text("");
        run->heap().pin(t);
        return const_cast<void *>(t->address());
    });
}

int ni_delvalue(KVALexecctx *ctx, int base_type, void *value) noexcept {
    Run *run = Run::of(ctx);
    auto *t = in_run<TextObj>(run, value, Kind::Text);
    if (!t || base_type != KVAL_BASE_TEXT) return 1;
    return run->heap().unpin(t) ? 0 : 1;
}

// ---- entry 86: append to a list ----------------------------------------------
int ni_listadd(KVALexecctx *ctx, KVALlist list, int base_type, KVALvalue *value) noexcept {
    return guard(1, [&] {
        Run *run = Run::of(ctx);
        auto *l = in_run<ListObj>(run, list, Kind::List);
        if (!l || !value) return 1;
        if ((l->elem_code & KVAL_TYPE_STRUCT_MASK) != KVAL_STRUCT_SCALAR || l->elem_code != base_type) return 1;
        if (!readable_as(run, base_type, *value)) return 1;
        Cell v;
        switch (base_type) {
        case KVAL_BASE_INTEGER: v = cell_int(value->i); break;
        case KVAL_BASE_BOOLEAN: v = cell_int(value->i != 0); break;
        case KVAL_BASE_REAL: v = cell_real(value->r); break;
        case KVAL_BASE_STRING: v = cell_ptr(run->heap().string(value->s ? value->s : "")); break;
        case KVAL_BASE_TEXT: {
            // The list keeps its own copy: the caller releases its value.
            auto *t = in_run<TextObj>(run, value->ref, Kind::Text);
            if (!t) return 1;
            v = cell_ptr(run->heap().text(t->c_str())->address());
            break;
        }
        default: return 1;
        }
        l->items.push_back(v);
        return 0;
    });
}

// ---- entries 104 and 105: an array's initialisation ------------------------
int ni_arrbegin(KVALexecctx *ctx, KVALarray array, int base_type) noexcept {
    Run *run = Run::of(ctx);
    auto *a = in_run<ArrayObj>(run, array, Kind::Array);
    if (!a || a->base != base_type) return 1;
    run->array_initialising = a;
    a->make_room_for_members();
    return 0;
}

int ni_arrend(KVALexecctx *ctx, KVALarray array, int) noexcept {
    Run *run = Run::of(ctx);
    auto *a = in_run<ArrayObj>(run, array, Kind::Array);
    if (!a) return 1;
    if (run->array_initialising == a) run->array_initialising = nullptr;
    return 0;
}

// ---- entry 110: a message to the model's error output ----------------------
int ni_message(KVALexecctx *ctx, const char *text, int) noexcept {
    Run *run = ctx ? Run::of(ctx) : Run::current();
    if (!text) text = "";
    if (run) {
        run->message(text);
    } else {
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
    }
    return 0;
}

template <size_t... N>
std::array<KVALnifn, sizeof...(N)> unavailable_table(std::index_sequence<N...>) {
    return {reinterpret_cast<KVALnifn>(&unavailable<N>)...};
}

}  // namespace

const KVALnifn *native_interface() {
    static const std::array<KVALnifn, KVAL_NI_SIZE> table = [] {
        auto t = unavailable_table(std::make_index_sequence<KVAL_NI_SIZE>());
        t[KVAL_NI_SETADD] = as_entry<KVALni_setadd>(&ni_setadd);
        t[KVAL_NI_ARRSET] = as_entry<KVALni_arrset>(&ni_arrset);
        t[KVAL_NI_NEWSTRING] = as_entry<KVALni_newstring>(&ni_newstring);
        t[KVAL_NI_FINDMODULE] = as_entry<KVALni_findmodule>(&ni_findmodule);
        t[KVAL_NI_MODSERVICES] = as_entry<KVALni_modservices>(&ni_modservices);
        t[KVAL_NI_NEWVALUE] = as_entry<KVALni_newvalue>(&ni_newvalue);
        t[KVAL_NI_DELVALUE] = as_entry<KVALni_delvalue>(&ni_delvalue);
        t[KVAL_NI_LISTADD] = as_entry<KVALni_listadd>(&ni_listadd);
        t[KVAL_NI_ARRBEGIN] = as_entry<KVALni_arrbegin>(&ni_arrbegin);
        t[KVAL_NI_ARREND] = as_entry<KVALni_arrend>(&ni_arrend);
        t[KVAL_NI_MESSAGE] = as_entry<KVALni_message>(&ni_message);
        return t;
    }();
    return table.data();
}

}  // namespace kval::exec
