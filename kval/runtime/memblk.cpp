/*
 * Keeps heap copies of byte blocks in one mutex-guarded map keyed by the address of the caller's
 * record. Storing fills the record with the copy's address, size and a fresh tag, and fetching
 * compares those words with the map entry before copying the bytes out. Parsing a name only yields
 * an address; the map lookup decides whether it belongs to a known record.
 */
#include "runtime/memblk.h"

#include <cerrno>
#include <cstdlib>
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
};

struct Registry {
    std::mutex mu;
    std::map<const KVALmemblk *, Block> blocks;
    uint64_t next_tag = 0x6B76616C00000001ull;
};

Registry &the() {
    static Registry *r = new Registry;  // never destroyed: see ModelStore::the
    return *r;
}

}  // namespace

bool is_mem_name(const std::string &name) { return name.rfind("mem:", 0) == 0; }

KVALmemblk *parse_record_name(const std::string &name) {
    const std::string prefix = "mem:&0x";
    // At most 16 hex digits are accepted, so the shifts below cannot push bits out of the 64-bit
    // value.
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 16)
        return nullptr;
    uint64_t v = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return nullptr;
        // Each digit moves the value up four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        v = v << 4 | uint64_t(d);
    }
    if (v == 0 || v % alignof(KVALmemblk) != 0) return nullptr;
    return reinterpret_cast<KVALmemblk *>(static_cast<uintptr_t>(v));
}

void store(KVALmemblk *record, const std::vector<uint8_t> &bytes) {
    Block b;
    b.size = bytes.size();
    // An empty block still gets one byte of storage, so its record has a non-null data word.
    b.data.reset(new uint8_t[b.size ? b.size : 1]);
    if (b.size) std::memcpy(b.data.get(), bytes.data(), b.size);
    Registry &r = the();
    std::lock_guard lock(r.mu);
    // Tags are drawn under the lock and differ per store, so words saved from an earlier block
    // fail to match even if the allocator hands out the same address again.
    b.tag = r.next_tag++;
    record->data = reinterpret_cast<uintptr_t>(b.data.get());
    record->size = b.size;
    record->tag = b.tag;
    r.blocks[record] = std::move(b);  // frees a block the record held before
}

bool fetch(const KVALmemblk *record, std::vector<uint8_t> &out) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    // The lookup must come before any read through the pointer: an address parsed from a name may
    // point anywhere, and an unknown one is never dereferenced.
    auto it = r.blocks.find(record);
    if (it == r.blocks.end()) return false;
    const Block &b = it->second;
    // The record must still describe the block we gave it.
    if (record->data != reinterpret_cast<uintptr_t>(b.data.get()) || record->size != b.size ||
        record->tag != b.tag)
        return false;
    out.assign(b.data.get(), b.data.get() + b.size);
    return true;
}

void release(KVALmemblk *record) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto it = r.blocks.find(record);
    if (it == r.blocks.end()) return;
    r.blocks.erase(it);
    record->data = record->size = record->tag = 0;
}

void release_all() {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    // The records themselves are not touched and keep their old words; a later fetch fails because
    // the map no longer has them.
    r.blocks.clear();
}

}  // namespace kval::memblk
