// The source index as JSON text, the form KVALindexsource hands out.
#include "compiler/json_text.h"
#include "compiler/source_index.h"

namespace kval::mc {

namespace {

void span_json(JsonText &j, const SourceSpan &s) {
    j.field("line", s.start.line).field("col", s.start.col).field("end_line", s.end.line).field("end_col", s.end.col);
}

}  // namespace

std::string source_index_json(const SourceIndex &index) {
    JsonText j;
    j.begin_object();
    j.key("diagnostics").begin_array();
    for (const IndexDiagnostic &d : index.diagnostics) {
        j.begin_object();
        span_json(j, d.span);
        j.field("severity", d.severity).field("message", d.message).end_object();
    }
    j.end_array();
    j.key("declarations").begin_array();
    for (size_t i = 0; i < index.decls.size(); ++i) {
        const IndexDecl &d = index.decls[i];
        j.begin_object().field("id", static_cast<int64_t>(i)).field("name", d.name).field("role", decl_role_name(d.role));
        span_json(j, d.span);
        if (d.scope_end.line) j.field("scope_end_line", d.scope_end.line).field("scope_end_col", d.scope_end.col);
        j.field("type", d.type).field("element", d.element).field("public", d.is_public);
        j.key("index_sets").begin_array();
        for (const std::string &s : d.index_sets) j.value(s);
        j.end_array();
        j.field("comment", d.comment).field("container", d.container).end_object();
    }
    j.end_array();
    j.key("references").begin_array();
    for (const IndexRef &r : index.refs) {
        j.begin_object();
        span_json(j, r.span);
        if (r.decl >= 0) j.field("decl", static_cast<int64_t>(r.decl));
        if (!r.builtin.empty()) j.field("builtin", r.builtin);
        if (!r.attribute.empty()) j.field("attribute", r.attribute).field("of", r.attribute_of);
        j.end_object();
    }
    j.end_array();
    j.end_object();
    return j.text();
}
}  // namespace kval::mc
