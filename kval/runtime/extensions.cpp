#include "runtime/extensions.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace kval::extensions {

namespace {

// Bounds on what an interface record may list, so that a record without
// its end entry cannot make the runtime read on without end.
constexpr size_t kMaxEntries = 1024;

struct Extension {
    KVALextinit init = nullptr;
    bool initialised = false;
    std::vector<Driver> drivers;
};

struct Registry {
    std::mutex mu;       // the maps
    std::mutex init_mu;  // one initialisation at a time (not held by `mu`)
    std::map<std::string, Extension> exts;
    std::vector<std::string> refusals;  // not told yet (under `mu`)
};
Registry &the() {
    static Registry *r = new Registry;  // never destroyed: see ModelStore::the
    return *r;
}

template <class F>
F fn(const void *p) {
    return reinterpret_cast<F>(const_cast<void *>(p));
}

void read_driver_table(const char *name, const KVALdriverop *table, Driver &d) {
    d.name = name;
    for (size_t i = 0; table && i < kMaxEntries && table[i].code != 0; ++i) {
        const void *p = table[i].ptr;
        switch (table[i].code) {
        case KVAL_DRV_OPEN: d.open = fn<KVALdrv_open>(p); break;
        case KVAL_DRV_CLOSE: d.close = fn<KVALdrv_close>(p); break;
        case KVAL_DRV_READ: d.read = fn<KVALdrv_read>(p); break;
        case KVAL_DRV_WRITE: d.write = fn<KVALdrv_write>(p); break;
        case KVAL_DRV_INITFROM: d.init_from = fn<KVALdrv_initfrom>(p); break;
        case KVAL_DRV_INITTO: d.init_to = fn<KVALdrv_initto>(p); break;
        case KVAL_DRV_DESC: d.description = p ? static_cast<const char *>(p) : ""; break;
        default: break;  // codes of later versions are ignored
        }
    }
}

// The drivers of an interface record; "" or what is wrong with it.
std::string read_record(const KVALextiface *rec, std::vector<Driver> &out) {
    if (!rec) return "gave no interface record";
    if (rec->service_count > kMaxEntries) return "lists too many services";
    for (uint64_t i = 0; i < rec->service_count && rec->services; ++i) {
        const KVALservice &s = rec->services[i];
        if (s.code == 0) break;
        if (s.code != KVAL_SERVICE_DRIVERS || !s.ptr) continue;
        auto *list = static_cast<const KVALdriver *>(s.ptr);
        for (size_t k = 0; k < kMaxEntries && list[k].name; ++k) {
            if (!*list[k].name || std::strchr(list[k].name, ':')) return "names a driver without a valid name";
            Driver d;
            read_driver_table(list[k].name, list[k].table, d);
            out.push_back(std::move(d));
        }
    }
    return "";
}

}  // namespace

int add(const char *name, KVALextinit init) {
    if (!name || !init || *name == '\0' || std::strlen(name) > kMaxNameLength) return 2;
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto it = r.exts.find(name);
    if (it != r.exts.end()) {
        // A new init function: the extension is initialised again.
        it->second = Extension{init, false, {}};
        return 1;
    }
    r.exts.emplace(name, Extension{init, false, {}});
    return 0;
}

KVALextinit find(const std::string &name) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    auto it = r.exts.find(name);
    return it == r.exts.end() ? nullptr : it->second.init;
}

void clear() {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    r.exts.clear();
    r.refusals.clear();
}

void initialise_pending(const KVALnifn *native_interface) {
    Registry &r = the();
    std::lock_guard init_lock(r.init_mu);
    std::vector<std::pair<std::string, KVALextinit>> pending;
    {
        std::lock_guard lock(r.mu);
        for (auto &[name, e] : r.exts)
            if (!e.initialised) pending.emplace_back(name, e.init);
    }
    for (auto &[name, init] : pending) {
        // The init function runs without the registry lock: it may call
        // back into the runtime.
        int version = 0, library = 0;
        const void *record = nullptr;
        int rc = init(native_interface, &version, &library, &record);
        std::vector<Driver> drivers;
        std::string why;
        if (rc != 0) why = "failed to initialise (result " + std::to_string(rc) + ")";
        else if (version != KVAL_NATIVE_INTERFACE_VERSION)
            why = "uses interface version " + std::to_string(version) + ", this runtime needs " +
                  std::to_string(KVAL_NATIVE_INTERFACE_VERSION);
        else why = read_record(static_cast<const KVALextiface *>(record), drivers);
        std::lock_guard lock(r.mu);
        if (!why.empty()) {
            r.refusals.push_back("extension '" + name + "' " + why + "; its drivers are not available");
            drivers.clear();
        }
        auto it = r.exts.find(name);
        // Replaced or removed meanwhile: its new init function runs later.
        if (it == r.exts.end() || it->second.init != init) continue;
        it->second.initialised = true;
        it->second.drivers = std::move(drivers);
    }
}

std::vector<std::string> take_refusals() {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    return std::exchange(r.refusals, {});
}

std::optional<Driver> find_driver(const std::string &name) {
    Registry &r = the();
    std::lock_guard lock(r.mu);
    for (auto &[ext, e] : r.exts)
        for (const Driver &d : e.drivers)
            if (d.name == name) return d;
    return std::nullopt;
}

}  // namespace kval::extensions
