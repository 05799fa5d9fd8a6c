// Static extensions recorded with KVALregstatdso. Initialising them (and
// reaching their drivers) belongs to running models.
#pragma once

#include "kval.h"

#include <string>
#include <vector>

namespace kval::extensions {

inline constexpr size_t kMaxNameLength = 63;

// 0 when new, 1 when replacing an extension of that name, 2 when refused.
int add(const char *name, KVALextinit init);
KVALextinit find(const std::string &name);
void clear();

}  // namespace kval::extensions
