// C interface of the names of an array's index sets: what a caller needs
// to label the dimensions of the array it reads (a table's columns, the
// levels of a pandas index). The names come from the model's program, so
// they are the same in every state of its data and during a run. An
// attribute of an array (`meet.dual`) has the array's index sets.
#include "capi/store.h"
#include "exec/exec_attributes.h"
#include "kval.h"
#include "runtime/boundary.h"

using namespace kval;

namespace {

// The type of the public array of that name, or null.
const TypeDesc *public_array_type(const Program &p, const char *name) {
    for (const Global &g : p.globals) {
        if (g.name != name || !(g.flags & kGlobalPublic) || g.flags & kGlobalHidden) continue;
        if (g.type >= p.types.size()) return nullptr;
        const TypeDesc &t = p.types[g.type];
        return t.structure() == KVAL_STRUCT_ARRAY ? &t : nullptr;
    }
    // `ENTITY.ATTR` of an array of variables or constraints has its index sets.
    exec::NamedAttribute a;
    if (exec::find_named_attribute(p, name, a) && a.array) return &p.types[p.globals[a.global].type];
    return nullptr;
}

}  // namespace

extern "C" {

int KVALgetarrsetnames(KVALmodel model, const char *ident, const char **names, int size) {
    return guard(-1, [&] {
        std::shared_ptr<ModelInstance> m = ModelStore::the().find(model);
        if (!m || !ident) return -1;
        const Program &p = m->program();
        const TypeDesc *t = public_array_type(p, ident);
        if (!t) return -1;
        // A name per dimension: an index range written in the declaration
        // (1..N) is held by a global the compiler made, and the tuple
        // positions of a compound index set are no sets of the model's:
        // neither has a name.
        int dims = 0;
        for (uint32_t set : t->refs) {
            const TypeDesc &st = p.types[p.globals[set].type];
            int width = st.base() == KVAL_BASE_TUPLE ? int(p.types[st.elem].refs.size()) : 1;
            bool named = width == 1 && !(p.globals[set].flags & kGlobalHidden);
            for (int k = 0; k < width; ++k, ++dims)
                if (names && dims < size) names[dims] = named ? p.globals[set].name.c_str() : nullptr;
        }
        return dims;
    });
}

}  // extern "C"
