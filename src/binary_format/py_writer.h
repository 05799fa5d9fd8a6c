// Python dictionary -> Vorda binary token stream.
#pragma once

#include "bindrv/bindrv.h"

#include <Python.h>

namespace vordapy::binary {

// Writes one entry per item of `entries` (a dict): LABEL, the key as a
// string, then the value as a scalar token or one list. Tokens go to the
// context's sink as the objects are visited; on failure what was written
// stays written.
void write_entries(bindrv_ctx *ctx, PyObject *entries);

}  // namespace vordapy::binary
