// The stream entries of the "vordapy" driver: model streams named
// "vordapy:NAME" resolve to Python objects in the symbol registries, or to
// the running model's input and output dictionaries.
#pragma once

#include "kval.h"

namespace vordapy {

void *driver_open(KVALexecctx *context, int *mode, const char *name) noexcept;
int driver_close(KVALexecctx *context, void *handle) noexcept;
int driver_read(KVALexecctx *context, void *handle, void *destination, unsigned int max_length) noexcept;
int driver_write(KVALexecctx *context, void *handle, const void *source, unsigned int length) noexcept;

}  // namespace vordapy
