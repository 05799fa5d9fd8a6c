// C interface of the compiler: source file in, BIM file or memory block out.
#include "bim/bim.h"
#include "capi/diagnostics.h"
#include "compiler/compile.h"
#include "kval.h"
#include "runtime/boundary.h"
#include "runtime/fileio.h"
#include "runtime/key_files.h"
#include "runtime/memblk.h"
#include "runtime/settings.h"
#include "security/image.h"
#include "testctl/hooks.h"

#include <cstring>

using namespace kval;

namespace {

// Turns a source file into a BIM image and delivers it to a file or a memory block. Both exported
// calls record their arguments, may return a forced answer, and otherwise go on to compile(),
// which parses the options, reads the text, compiles, encodes and stores, leaving at the first
// failure with a code and a message. The secured call first fills a Protection, whose keys
// compile() applies to the encoded image just before output. The destination is not touched until
// the earlier steps have succeeded.
constexpr size_t kMaxSource = 64u << 20;

// Hands the code back after reporting, so that a caller can report and leave in one return
// statement.
int fail(int code, const std::string &message) {
    set_last_error(message);
    write_diagnostic(message);
    return code;
}

// The destination when none is given: the source with the extension .bim.
std::string default_destination(const std::string &src) {
    size_t slash = src.find_last_of('/');
    size_t dot = src.find_last_of('.');
    // A dot counts as the start of an extension only after the last slash: "a.b/model" has its dot
    // in the directory and becomes "a.b/model.bim", while "a/model.x" is cut at the dot and
    // becomes "a/model.bim".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return src + ".bim";
    return src.substr(0, dot) + ".bim";
}

// The secret key, password and recipients of a compile that signs or
// encrypts; the secrets are wiped when it ends.
struct Protection {
    security::SigningKey signing_key;
    security::Secret password;
    // After read() this holds pointers to signing_key and password above, so the object must
    // outlive every use of keys; a copy would still point at the members of the original.
    security::ProtectKeys keys;

    // private_key is the text of a secret key file or the file's name.
    bool read(const char *private_key, const char *password_file, const char *public_keys_file,
              std::string &why) {
        if (private_key) {
            auto *text = reinterpret_cast<const uint8_t *>(private_key);
            size_t size = std::strlen(private_key);
            if (security::is_secret_key_text(text, size)
                    ? !read_private_key_text(text, size, signing_key, why, "private_key")
                    : !read_private_key_file(private_key, signing_key, why, "private_key",
                                             "is neither a key text nor a readable key file"))
                return false;
            keys.signing_key = &signing_key;
        }
        if (password_file) {
            if (!read_password_file(password_file, password, why)) return false;
            keys.envelope.password = &password;
        }
        if (public_keys_file) {
            if (!read_public_keys_file(public_keys_file, keys.envelope.recipients, why)) return false;
            if (keys.envelope.recipients.empty()) {
                why = "public_keys_file holds no key";
                return false;
            }
        }
        return true;
    }
};

int compile(const char *options, const char *srcfile, const char *destfile, const char *user_comment,
            const Protection *protection = nullptr) {
    if (!srcfile) return fail(KVAL_COMP_SYNTAX, "vordac: no source file given");
    mc::Options opts;
    std::string err = mc::parse_options(options, opts);
    if (!err.empty()) return fail(KVAL_COMP_SYNTAX, std::string("vordac: ") + err);

    std::string src = srcfile;
    std::string text;
    if (!read_text_file(settings::resolve_path(src), kMaxSource, text, err))
        return fail(KVAL_COMP_SYNTAX, src + ": error: cannot read source: " + err);

    mc::CompileResult r = mc::compile_source(text, src, opts);
    if (r.code != KVAL_COMP_OK) return fail(r.code, r.message);
    if (user_comment) {
        r.program.has_user_comment = true;
        r.program.user_comment = user_comment;
    }
    std::vector<uint8_t> image = bim::encode(r.program);
    if (protection && !security::protect_image(image, protection->keys, err))
        return fail(KVAL_COMP_OUTPUT, "vordac: " + err);

    std::string dst = destfile ? destfile : default_destination(src);
    if (memblk::is_mem_name(dst)) {
        uintptr_t rec = memblk::parse_record_name(dst);
        if (!rec) return fail(KVAL_COMP_OUTPUT, dst + ": error: malformed memory block name");
        if (!memblk::store(rec, image)) return fail(KVAL_COMP_OUTPUT, dst + ": error: " + memblk::no_block_message(rec));
        return KVAL_COMP_OK;
    }
    if (!write_file(settings::resolve_path(dst), image, err))
        return fail(KVAL_COMP_OUTPUT, dst + ": error: cannot write output: " + err);
    return KVAL_COMP_OK;
}

}  // namespace

extern "C" {

int KVALcompmod(const char *options, const char *srcfile, const char *destfile, const char *user_comment) {
    return guard(int(KVAL_COMP_OUTPUT), [&] {
        testctl::record("KVALcompmod", {options, srcfile, destfile, user_comment});
        if (auto f = testctl::forced("KVALcompmod")) return *f;
        return compile(options, srcfile, destfile, user_comment);
    });
}

int KVALcompmodsec(const char *options, const char *srcfile, const char *destfile, const char *user_comment,
                   const char *password_file, const char *private_key, const char *public_keys_file) {
    return guard(int(KVAL_COMP_OUTPUT), [&] {
        testctl::record("KVALcompmodsec", {options, srcfile, destfile, user_comment,
                                           testctl::Arg::secret(password_file), testctl::Arg::secret(private_key),
                                           testctl::Arg::secret(public_keys_file)});
        if (auto f = testctl::forced("KVALcompmodsec")) return *f;
        Protection protection;
        std::string why;
        if (!protection.read(private_key, password_file, public_keys_file, why))
            return fail(KVAL_COMP_OUTPUT, "vordac: " + why);
        return compile(options, srcfile, destfile, user_comment, &protection);
    });
}

}  // extern "C"
