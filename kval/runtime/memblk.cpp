#include "runtime/memblk.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kval::memblk {

namespace {

struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    uint64_t tag = 0;
    bool filled = false;
};

struct Entry {
    KVALmemblk *record = nullptr;
    std::unique_ptr<KVALmemblk> owned;  // set for records made by create()
    Block block;
};

struct Registry {
    std::mutex mu;
    std::map<uintptr_t, Entry> records;
    uint64_t next_tag = 0x6B76616C00000001ull;
};

Registry &the() {
    static Registry *r = new Registry;  // never destroyed: see ModelStore::the
    return *r;
}

uintptr_t address_of(const void *record) { return reinterpret_cast<uintptr_t>(record); }

// Fills the entry's block and record; the registry lock is held.
void fill(Registry &r, Entry &e, const std::vector<uint8_t> &bytes) {
    Block b;
    b.size = bytes.size();
    b.data.reset(new uint8_t[b.size ? b.size : 1]);
    if (b.size) std::memcpy(b.data.get(), bytes.data(), b.size);
    b.tag = r.next_tag++;
    b.filled = true;
    e.record->data = reinterpret_cast<uintptr_t>(b.data.get());
    e.record->size = b.size;
    e.record->tag = b.tag;
    e.block = std::move(b);  // frees a block the record held before
}

}  // namespace

bool is_mem_name(const std::string &name) { return name.rfind("mem:", 0) == 0; }

uintptr_t parse_record_name(const std::string &name) {
    const std::string prefix = "mem:&0x";
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 16) return 0;
    uint64_t v = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        v = v << 4 | uint64_t(d);
    }
    return static_cast<uintptr_t>(v);
}

std::string no_block_message(uintptr_t address) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "no memory block at %#llx", static_cast<unsigned long long>(address));
    return buf;
}

KVALmemblk *create() {
    auto rec = std::make_unique<KVALmemblk>();
    *rec = KVALmemblk{0, 0, 0};
    Registry &r = the();
    std::lock_guard lock(r.mu);
    KVALmemblk *p = rec.get();
    Entry &e = r.records[address_of(p)];
    e.record = p;
    e.owned = std::move(rec);
    return p;
}

bool is_live(uintptr_t address) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    return r.records.count(address) != 0;
}

bool store(uintptr_t address, const std::vector<uint8_t> &bytes) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto it = r.records.find(address);
    if (it == r.records.end()) return false;
    fill(r, it->second, bytes);
    return true;
}

void store(KVALmemblk *record, const std::vector<uint8_t> &bytes) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    Entry &e = r.records[address_of(record)];
    e.record = record;
    fill(r, e, bytes);
}

bool fetch(uintptr_t address, std::vector<uint8_t> &out) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto it = r.records.find(address);
    if (it == r.records.end() || !it->second.block.filled) return false;
    const Block &b = it->second.block;
    out.assign(b.data.get(), b.data.get() + b.size);
    return true;
}

void release(const void *record) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto it = r.records.find(address_of(record));
    if (it == r.records.end()) return;
    Entry &e = it->second;
    e.record->data = e.record->size = e.record->tag = 0;
    r.records.erase(it);
}

void release_all() {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    // Records of our own are freed; others may be gone already and are
    // not touched.
    r.records.clear();
}

}  // namespace kval::memblk
