// In-memory models: the blocks behind names "mem:&0x<record address>".
// A name is never trusted as a pointer: the runtime hands out the records
// (create, KVALnewmemblk) and keeps every live one in a registry; a name
// is only ever resolved by looking its address up in that registry under
// its lock, so a name that designates no record of ours fails cleanly and
// nothing is read or written at a foreign address.
#pragma once

#include "kval.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kval::memblk {

// True for names of the in-memory driver ("mem:...").
bool is_mem_name(const std::string &name);

// The address named by "mem:&0x<hex>"; 0 when the name has another form.
// The address is only a key into the registry, never dereferenced.
uintptr_t parse_record_name(const std::string &name);

// "no memory block at 0x1000": the message for an address that is no live
// record of ours.
std::string no_block_message(uintptr_t address);

// A new record with no block yet, registered until release().
KVALmemblk *create();

// Whether the address is a live record of ours.
bool is_live(uintptr_t address);

// Stores a copy of bytes as the block of the record named by the address
// (replacing and freeing a block it held before) and fills the record's
// three words; false when the address is no live record.
bool store(uintptr_t address, const std::vector<uint8_t> &bytes);
// The same for a record the runtime's own code holds (tests, fuzzers): it
// is registered by this call.
void store(KVALmemblk *record, const std::vector<uint8_t> &bytes);

// Copies the block of the record; false when the address is no live record
// or the record holds no block.
bool fetch(uintptr_t address, std::vector<uint8_t> &out);

// Frees the record's block and zeroes the record; a record made by create()
// is freed itself. Addresses that are no live record are left alone.
void release(const void *record);

// Frees every block and every record made by create() (when the runtime
// finishes).
void release_all();

}  // namespace kval::memblk
