// C interface of the settings.
#include "capi/store.h"
#include "kval.h"
#include "runtime/boundary.h"
#include "runtime/key_files.h"
#include "runtime/settings.h"
#include "security/keys.h"
#include "testctl/hooks.h"

#include <atomic>
#include <sys/stat.h>

using namespace kval;

namespace {

// Answers a setting text; the copy stays valid until the same getter runs
// again on this thread.
template <int Slot>
const char *answer(const std::optional<std::string> &v) {
    // Each Slot value is a separate instantiation with its own thread-local copy, so the text from
    // one getter survives a call to another. The getters below use 0 to 3; two getters with the
    // same Slot would overwrite each other's answer.
    thread_local std::string copy;
    if (!v) return nullptr;
    copy = *v;
    return copy.c_str();
}

// Null means "unset". An empty string is kept as a value here, unlike in the setters below that
// test for it themselves.
std::optional<std::string> opt(const char *s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

}  // namespace

extern "C" {

const char *KVALgetbimprefix(void) {
    return guard<const char *>(nullptr, [] { return answer<0>(settings::bim_prefix()); });
}

int KVALsetbimprefix(const char *prefix) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsetbimprefix", {prefix});
        settings::set_bim_prefix(opt(prefix));
        return KVAL_OK;
    });
}

const char *KVALgetdefworkdir(void) {
    return guard<const char *>(nullptr, [] { return answer<1>(settings::default_workdir()); });
}

int KVALsetdefworkdir(const char *path) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsetdefworkdir", {path});
        // A forced result returns after the call is recorded but before anything is checked or
        // stored, so the setting keeps its old value.
        if (auto f = testctl::forced("KVALsetdefworkdir")) return *f;
        if (!path) {
            settings::set_default_workdir(std::nullopt);
            return KVAL_OK;
        }
        // Only an existing directory can serve as the base of relative paths.
        struct stat st;
        // A relative path is tested against the process's current directory at the time of this
        // call, yet it is stored as given. On refusal the previous directory stays in force.
        if (*path == '\0' || ::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
            set_last_error(std::string("not a directory: ") + path);
            return KVAL_ERR_ARG;
        }
        settings::set_default_workdir(std::string(path));
        return KVAL_OK;
    });
}

const char *KVALgetlocaledir(void) {
    return guard<const char *>(nullptr, [] { return answer<2>(settings::locale_dir()); });
}

int KVALsetlocaledir(const char *path) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsetlocaledir", {path});
        settings::set_locale_dir(opt(path));
        return KVAL_OK;
    });
}

int KVALgetsdmax(void) {
    return guard(0, [] { return settings::stack_dump_depth(); });
}

int KVALsetsdmax(int depth) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsetsdmax", {depth});
        // Zero is accepted; a negative depth leaves the stored one untouched.
        if (depth < 0) {
            set_last_error("stack dump depth must not be negative");
            return KVAL_ERR_ARG;
        }
        settings::set_stack_dump_depth(depth);
        return KVAL_OK;
    });
}

const char *KVALgettrustedkeys(void) {
    return guard<const char *>(nullptr, [] { return answer<3>(settings::trusted_keys()); });
}

int KVALsettrustedkeys(const char *keys) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsettrustedkeys", {testctl::Arg::secret(keys)});
        if (!keys || *keys == '\0') {
            settings::set_trusted_keys(std::nullopt);
            return KVAL_OK;
        }
        std::vector<security::PublicKey> parsed;
        std::string why;
        if (!security::parse_public_keys(keys, parsed, why)) {
            set_last_error("trusted keys, " + why);
            return KVAL_ERR_ARG;
        }
        settings::set_trusted_keys(std::string(keys));
        return KVAL_OK;
    });
}

const char *KVALgetkeypassphrasefile(void) {
    return guard<const char *>(nullptr, [] { return answer<4>(settings::key_passphrase_file()); });
}

int KVALsetkeypassphrasefile(const char *path) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsetkeypassphrasefile", {path});
        settings::set_key_passphrase_file(path && *path ? std::optional<std::string>(path) : std::nullopt);
        return KVAL_OK;
    });
}

namespace {

// The longest passphrase a caller's prompt may give, as a passphrase file.
constexpr int kMaxPromptedPassphrase = 4096;

std::atomic<KVALpassphraseprompt> g_caller_prompt{nullptr};

// The caller's prompt behind the runtime's: it writes into a buffer that
// is wiped with the passphrase.
bool ask_caller(security::Secret &out) {
    KVALpassphraseprompt prompt = g_caller_prompt.load();
    if (!prompt) return false;
    security::Secret buffer(kMaxPromptedPassphrase);
    int length = prompt(reinterpret_cast<char *>(buffer.data()), kMaxPromptedPassphrase);
    if (length <= 0 || length > kMaxPromptedPassphrase) return false;
    buffer.shrink(size_t(length));
    out = std::move(buffer);
    return true;
}

}  // namespace

int KVALsetkeypassphraseprompt(KVALpassphraseprompt prompt) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsetkeypassphraseprompt", {prompt != nullptr ? 1 : 0});
        g_caller_prompt.store(prompt);
        set_passphrase_prompt(prompt ? ask_caller : nullptr);
        return KVAL_OK;
    });
}

int KVALsetdefstream(KVALmodel model, int wdm, const char *name) {
    return guard(KVAL_ERR_NOMEM, [&] {
        testctl::record("KVALsetdefstream", {static_cast<const void *>(model), wdm, name});
        if (auto f = testctl::forced("KVALsetdefstream")) return *f;
        settings::StreamKind kind;
        settings::DefaultStream s;
        // This has to succeed before kind is read, since kind has no initial value.
        if (!settings::parse_stream_type(wdm, kind, s.flags)) {
            set_last_error("invalid stream type " + std::to_string(wdm));
            return KVAL_ERR_ARG;
        }
        // A null name leaves the stream without a name, while the flags taken from wdm are still
        // passed on.
        s.name = opt(name);
        if (!model) {
            settings::set_package_stream(kind, std::move(s));
            return KVAL_OK;
        }
        // The shared pointer keeps the instance alive until its stream is set, even if another
        // thread removes the model from the store meanwhile.
        std::shared_ptr<ModelInstance> m = ModelStore::the().find(model);
        if (!m) {
            set_last_error("unknown model");
            return KVAL_ERR_ARG;
        }
        m->streams().set(kind, std::move(s));
        return KVAL_OK;
    });
}

}  // extern "C"
