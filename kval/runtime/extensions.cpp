#include "runtime/extensions.h"

#include <cstring>
#include <map>
#include <mutex>

namespace kval::extensions {

namespace {
struct Registry {
    std::mutex mu;
    std::map<std::string, KVALextinit> inits;
};
Registry &the() {
    static Registry r;
    return r;
}
}  // namespace

int add(const char *name, KVALextinit init) {
    if (!name || !init || *name == '\0' || std::strlen(name) > kMaxNameLength) return 2;
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto [it, fresh] = r.inits.insert_or_assign(name, init);
    (void)it;
    return fresh ? 0 : 1;
}

KVALextinit find(const std::string &name) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto it = r.inits.find(name);
    return it == r.inits.end() ? nullptr : it->second;
}

void clear() {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    r.inits.clear();
}

}  // namespace kval::extensions
