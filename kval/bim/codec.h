// The one description of a program's payload layout, walked by the writer
// and the reader alike so that the two cannot disagree. An archive offers
// u8, u16, u32, i32, f64 and text(std::string&), and count(n, min_item_bytes)
// for table sizes (the reader checks the count against the bytes left).
#pragma once

#include "program/program.h"

namespace kval::bim {

template <class Ar, class T, class F>
void table(Ar &ar, std::vector<T> &v, uint32_t min_item_bytes, F &&item) {
    uint32_t n = static_cast<uint32_t>(v.size());
    ar.count(n, min_item_bytes);
    if (!ar.ok()) return;
    v.resize(n);
    for (T &x : v) {
        item(x);
        if (!ar.ok()) return;
    }
}

template <class Ar>
void flag(Ar &ar, bool &b) {
    uint8_t v = b ? 1 : 0;
    ar.u8(v);
    if (v > 1) ar.fail("bad boolean");
    b = v != 0;
}

template <class Ar>
void walk(Ar &ar, TypeDesc &t) {
    ar.i32(t.code);
    ar.u32(t.elem);
    table(ar, t.refs, 4, [&](uint32_t &r) { ar.u32(r); });
    flag(ar, t.sparse);
}

template <class Ar>
void walk(Ar &ar, Routine &r) {
    ar.text(r.name);
    uint8_t kind = static_cast<uint8_t>(r.kind);
    ar.u8(kind);
    if (kind > uint8_t(RoutineKind::Func)) ar.fail("bad routine kind");
    r.kind = static_cast<RoutineKind>(kind);
    flag(ar, r.is_public);
    ar.u32(r.result);
    table(ar, r.params, 4, [&](uint32_t &t) { ar.u32(t); });
    ar.u32(r.nregs);
    table(ar, r.code, 8, [&](Insn &in) {
        ar.u16(in.op);
        ar.u16(in.a);
        ar.u16(in.b);
        ar.u16(in.c);
    });
    table(ar, r.pos, 8, [&](SrcPos &p) {
        ar.u32(p.line);
        ar.u32(p.col);
    });
}

template <class Ar>
void walk(Ar &ar, Program &p) {
    flag(ar, p.has_name);
    ar.text(p.name);
    ar.i32(p.version);
    ar.text(p.sys_comment);
    flag(ar, p.has_user_comment);
    ar.text(p.user_comment);
    ar.text(p.source);
    table(ar, p.uses, 4, [&](std::string &u) { ar.text(u); });
    table(ar, p.annotations, 12, [&](Annotation &a) {
        ar.text(a.target);
        ar.text(a.name);
        ar.text(a.value);
    });
    table(ar, p.types, 13, [&](TypeDesc &t) { walk(ar, t); });
    table(ar, p.ints, 4, [&](int32_t &v) { ar.i32(v); });
    table(ar, p.reals, 8, [&](double &v) { ar.f64(v); });
    table(ar, p.strings, 4, [&](std::string &s) { ar.text(s); });
    table(ar, p.globals, 13, [&](Global &g) {
        ar.text(g.name);
        ar.u32(g.type);
        ar.u8(g.flags);
        ar.u32(g.init);
    });
    table(ar, p.routines, 26, [&](Routine &r) { walk(ar, r); });
    table(ar, p.blocks, 5, [&](InitBlock &b) {
        flag(ar, b.to);
        table(ar, b.labels, 8, [&](InitLabel &l) {
            ar.text(l.label);
            ar.u32(l.global);
        });
    });
}

}  // namespace kval::bim
