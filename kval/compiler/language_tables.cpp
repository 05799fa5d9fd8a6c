#include "compiler/language_tables.h"

#include "compiler/json_text.h"
#include "compiler/source_index.h"
#include "program/attributes.h"

namespace kval::mc {

Bi find_builtin(std::string_view name) {
    for (const BuiltinRoutine &b : kBuiltinRoutines)
        if (name == b.name) return b.id;
    return Bi::None;
}

const SolverSetting *find_solver_setting(std::string_view name) {
    for (const SolverSetting &s : kSolverSettings)
        if (name == s.name) return &s;
    return nullptr;
}

namespace {

void attributes(JsonText &j, const char *of, const AttrName *list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        j.begin_object().field("name", list[i].name).field("of", of).field("doc", list[i].doc).end_object();
}

}  // namespace

std::string language_tables_json() {
    JsonText j;
    j.begin_object();
    j.key("keywords").begin_array();
    for (const KeywordName &k : kKeywordNames)
        if (!tok_is_reserved(k.tok)) j.value(k.text);
    j.end_array();
    j.key("builtins").begin_array();
    for (const BuiltinRoutine &b : kBuiltinRoutines)
        j.begin_object().field("name", b.name).field("signature", b.signature).field("doc", b.doc).end_object();
    j.end_array();
    j.key("predefined").begin_array();
    for (const PredefinedName &p : kPredefinedNames)
        j.begin_object().field("name", p.name).field("signature", p.signature).field("doc", p.doc).end_object();
    j.end_array();
    j.key("attributes").begin_array();
    attributes(j, "decision", kVariableAttrs, std::size(kVariableAttrs));
    attributes(j, "constraint", kConstraintAttrs, std::size(kConstraintAttrs));
    j.begin_object().field("name", "sol").field("of", "linear")
        .field("doc", "The value of the linear expression at the last solution.").end_object();
    for (const ProblemAttrName &a : kProblemAttrs)
        j.begin_object().field("name", a.name).field("of", "problem").field("type", base_type_name(a.base))
            .field("doc", a.doc).end_object();
    j.end_array();
    j.key("settings").begin_array();
    for (const SolverSetting &s : kSolverSettings)
        j.begin_object().field("name", s.name).field("type", base_type_name(s.base))
            .field("run_parameter", s.run_parameter).field("doc", s.doc).end_object();
    j.end_array();
    j.end_object();
    return j.text();
}

}  // namespace kval::mc
