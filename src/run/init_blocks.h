// The data-block entries of the "vordapy" driver: model entities filled
// from the run's input dict, and stored into its output dict.
#pragma once

#include "kval.h"

namespace vordapy {

int driver_init_from(KVALexecctx *context, void *handle, int count, const char *const *labels, const int *types,
                     void *const *references, int *initialised) noexcept;
int driver_init_to(KVALexecctx *context, void *handle, int count, const char *const *labels, const int *types,
                   void *const *references) noexcept;

}  // namespace vordapy
