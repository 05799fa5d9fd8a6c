// C interface of entities and types. Types are answered from the loaded
// program. Entity values exist only in a running model's data, which this
// version of the runtime does not create yet: no entity is found, and the
// set, list and array queries (which need a reference obtained from a
// found entity) answer their failure values.
#include "kval.h"
#include "runtime/capi.h"
#include "runtime/store.h"
#include "testctl/hooks.h"

#include <cstring>

using namespace kval;

extern "C" {

int KVALfindident(KVALmodel model, const char *name, KVALvalue *value) {
    return guard(0, [&] {
        testctl::record("KVALfindident", {static_cast<const void *>(model), name});
        if (value) value->u = 0;
        if (!ModelStore::the().find(model) || !name) return 0;
        set_last_error("entity values are not available in this version of the runtime");
        return 0;
    });
}

int KVALfindtypecode(KVALmodel model, const char *type_name) {
    return guard(-1, [&] {
        std::shared_ptr<Model> m = ModelStore::the().find(model);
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
            *value = 0;
            return int(KVAL_OK);
        default:
            return int(KVAL_ERR_ARG);
        }
    });
}

// Without sets, every query describes an empty general set (first
// position above the last).
int KVALgetsettype(KVALset) { return KVAL_TYPE_RANGE_FLAG; }
int KVALgetfirstsetndx(KVALset) { return 0; }
int KVALgetlastsetndx(KVALset) { return -1; }

int KVALgetelsetval(KVALset, int, KVALvalue *value) {
    if (value) value->u = 0;
    return KVAL_ERR_ARG;
}

KVALlistelt KVALgetnextlistelt(KVALlist, KVALlistelt, int *type, KVALvalue *value) {
    if (type) *type = 0;
    if (value) value->u = 0;
    return nullptr;
}

int KVALgetarrdim(KVALarray) { return 0; }

int KVALgetarrsets(KVALarray, KVALset *) {
    return KVAL_ERR_ARG;
}

int KVALgetarrtype(KVALarray) { return 0; }
unsigned int KVALgetarrsize(KVALarray) { return 0; }

int KVALgetfirstarrtruentry(KVALarray array, int *positions) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        testctl::record("KVALgetfirstarrtruentry", {static_cast<const void *>(array)});
        if (auto f = testctl::forced("KVALgetfirstarrtruentry")) return *f;
        (void)positions;
        return int(KVAL_ERR_ARG);
    });
}

int KVALgetnextarrtruentry(KVALarray, int *) {
    return KVAL_ERR_ARG;
}

int KVALgetarrval(KVALarray, const int *, KVALvalue *value) {
    if (value) value->u = 0;
    return KVAL_ERR_ARG;
}

}  // extern "C"
