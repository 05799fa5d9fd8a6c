// Process-level C interface: start and finish, extensions, versions,
// library path, temporary directory, last error.
#include "bim/format.h"
#include "kval.h"
#include "runtime/capi.h"
#include "runtime/extensions.h"
#include "runtime/memblk.h"
#include "runtime/store.h"
#include "runtime/version.h"
#include "testctl/hooks.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <optional>

using namespace kval;

namespace {

std::atomic<bool> g_started{false};

// The path is absent until a directory has been created and again after it was removed. The lock
// is held across creation and removal, so concurrent first calls end up with one directory.
struct TempDir {
    std::mutex mu;
    std::optional<std::string> path;
};

TempDir &tempdir() {
    static TempDir *t = new TempDir;  // never destroyed: see ModelStore::the
    return *t;
}

// Asks the dynamic linker which loaded object contains KVALgetlibpath, and so finds the file this
// code was loaded from. Symbolic links are resolved where possible, otherwise the linker's own
// name is used: "/opt/k/lib/libx.so" gives "/opt/k/lib". Empty when the lookup fails.
std::string library_folder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void *>(&KVALgetlibpath), &info) || !info.dli_fname) return "";
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) p = info.dli_fname;
    return p.parent_path().string();
}

}  // namespace

extern "C" {

int KVALinit(void) {
    return guard(KVAL_ERR_INTERNAL, [] {
        testctl::record("KVALinit");
        // A forced result returns before the started flag is set.
        if (auto f = testctl::forced("KVALinit")) return *f;
        g_started.store(true);
        return int(KVAL_OK);
    });
}

int KVALfinish(void) {
    return guard(KVAL_ERR_INTERNAL, [] {
        testctl::record("KVALfinish");
        // The teardown runs before the forced result is looked at, unlike in the other functions
        // here, so forcing a result does not leave models, blocks or extensions behind. Clearing
        // the store does not check for running models; an instance lives on while someone else
        // still holds a shared pointer to it.
        ModelStore::the().clear();
        memblk::release_all();
        extensions::clear();
        g_started.store(false);
        if (auto f = testctl::forced("KVALfinish")) return *f;
        return int(KVAL_OK);
    });
}

int KVALregstatdso(const char *name, KVALextinit init) {
    return guard(2, [&] {
        testctl::record("KVALregstatdso", {name, reinterpret_cast<const void *>(init)});
        if (auto f = testctl::forced("KVALregstatdso")) return *f;
        int rc = extensions::add(name, init);
        // Only result 2 sets the error text; other results go back to the caller as they are.
        if (rc == 2) set_last_error("an extension needs a name of 1 to 63 bytes and an init function");
        return rc;
    });
}

const char *KVALgetversion(void) { return kRuntimeVersionText; }

int KVALgetversions(int selector) {
    switch (selector) {
    case KVAL_VERSION_LANGUAGE: return kLanguageVersion;
    case KVAL_VERSION_BIM: return bim::kVersionNumber;
    case KVAL_VERSION_NATIVE: return KVAL_NATIVE_INTERFACE_VERSION;
    case KVAL_VERSION_SOLVER: return kSolverInterfaceVersion;
    default: return -1;
    }
}

const char *KVALgetlibpath(void) {
    return guard<const char *>(nullptr, []() -> const char * {
        // Worked out once, on the first call, so the returned pointer stays good for later calls.
        // An empty answer is kept as well and gives null each time.
        static const std::string folder = library_folder();
        return folder.empty() ? nullptr : folder.c_str();
    });
}

const char *KVALgettmpdir(void) {
    return guard<const char *>(nullptr, []() -> const char * {
        TempDir &t = tempdir();
        std::lock_guard lock(t.mu);
        if (!t.path) {
            const char *base = std::getenv("TMPDIR");
            // An unset or empty TMPDIR falls back to /tmp. The template must be a writable string
            // because mkdtemp replaces the six X characters in place; afterwards it holds the real
            // directory name.
            std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorda-XXXXXX";
            if (!::mkdtemp(tmpl.data())) {
                set_last_error("cannot create the temporary directory");
                // The path stays absent here, so the next call tries again.
                return nullptr;
            }
            t.path = tmpl;
        }
        // The answer stays valid until KVALremovetmpdir; copy per thread so
        // that a concurrent removal cannot pull it away.
        thread_local std::string copy;
        copy = *t.path;
        return copy.c_str();
    });
}

int KVALremovetmpdir(void) {
    return guard(KVAL_ERR_INTERNAL, [] {
        testctl::record("KVALremovetmpdir");
        if (auto f = testctl::forced("KVALremovetmpdir")) return *f;
        TempDir &t = tempdir();
        std::lock_guard lock(t.mu);
        // With no directory to remove, the call succeeds, so it may be repeated.
        if (!t.path) return int(KVAL_OK);
        std::error_code ec;
        std::filesystem::remove_all(*t.path, ec);
        if (ec) {
            set_last_error("cannot remove " + *t.path + ": " + ec.message());
            return int(KVAL_ERR_IO);
        }
        // Forgotten only after a successful removal: after a failure the path is kept and the
        // removal can be retried. Once it is reset, the next KVALgettmpdir creates a new
        // directory.
        t.path.reset();
        return int(KVAL_OK);
    });
}

const char *KVALgetlasterror(void) { return last_error().c_str(); }

}  // extern "C"
