#include "compiler/written_types.h"

#include <cstdio>

namespace kval::mc {

std::string simple_expr_text(const Expr *e) {
    if (!e) return "";
    switch (e->kind) {
    case ExprKind::Int: return std::to_string(e->ival);
    case ExprKind::Real: {
        if (!e->text.empty()) return e->text;  // infinity
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", e->rval);
        return buf;
    }
    case ExprKind::Name: return e->text;
    case ExprKind::Index: {
        std::string out = simple_expr_text(e->args[0].get()) + "[";
        for (size_t i = 1; i < e->args.size(); ++i) out += (i > 1 ? ", " : "") + simple_expr_text(e->args[i].get());
        return out + "]";
    }
    case ExprKind::Str: return "\"" + e->text + "\"";
    case ExprKind::Unary:
        if (e->op == Tok::Minus && !e->args.empty()) return "-" + simple_expr_text(e->args[0].get());
        return "...";
    default: return "...";
    }
}

std::string index_text(const ArrayIndex &ix) {
    if (!ix.set_name.empty()) return ix.set_name;
    return simple_expr_text(ix.lo.get()) + ".." + simple_expr_text(ix.hi.get());
}

std::string type_expr_text(const TypeExpr &t) {
    switch (t.form) {
    case TypeForm::Basic: {
        std::string out = base_type_name(t.base);
        if (t.base == KVAL_BASE_DECISION) {
            if (t.var_kind == VarKind::Integer) out += " integer";
            if (t.var_kind == VarKind::Binary) out += " binary";
            if (t.var_free) out += " free";
            if (t.var_lo || t.var_hi)
                out += " bounds(" + simple_expr_text(t.var_lo.get()) + ", " + simple_expr_text(t.var_hi.get()) + ")";
        }
        return out;
    }
    case TypeForm::Named: return t.name;
    case TypeForm::Stream: return "stream";
    case TypeForm::Range: return "range";
    case TypeForm::Set: {
        if (t.members.empty()) return std::string("set of ") + base_type_name(t.base);
        std::string out = "set of (";
        for (size_t i = 0; i < t.members.size(); ++i) out += (i ? ", " : "") + type_expr_text(*t.members[i]);
        return out + ")";
    }
    case TypeForm::List: return "list of " + (t.elem ? type_expr_text(*t.elem) : std::string("?"));
    case TypeForm::Array: {
        std::string out = t.sparse ? "sparse array(" : "array(";
        for (size_t i = 0; i < t.indices.size(); ++i) {
            const ArrayIndex &ix = t.indices[i];
            std::string names = ix.var;
            if (!ix.tuple.empty()) {
                names = "(";
                for (size_t k = 0; k < ix.tuple.size(); ++k) names += (k ? ", " : "") + ix.tuple[k];
                names += ")";
            }
            out += (i ? ", " : "") + (names.empty() ? "" : names + " in ") + index_text(ix);
        }
        return out + ") of " + (t.elem ? type_expr_text(*t.elem) : std::string("?"));
    }
    case TypeForm::Union: {
        std::string out = "union(";
        for (size_t i = 0; i < t.members.size(); ++i) out += (i ? ", " : "") + type_expr_text(*t.members[i]);
        return out + ")";
    }
    }
    return "";
}

const char *attribute_owner(int32_t base) {
    switch (base) {
    case KVAL_BASE_DECISION: return "decision";
    case KVAL_BASE_CONSTRAINT: return "constraint";
    case KVAL_BASE_LINEAR: return "linear";
    default: return "";
    }
}

const char *written_element(const TypeExpr *t) {
    if (!t) return "";
    if (t->form == TypeForm::Array && t->elem) return written_element(t->elem.get());
    return t->form == TypeForm::Basic ? attribute_owner(t->base) : "";
}

}  // namespace kval::mc
