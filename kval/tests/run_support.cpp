#include "tests/run_support.h"

namespace kval::test {

KVALvalue integer_slot(int32_t i) {
    KVALvalue v;
    // Zeroed first, so that bytes of u beyond the 32 bits of i hold no leftovers.
    v.u = 0;
    v.i = i;
    return v;
}

KVALvalue real_slot(double r) {
    KVALvalue v;
    v.r = r;
    return v;
}

KVALvalue string_slot(const char *s) {
    KVALvalue v;
    v.u = 0;
    v.s = s;
    return v;
}

std::vector<std::pair<int, KVALvalue>> list_items(KVALlist list) {
    std::vector<std::pair<int, KVALvalue>> items;
    int type = 0;
    KVALvalue item;
    // A null element asks for the first item and a null result ends the walk, so an empty list
    // gives an empty vector.
    for (KVALlistelt e = KVALgetnextlistelt(list, nullptr, &type, &item); e;
         e = KVALgetnextlistelt(list, e, &type, &item))
        items.emplace_back(type, item);
    return items;
}

void RunFixture::SetUp() {
    ASSERT_EQ(KVALinit(), 0);
    Recorder::install();
}

void RunFixture::TearDown() {
    for (KVALmodel m : loaded) KVALunloadmod(m);
    Recorder::the().reset();
}

KVALmodel RunFixture::load(const std::string &source, const std::string &out, const std::string &err) {
    // The counter gives each load its own files, such as t1.vd and t1.bim, so a test can load
    // several models.
    std::string name = "t" + std::to_string(++sources);
    std::string src = dir.write(name + ".vd", source);
    std::string bim = dir.file(name + ".bim");
    EXPECT_EQ(KVALcompmod(nullptr, src.c_str(), bim.c_str(), nullptr), 0) << source;
    KVALmodel m = KVALloadmod(bim.c_str(), "*");
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    loaded.push_back(m);
    EXPECT_EQ(KVALsetdefstream(m, KVAL_STREAM_OUTPUT, ("rec:" + out).c_str()), 0);
    EXPECT_EQ(KVALsetdefstream(m, KVAL_STREAM_ERROR, ("rec:" + err).c_str()), 0);
    return m;
}

Outcome RunFixture::run(KVALmodel m, const char *params, void *user) {
    Outcome o;
    o.result = KVALdbg_runmod(m, &o.exit_code, params, nullptr, user);
    // Only streams named "out" and "err" are collected; for other names ask written() directly.
    // The recorder is not reset here, so a second run in the same test also returns the text of
    // the first.
    o.out = Recorder::the().written("out");
    o.err = Recorder::the().written("err");
    return o;
}

std::ostream &operator<<(std::ostream &o, const RunCase &c) { return o << c.name; }

void RunFixture::expect_run(const RunCase &c) {
    Outcome o = run_source(c.src);
    EXPECT_EQ(o.result, c.result) << o.err;
    if (c.result == KVAL_RT_OK) EXPECT_EQ(o.out, c.out);
    else EXPECT_NE(o.err.find(c.out), std::string::npos) << o.err;
}

Outcome RunFixture::run_source(const std::string &source, const char *params) {
    KVALmodel m = load(source);
    if (!m) return {};
    return run(m, params);
}

}  // namespace kval::test
