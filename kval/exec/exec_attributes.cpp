#include "exec/exec_attributes.h"

#include "exec/exec_data.h"
#include "program/attributes.h"

#include <vector>

namespace kval::exec {

double entity_attribute(const ModelData &data, int32_t base, uint32_t which, Cell cell) {
    const optim::Problem *p = data.stated_problem();
    if (!p || cell.i <= 0) return 0;
    int32_t index = cell.i - 1;
    if (base == KVAL_BASE_DECISION) {
        if (index >= p->columns()) return 0;
        switch (which) {
        case 0: return *p->column_value(index);
        case 1: return p->column_reduced_cost(index) + 0.0;  // never -0
        case 2: return p->column_lower(index);
        default: return p->column_upper(index);
        }
    }
    if (index >= p->rows()) return 0;
    switch (which) {
    case 0: return p->row_dual(index) + 0.0;
    case 1: return p->row_slack(index);
    default: return *p->row_activity(index);
    }
}

void fill_attribute_array(const ModelData &data, ArrayObj &from, uint32_t which, ArrayObj &to) {
    to.bind(from.given_sets);  // compound index sets kept: their members are the entries
    std::vector<int32_t> positions(from.sets.size());
    for (bool more = from.first_entry(positions.data()); more; more = from.next_entry(positions.data())) {
        Cell *source = from.entry(positions.data(), false);
        Cell *target = to.entry(positions.data(), true);
        if (source && target) *target = cell_real(entity_attribute(data, from.base, which, *source));
    }
}

void store_attribute(ModelData &data, uint32_t to, uint32_t from, uint32_t which) {
    const Program &p = data.program();
    const TypeDesc &t = p.types[p.globals[from].type];
    Cell *g = data.globals();
    if (t.structure() == KVAL_STRUCT_SCALAR) {
        g[to] = cell_real(entity_attribute(data, t.base(), which, g[from]));
        return;
    }
    auto *source = data.heap().find_as<ArrayObj>(g[from].p, Kind::Array);
    auto *target = static_cast<ArrayObj *>(data.new_container(p.globals[to].type).p);
    if (source) fill_attribute_array(data, *source, which, *target);
    g[to] = cell_ptr(target);
}

ArrayObj *ModelData::attribute_array(const std::string &name, uint32_t global, uint32_t which) {
    auto *from = heap().find_as<ArrayObj>(globals()[global].p, Kind::Array);
    if (!from) return nullptr;
    auto made = std::make_unique<ArrayObj>(heap(), from->type, KVAL_BASE_REAL, from->sparse);
    fill_attribute_array(*this, *from, which, *made);
    std::lock_guard lock(attribute_mu_);
    std::unique_ptr<ArrayObj> &slot = attribute_arrays_[name];
    slot = std::move(made);
    return slot.get();
}

bool find_named_attribute(const Program &p, std::string_view name, NamedAttribute &out) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view entity = name.substr(0, dot), attribute = name.substr(dot + 1);
    for (size_t g = 0; g < p.globals.size(); ++g) {
        const Global &gl = p.globals[g];
        if (gl.name != entity || !(gl.flags & kGlobalPublic) || gl.flags & kGlobalHidden) continue;
        const TypeDesc &t = p.types[gl.type];
        bool shaped = t.structure() == KVAL_STRUCT_SCALAR || t.structure() == KVAL_STRUCT_ARRAY;
        int32_t which = shaped ? find_entity_attr(t.base(), attribute) : -1;
        if (which < 0) return false;
        out.global = uint32_t(g);
        out.base = t.base();
        out.which = uint32_t(which);
        out.array = t.structure() == KVAL_STRUCT_ARRAY;
        return true;
    }
    return false;
}

}  // namespace kval::exec
