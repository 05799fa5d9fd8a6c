// C interface of entities and types. Entities are read from the model's
// data: the state its last run left (during a run, on the running thread,
// the current state), or the state right after loading.
#include "capi/store.h"
#include "exec/exec_attributes.h"
#include "exec/exec_data.h"
#include "exec/exec_problem.h"
#include "program/attributes.h"
#include "kval.h"
#include "runtime/boundary.h"
#include "testctl/hooks.h"

#include <cstring>
#include <string_view>

using namespace kval;
using namespace kval::exec;

namespace {

constexpr char kProblemPrefix[] = "problem.";

SetObj *as_set(const void *ref) { return checked<SetObj>(ref, Kind::Set); }
ListObj *as_list(const void *ref) { return checked<ListObj>(ref, Kind::List); }
ArrayObj *as_array(const void *ref) { return checked<ArrayObj>(ref, Kind::Array); }

KVALvalue value_of(Cell c) {
    KVALvalue v;
    v.u = c.u;
    return v;
}

// `ENTITY.ATTR` of a public entity of variables or constraints (a real, or
// an array of reals over its index sets), or `problem.NAME`, a fact of the
// last solve; 0 when the name is neither.
int find_attribute(ModelData &data, const char *name, KVALvalue *value) {
    const Program &p = data.program();
    NamedAttribute a;
    if (find_named_attribute(p, name, a)) {
        Cell c = data.globals()[a.global];
        if (!a.array) {
            if (value) value->r = entity_attribute(data, a.base, a.which, c);
            return KVAL_BASE_REAL;
        }
        ArrayObj *reals = data.attribute_array(name, a.global, a.which);
        if (!reals) return 0;
        if (value) *value = value_of(cell_ptr(reals));
        return KVAL_STRUCT_ARRAY | KVAL_BASE_REAL;
    }
    std::string_view text(name), prefix(kProblemPrefix);
    if (text.substr(0, prefix.size()) != prefix) return 0;
    for (const Global &g : p.globals)
        if (g.name == "problem" && g.flags & kGlobalPublic) return 0;  // an entity of the model hides the problem
    const ProblemAttrName *pa = find_problem_attr(text.substr(prefix.size()));
    if (!pa) return 0;
    if (value) *value = value_of(problem_attribute(data, uint32_t(pa->code)));
    return pa->base;
}

}  // namespace

extern "C" {

int KVALfindident(KVALmodel model, const char *name, KVALvalue *value) {
    return guard(0, [&] {
        testctl::record("KVALfindident", {static_cast<const void *>(model), name});
        if (value) value->u = 0;
        std::shared_ptr<ModelInstance> m = ModelStore::the().find(model);
        if (!m || !name) return 0;
        // A running model's data belongs to the thread that runs it.
        if (m->running() && !m->runs_here()) {
            set_last_error("the model is running in another thread");
            return 0;
        }
        const Program &p = m->program();
        for (size_t g = 0; g < p.globals.size(); ++g) {
            const Global &gl = p.globals[g];
            if (gl.name != name || !(gl.flags & (kGlobalPublic | kGlobalParam)) || gl.flags & kGlobalHidden) continue;
            std::shared_ptr<ModelData> data = m->data();
            const TypeDesc &t = p.types[gl.type];
            Cell c = data->globals()[g];
            if (t.structure() == KVAL_STRUCT_SCALAR && (t.base() == KVAL_BASE_DECISION || t.base() == KVAL_BASE_CONSTRAINT))
                c = data->exported(t.base(), c);  // the address of its solution value or activity
            if (value) *value = value_of(c);
            return int(data->type_code(uint32_t(g)));
        }
        for (const Routine &r : p.routines)
            if (r.is_public && r.name == name) return int(KVAL_STRUCT_ROUTINE);
        return find_attribute(*m->data(), name, value);
    });
}

int KVALfindtypecode(KVALmodel model, const char *type_name) {
    return guard(-1, [&] {
        std::shared_ptr<ModelInstance> m = ModelStore::the().find(model);
        if (!m || !type_name) return -1;
        struct Named {
            const char *name;
            int code;
            bool system;  // a type of the module "vdsystem"
        };
        static constexpr Named kTypes[] = {
            {"integer", KVAL_BASE_INTEGER, false}, {"real", KVAL_BASE_REAL, false},
            {"string", KVAL_BASE_STRING, false},   {"boolean", KVAL_BASE_BOOLEAN, false},
            {"text", KVAL_BASE_TEXT, true},        {"handle", KVAL_BASE_HANDLE, true},
        };
        for (const Named &t : kTypes)
            if (std::strcmp(t.name, type_name) == 0)
                return !t.system || m->program().uses_module("vdsystem") ? t.code : -1;
        return -1;
    });
}

int KVALgettypeprop(KVALmodel model, int base_type, int property, int *value) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        if (!ModelStore::the().find(model) || !value) return int(KVAL_ERR_ARG);
        if (property != KVAL_TYPEPROP_READAS) return int(KVAL_ERR_ARG);
        switch (base_type) {
        case KVAL_BASE_INTEGER:
        case KVAL_BASE_REAL:
        case KVAL_BASE_STRING:
        case KVAL_BASE_BOOLEAN:
            *value = base_type;  // basic values are read as themselves
            return int(KVAL_OK);
        case KVAL_BASE_TEXT:
            // A text value begins with a pointer to its NUL-terminated
            // content, so that it can be read as a string without the
            // system module's services.
            *value = KVAL_BASE_STRING;
            return int(KVAL_OK);
        case KVAL_BASE_HANDLE:   // opaque: cannot be read
        case KVAL_BASE_LINEAR:
        case KVAL_BASE_QUADRATIC:
            *value = 0;
            return int(KVAL_OK);
        case KVAL_BASE_DECISION:
        case KVAL_BASE_CONSTRAINT:
            // The value points to the solution value or the activity.
            *value = KVAL_BASE_REAL;
            return int(KVAL_OK);
        default:
            return int(KVAL_ERR_ARG);
        }
    });
}

// Sets: positions 1 to n in the order of insertion; for a range (range
// flag clear) the first and last positions are its lowest and highest
// value, and every position is the value itself.
int KVALgetsettype(KVALset set) {
    SetObj *s = as_set(set);
    return s ? s->type_code() : 0;
}
int KVALgetfirstsetndx(KVALset set) {
    SetObj *s = as_set(set);
    return s ? s->first() : 1;
}
int KVALgetlastsetndx(KVALset set) {
    SetObj *s = as_set(set);
    return s ? s->last() : 0;
}

int KVALgetelsetval(KVALset set, int position, KVALvalue *value) {
    SetObj *s = as_set(set);
    Cell c;
    if (!s || !value || !s->at(position, c)) {
        if (value) value->u = 0;
        return KVAL_ERR_ARG;
    }
    *value = value_of(c);
    return KVAL_OK;
}

// List elements are named by their number (1 for the first).
KVALlistelt KVALgetnextlistelt(KVALlist list, KVALlistelt prev, int *type, KVALvalue *value) {
    ListObj *l = as_list(list);
    uintptr_t next = reinterpret_cast<uintptr_t>(prev) + 1;
    if (!l || next > l->items.size()) {
        if (type) *type = 0;
        if (value) value->u = 0;
        return nullptr;
    }
    if (type) *type = l->elem_code;
    if (value) *value = value_of(l->items[next - 1]);
    return reinterpret_cast<KVALlistelt>(next);
}

int KVALgetarrdim(KVALarray array) {
    ArrayObj *a = as_array(array);
    return a ? a->dims() : 0;
}

int KVALgetarrsets(KVALarray array, KVALset *sets) {
    ArrayObj *a = as_array(array);
    if (!a || !sets) return KVAL_ERR_ARG;
    for (size_t d = 0; d < a->sets.size(); ++d) sets[d] = reinterpret_cast<KVALset>(static_cast<Obj *>(a->sets[d]));
    return KVAL_OK;
}

int KVALgetarrtype(KVALarray array) {
    ArrayObj *a = as_array(array);
    return a ? a->base : 0;
}

unsigned int KVALgetarrsize(KVALarray array) {
    return guard(0u, [&] {
        ArrayObj *a = as_array(array);
        return a ? a->count() : 0u;
    });
}

int KVALgetfirstarrtruentry(KVALarray array, int *positions) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        testctl::record("KVALgetfirstarrtruentry", {static_cast<const void *>(array)});
        if (auto f = testctl::forced("KVALgetfirstarrtruentry")) return *f;
        ArrayObj *a = as_array(array);
        if (!a || !positions) return int(KVAL_ERR_ARG);
        // No true entry: there is no first one.
        return a->first_entry(positions) ? int(KVAL_OK) : int(KVAL_ERR_STATE);
    });
}

int KVALgetnextarrtruentry(KVALarray array, int *positions) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        ArrayObj *a = as_array(array);
        if (!a || !positions) return int(KVAL_ERR_ARG);
        return a->next_entry(positions) ? int(KVAL_OK) : int(KVAL_ERR_STATE);
    });
}

int KVALgetarrval(KVALarray array, const int *positions, KVALvalue *value) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        ArrayObj *a = as_array(array);
        Cell *e = a && positions ? a->entry(positions, false) : nullptr;
        if (!value) return int(KVAL_ERR_ARG);
        value->u = 0;
        if (!e) return int(KVAL_ERR_ARG);
        bool problem_entry = a->base == KVAL_BASE_DECISION || a->base == KVAL_BASE_CONSTRAINT;
        *value = value_of(problem_entry && a->owner ? a->owner->exported(a->base, *e) : *e);
        return int(KVAL_OK);
    });
}

}  // extern "C"
