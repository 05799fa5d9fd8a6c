// Vorda binary token stream -> Python dictionary.
#pragma once

#include "bindrv/bindrv.h"

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace vordapy::binary {

// Reads labelled entries up to the end of input and returns a new dict
// (a new reference). Scalars become int, float, str, bool or None; plain
// lists become sets and indexed lists dicts keyed by their indices. Raises
// on malformed input; nothing built so far survives a failure.
PyObject *read_entries(bindrv_ctx *ctx);

// The same for the `size` bytes at `data`, decoded where they are (no token
// library calls, no copies of strings): exactly what read_entries gives
// over a memory_source of those bytes, results and failures alike. The
// bytes must stay unchanged for the call.
PyObject *read_entries_in_place(const uint8_t *data, size_t size);

}  // namespace vordapy::binary
