#include "exec/exec_data.h"

#include "runtime/loader.h"

#include <algorithm>

namespace kval::exec {

ModelData::ModelData(std::shared_ptr<const LoadedProgram> prog)
    : prog_(std::move(prog)), program_(prog_->program), globals_(program_.globals.size()) {
    const Program &p = program_;
    for (Cell &c : globals_) c.u = 0;
    // Arrays are made after every other entity: they take their index sets
    // from entities that must exist first.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t g = 0; g < p.globals.size(); ++g) {
            const Global &gl = p.globals[g];
            const TypeDesc &t = p.types[gl.type];
            bool array = t.structure() == KVAL_STRUCT_ARRAY;
            if (array != (pass == 1)) continue;
            switch (t.structure()) {
            case KVAL_STRUCT_SET:
            case KVAL_STRUCT_LIST: globals_[g] = new_container(gl.type); continue;
            case KVAL_STRUCT_ARRAY: {
                auto *a = static_cast<ArrayObj *>(new_container(gl.type).p);
                globals_[g] = cell_ptr(a);
                a->name = gl.name;
                if (gl.init != kNoIndex) {
                    // The declaration's default: every entry starts at it.
                    a->has_default = true;
                    a->fill = constant_cell(t.base(), gl.init);
                    a->bind(a->sets);
                }
                continue;
            }
            default: break;
            }
            if (gl.flags & kGlobalParam && gl.init != kNoIndex) {
                globals_[g] = constant_cell(t.base(), gl.init);
            } else if (t.structure() == KVAL_STRUCT_SCALAR && t.base() == KVAL_BASE_TEXT) {
                globals_[g] = cell_ptr(heap_.text("")->address());
            }
        }
    }
}

Cell ModelData::constant_cell(int32_t base, uint32_t constant) const {
    const Program &p = program_;
    switch (base) {
    case KVAL_BASE_REAL: return cell_real(p.reals[constant]);
    case KVAL_BASE_STRING: return cell_ptr(p.strings[constant].c_str());
    default: return cell_int(p.ints[constant]);
    }
}

// A parameter keeps just its base bits under the parameter code. The constant code goes on scalars
// alone: a constant set or list reports its plain type code.
int32_t ModelData::type_code(uint32_t global) const {
    const Global &g = program_.globals[global];
    int32_t code = program_.types[g.type].code;
    if (g.flags & kGlobalParam) return KVAL_STRUCT_PARAM | (code & KVAL_TYPE_BASE_MASK);
    if (g.flags & kGlobalConst && (code & KVAL_TYPE_STRUCT_MASK) == KVAL_STRUCT_SCALAR) return KVAL_STRUCT_CONST | code;
    return code;
}

std::vector<SetObj *> ModelData::index_sets(uint32_t array_type) {
    std::vector<SetObj *> sets;
    for (uint32_t g : program_.types[array_type].refs) {
        auto *s = heap_.find_as<SetObj>(globals_[g].p, Kind::Set);
        if (!s) {
            // An index entity without a value yet: an empty set of its
            // type (a range: an empty range).
            s = new_set(program_.globals[g].type);
            globals_[g] = cell_ptr(s);
        }
        sets.push_back(s);
    }
    return sets;
}

SetObj *ModelData::new_set(uint32_t type) {
    const TypeDesc &t = program_.types[type];
    auto *s = heap_.make<SetObj>(t.base(), !(t.code & KVAL_TYPE_RANGE_FLAG));
    if (t.base() == KVAL_BASE_TUPLE) {
        // A part per tuple position, of that position's basic type.
        std::vector<SetObj *> parts;
        for (uint32_t component : program_.types[t.elem].refs)
            parts.push_back(heap_.make<SetObj>(program_.types[component].base(), false));
        s->make_compound(heap_, std::move(parts));
    }
    return s;
}

Cell ModelData::new_container(uint32_t type) {
    const TypeDesc &t = program_.types[type];
    switch (t.structure()) {
    case KVAL_STRUCT_SET: return cell_ptr(new_set(type));
    case KVAL_STRUCT_LIST: {
        int32_t elem_code = t.elem == kNoIndex ? 0 : program_.types[t.elem].code;
        return cell_ptr(heap_.make<ListObj>(t.elem, elem_code));
    }
    case KVAL_STRUCT_ARRAY: {
        auto *a = heap_.make<ArrayObj>(heap_, type, t.base(), t.sparse);
        a->owner = this;
        a->bind(index_sets(type));
        return cell_ptr(a);
    }
    default: return cell_int(0);
    }
}

Cell ModelData::copy_value(uint32_t type, Cell v) {
    const TypeDesc &t = program_.types[type];
    switch (t.structure()) {
    case KVAL_STRUCT_SET: {
        auto *from = heap_.find_as<SetObj>(v.p, Kind::Set);
        auto *to = new_set(type);
        if (from) to->assign(heap_, *from);
        return cell_ptr(to);
    }
    case KVAL_STRUCT_LIST: {
        auto *from = heap_.find_as<ListObj>(v.p, Kind::List);
        auto *to = static_cast<ListObj *>(new_container(type).p);
        if (from)
            for (Cell c : from->items) to->items.push_back(copy_value(t.elem, c));
        return cell_ptr(to);
    }
    case KVAL_STRUCT_ARRAY: {
        auto *from = heap_.find_as<ArrayObj>(v.p, Kind::Array);
        auto *to = heap_.make<ArrayObj>(heap_, type, t.base(), t.sparse);
        to->owner = this;
        to->bind(from ? from->given_sets : index_sets(type));
        if (from) to->assign(*from);
        return cell_ptr(to);
    }
    default: return v;
    }
}

void ModelData::mark_roots(Heap &h) const {
    for (size_t g = 0; g < globals_.size(); ++g) {
        const TypeDesc &t = program_.types[program_.globals[g].type];
        // These cells hold a plain number, or a column or row plus one, which must not be taken
        // for an address. The other cells are passed on as they are, even when they are null or
        // point at a program constant.
        bool number = t.structure() == KVAL_STRUCT_SCALAR &&
                      (t.base() == KVAL_BASE_INTEGER || t.base() == KVAL_BASE_REAL || t.base() == KVAL_BASE_BOOLEAN ||
                       t.base() == KVAL_BASE_DECISION || t.base() == KVAL_BASE_CONSTRAINT);
        if (!number) h.mark(globals_[g].p);
    }
}

// Compares addresses, not characters: an equal string stored elsewhere gives false.
bool ModelData::is_program_string(const char *s) const {
    if (!program_strings_made_) {
        program_strings_.reserve(program_.strings.size());
        for (const std::string &constant : program_.strings) program_strings_.push_back(constant.c_str());
        // std::less gives a total order even over pointers to unrelated objects, which plain <
        // does not promise. The search below must use the same order.
        std::sort(program_strings_.begin(), program_strings_.end(), std::less<const char *>());
        program_strings_made_ = true;
    }
    return std::binary_search(program_strings_.begin(), program_strings_.end(), s, std::less<const char *>());
}

optim::Problem &ModelData::problem() {
    if (!problem_) problem_ = std::make_unique<optim::Problem>();
    return *problem_;
}

int32_t ModelData::add_column(std::string_view name, optim::VarKind kind, double lower, double upper) {
    if (size_t(problem().columns()) >= kMaxColumns) fail_error(kTooManyColumns);
    int32_t column = problem().add_column(name, kind, lower, upper);
    if (column < 0) fail_error("out of memory for the variables of the problem");
    return column;
}

namespace {
// Has static storage because exported() hands out its address.
const double kNoValue = 0.0;
}  // namespace

// A cell of 3 reads column or row 2. A cell of 0, or a model without a problem, gives the address
// of a 0.0 instead of a null pointer.
Cell ModelData::exported(int32_t base, Cell c) const {
    if (!problem_ || c.i <= 0) return cell_ptr(&kNoValue);
    return cell_ptr(base == KVAL_BASE_DECISION ? problem_->column_value(c.i - 1) : problem_->row_activity(c.i - 1));
}

}  // namespace kval::exec
