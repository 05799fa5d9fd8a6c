// In-memory models: the blocks behind names "mem:&0x<record address>".
// The runtime keeps every block it hands out in a registry keyed by the
// record's address, and only ever reads blocks through that registry, so
// a name that designates no block of ours fails cleanly.
#pragma once

#include "kval.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kval::memblk {

// True for names of the in-memory driver ("mem:...").
bool is_mem_name(const std::string &name);

// The record address named by "mem:&0x<hex>"; null when the name has
// another form.
KVALmemblk *parse_record_name(const std::string &name);

// Stores a copy of bytes as the block of the record (replacing and freeing
// a block it held before) and fills the record's three words.
void store(KVALmemblk *record, const std::vector<uint8_t> &bytes);

// Copies the record's block; false when the record holds no block of ours.
bool fetch(const KVALmemblk *record, std::vector<uint8_t> &out);

// Frees the record's block and zeroes the record; records we do not know
// are left alone.
void release(KVALmemblk *record);

// Frees every block (when the runtime finishes).
void release_all();

}  // namespace kval::memblk
