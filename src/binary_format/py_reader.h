// Vorda binary token stream -> Python dictionary.
#pragma once

#include "bindrv.h"

#include <Python.h>

namespace vordapy::binary {

// Reads labelled entries up to the end of input and returns a new dict
// (a new reference). Scalars become int, float, str, bool or None; plain
// lists become sets and indexed lists dicts keyed by their indices. Raises
// on malformed input; nothing built so far survives a failure.
PyObject *read_entries(bindrv_ctx *ctx);

}  // namespace vordapy::binary
