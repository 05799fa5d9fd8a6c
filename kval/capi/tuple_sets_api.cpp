// C interface of compound sets (sets of tuples of basic values): their
// arity, the part of each tuple position, members as part positions, and
// members added from values (the way a caller fills such a set).
#include "exec/exec_heap.h"
#include "exec/exec_objects.h"
#include "kval.h"
#include "runtime/boundary.h"

#include <vector>

using namespace kval;
using namespace kval::exec;

namespace {

SetObj *as_compound(const void *ref) {
    SetObj *s = checked<SetObj>(ref, Kind::Set);
    return s && s->compound() ? s : nullptr;
}

}  // namespace

extern "C" {

int KVALgetsetarity(KVALset set) {
    SetObj *s = as_compound(set);
    return s ? s->arity : 0;
}

int KVALgetsetparts(KVALset set, KVALset *parts) {
    SetObj *s = as_compound(set);
    if (!s || !parts) return KVAL_ERR_ARG;
    for (size_t d = 0; d < s->parts.size(); ++d) parts[d] = reinterpret_cast<KVALset>(static_cast<Obj *>(s->parts[d]));
    return KVAL_OK;
}

int KVALgetsetmember(KVALset set, int32_t position, int32_t *positions) {
    SetObj *s = as_compound(set);
    if (!s || !positions || position < 1 || position > s->members()) return KVAL_ERR_ARG;
    const int32_t *row = s->member(position);
    std::copy(row, row + s->arity, positions);
    return KVAL_OK;
}

int KVALaddsetmember(KVALset set, const KVALvalue *values) { return KVALaddsetmembers(set, 1, values); }

int KVALaddsetmembers(KVALset set, size_t count, const KVALvalue *values) {
    return guard(int(KVAL_ERR_INTERNAL), [&] {
        SetObj *s = as_compound(set);
        if (!s || (!values && count > 0) || !s->heap) return int(KVAL_ERR_ARG);
        const size_t n = size_t(s->arity);
        if (count > SIZE_MAX / n / sizeof(Cell)) return int(KVAL_ERR_ARG);
        std::vector<Cell> cells(count * n);
        for (size_t k = 0; k < count * n; ++k) {
            cells[k].u = values[k].u;
            // Booleans are 0 or 1, strings copied into the model's heap
            // (null is the empty string), as their part sets keep them.
            int32_t base = s->parts[k % n]->base;
            if (base == KVAL_BASE_INTEGER || base == KVAL_BASE_BOOLEAN) cells[k] = cell_int(values[k].i);
        }
        s->add_many_values(*s->heap, cells.data(), count);
        return int(KVAL_OK);
    });
}

}  // extern "C"
