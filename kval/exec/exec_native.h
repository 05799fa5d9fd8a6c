// The NativeInterface table that extensions receive, and the system module
// "vdsystem" they find through it. Every entry checks its execution
// context: it must be the context of a run on the calling thread.
#pragma once

#include "kval.h"

namespace kval::exec {

const KVALnifn *native_interface();

}  // namespace kval::exec
