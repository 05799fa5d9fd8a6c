// C interface of loading: KVALloadmod and KVALloadmodsec (with cloning).
#include "capi/diagnostics.h"
#include "capi/store.h"
#include "kval.h"
#include "runtime/boundary.h"
#include "runtime/loader.h"
#include "security/keys.h"
#include "testctl/hooks.h"

#include <cstring>

using namespace kval;

namespace {

// Creates model instances from a BIM file or from a model already loaded, and returns their
// handles. load() reads a program and clone() takes the shared program of an existing instance;
// both end in instantiate(), which registers the new instance in the ModelStore under its number
// and name. KVALloadmodsec tests for the clone request before it turns its flags and key files
// into a LoadSecurity for load(). Failure is a null handle. An internal name of null or "*" is
// passed on as an empty one.
KVALmodel instantiate(std::shared_ptr<const LoadedProgram> prog, const char *intname, const char *what) {
    std::string name = intname && std::strcmp(intname, "*") != 0 ? intname : "";
    std::shared_ptr<ModelInstance> m = ModelStore::the().add(std::move(prog), std::move(name));
    if (!m) {
        report_error(std::string("cannot load '") + what + "': no model numbers left");
        return nullptr;
    }
    return m->handle();
}

KVALmodel load(const char *bimfile, const char *intname, const LoadSecurity &sec) {
    // Only the last error is set here, whereas a failed load below also writes a diagnostic.
    if (!bimfile) {
        set_last_error("no BIM file given");
        return nullptr;
    }
    std::string why;
    std::shared_ptr<LoadedProgram> prog = load_program(bimfile, sec, why);
    if (!prog) {
        report_error(std::string("cannot load '") + bimfile + "': " + why);
        return nullptr;
    }
    return instantiate(std::move(prog), intname, bimfile);
}

// "!CLONE!": a further instance of the loaded model whose number is given
// in decimal in place of the file name.
KVALmodel clone(const char *number_text, const char *intname) {
    char *end = nullptr;
    long n = number_text ? std::strtol(number_text, &end, 10) : 0;
    // The null test has to come first, because end is then still null and must not be read. "3"
    // passes, "3x" fails as end stops at the x, and the upper bound keeps the cast below from
    // changing the number.
    if (!number_text || *number_text == '\0' || *end != '\0' || n <= 0 || n > INT32_MAX) {
        report_error("cannot clone: model number expected in place of the file name");
        return nullptr;
    }
    std::shared_ptr<ModelInstance> src = ModelStore::the().find_number(static_cast<int32_t>(n));
    if (!src) {
        report_error("cannot clone: no loaded model has number " + std::to_string(n));
        return nullptr;
    }
    // No file is read for a clone: the new instance refers to the same program object as its
    // source.
    return instantiate(src->shared_program(), intname, number_text);
}

}  // namespace

extern "C" {

KVALmodel KVALloadmod(const char *bimfile, const char *intname) {
    return guard<KVALmodel>(nullptr, [&]() -> KVALmodel {
        testctl::record("KVALloadmod", {bimfile, intname});
        // Only a nonzero forced value makes the load fail; a forced 0 goes on to a real load.
        if (auto f = testctl::forced("KVALloadmod"); f && *f) return nullptr;
        return load(bimfile, intname, LoadSecurity{});
    });
}

KVALmodel KVALloadmodsec(const char *bimfile, const char *intname, const char *flags,
                         const char *password_file, const char *private_key_file,
                         const char *public_keys_file) {
    return guard<KVALmodel>(nullptr, [&]() -> KVALmodel {
        testctl::record("KVALloadmodsec",
                        {bimfile, intname, testctl::Arg::secret(flags), testctl::Arg::secret(password_file),
                         testctl::Arg::secret(private_key_file), testctl::Arg::secret(public_keys_file)});
        if (auto f = testctl::forced("KVALloadmodsec"); f && *f) return nullptr;
        std::string fl = flags ? flags : "";
        if (fl == "!CLONE!") return clone(bimfile, intname);
        LoadSecurity sec;
        if (!parse_load_flags(fl, sec)) {
            // Flags that could be a key given in the wrong place are not quoted.
            report_error(security::might_hold_key(fl.c_str())
                             ? std::string("unknown load flags (not quoted: they look like a key)")
                             : "unknown load flags '" + fl + "'");
            return nullptr;
        }
        auto text = [](const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; };
        sec.password_file = text(password_file);
        sec.private_key_file = text(private_key_file);
        sec.public_keys_file = text(public_keys_file);
        return load(bimfile, intname, sec);
    });
}

}  // extern "C"
