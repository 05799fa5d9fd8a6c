/*
 * Makes the fixed keys, picks some of them for each input and opens, loads or mutates protected
 * images with them. choose_keys turns the input's hash into a KeyChoice; load_keys expresses it as
 * objects in memory and key_files as paths for the runtime. mutate_protected does not use that
 * choice: it opens the image with alpha's key, mutates the plain image inside and protects it
 * again. The keys and the key files are function-local statics made on first use, and the pointers
 * handed out refer to them.
 */
#include "fuzz/fuzz_keys.h"

#include "bim/container.h"
#include "bim/format.h"
#include "fuzz/bim_mutator.h"
#include "runtime/memblk.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kval::fuzz {

namespace {

// Secret key file texts (the Ed25519 seeds) of the fuzz keys.
constexpr char kSignerText[] = "vorda-secret-key-1 8cbdd3095dcfdecb447fdd24262079714d69d719413fe4779331585ec468a60d\n";
constexpr char kAlphaText[] = "vorda-secret-key-1 4d17b21dfb172096cdf8cc2020eb8eba46f621790933d11dbc1959291bb78d57\n";
constexpr char kBetaText[] = "vorda-secret-key-1 39dc6792b59deb445199373b9d6235ca8288469e280314b277bfc16fb0515ae1\n";
constexpr char kOutsiderText[] = "vorda-secret-key-1 ec44419cdbfc36cd2d3fd81d6649669b54a7fa5b4b1d39fa651504fa243c3c70\n";

// The key texts are constants, so a failure to parse one is a broken build of the fuzzer and not a
// finding about the input; it aborts at once.
void parse_or_die(const char *text, security::SigningKey &key) {
    std::string why;
    if (!security::parse_signing_key(reinterpret_cast<const uint8_t *>(text), std::strlen(text), key, why)) std::abort();
}

FuzzKeys make_keys() {
    // The crypto library has to be ready before the keys are parsed.
    if (!security::crypto_ready()) std::abort();
    FuzzKeys k;
    parse_or_die(kSignerText, k.signer);
    parse_or_die(kAlphaText, k.alpha);
    parse_or_die(kBetaText, k.beta);
    parse_or_die(kOutsiderText, k.outsider);
    // The size leaves out the terminating zero of the literal, which is not part of the password.
    k.password = security::Secret(sizeof kPassword - 1);
    std::memcpy(k.password.data(), kPassword, sizeof kPassword - 1);
    return k;
}

// FNV-1a of the input: the same input always gets the same keys.
uint64_t input_hash(const uint8_t *data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

void write_private(const std::string &path, const std::string &text) {
    // O_TRUNC replaces what an earlier process left under the same name. A short write aborts too,
    // since half a key file would change how inputs are opened.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::close(fd) != 0) std::abort();
}

// Owns the path strings. key_files hands out their c_str() pointers, so the object has to outlive
// each KeyFiles made from it.
struct Files {
    std::string password, signer_public, alpha, beta, outsider;
};

Files write_files() {
    const char *dir = KVALgettmpdir();
    if (!dir) std::abort();
    Files f;
    const std::string base = std::string(dir) + "/fuzz-";
    f.password = base + "password";
    write_private(f.password, kPassword);
    f.signer_public = base + "signer.pub";
    // The signer's file holds its public key, derived from the parsed secret key; the three files
    // below hold secret key texts.
    write_private(f.signer_public, security::format_public_key(fuzz_keys().signer.public_key()));
    f.alpha = base + "alpha.key";
    write_private(f.alpha, kAlphaText);
    f.beta = base + "beta.key";
    write_private(f.beta, kBetaText);
    f.outsider = base + "outsider.key";
    write_private(f.outsider, kOutsiderText);
    return f;
}

}  // namespace

// The object keeps its address for the life of the process, which matters because KeyChoice points
// into it and key_files compares those addresses.
const FuzzKeys &fuzz_keys() {
    static const FuzzKeys keys = make_keys();
    return keys;
}

KeyChoice choose_keys(const uint8_t *data, size_t size) {
    const FuzzKeys &k = fuzz_keys();
    uint64_t h = input_hash(data, size);
    KeyChoice c;
    // The three choices use separate bits of the hash: 0 and 1 for trust, 2 to 4 for the private
    // key, 5 to 10 for the password. A hash of 41 trusts the signer (41 & 3 is 1), takes alpha (10
    // % 8 is 2) and no password (41 >> 5 is 1).
    c.trust_signer = (h & 3) != 0;
    switch ((h >> 2) % 8) {
    case 0: break;                                   // no key
    case 1: c.private_key = &k.outsider; break;      // the wrong key
    case 2:
    case 3:
    case 4: c.private_key = &k.alpha; break;
    default: c.private_key = &k.beta; break;
    }
    // The password now and then only: each use derives its key anew.
    c.password = (h >> 5) % 64 == 0;
    return c;
}

security::LoadKeys load_keys(const KeyChoice &choice) {
    security::LoadKeys keys;
    keys.open.private_key = choice.private_key;
    // The password is passed by pointer to the static keys, so the result stays usable after this
    // function returns.
    if (choice.password) keys.open.password = &fuzz_keys().password;
    if (choice.trust_signer) keys.trusted.push_back(fuzz_keys().signer.public_key());
    return keys;
}

KeyFiles key_files(const KeyChoice &choice) {
    static const Files files = write_files();
    const FuzzKeys &k = fuzz_keys();
    KeyFiles f;
    if (choice.password) f.password_file = files.password.c_str();
    if (choice.trust_signer) f.public_keys_file = files.signer_public.c_str();
    // Keys are recognised by address, not by content: a copy of alpha's key would match none of
    // these lines and leave the file null, as having no key does.
    if (choice.private_key == &k.alpha) f.private_key_file = files.alpha.c_str();
    if (choice.private_key == &k.beta) f.private_key_file = files.beta.c_str();
    if (choice.private_key == &k.outsider) f.private_key_file = files.outsider.c_str();
    return f;
}

KVALmodel load_image_with_keys(const uint8_t *data, size_t size) {
    KeyFiles files = key_files(choose_keys(data, size));
    KVALmemblk record{};
    memblk::store(&record, std::vector<uint8_t>(data, data + size));
    char name[64];
    std::snprintf(name, sizeof name, "mem:&%#llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&record)));
    KVALmodel m = KVALloadmodsec(name, "*", "", files.password_file, files.private_key_file, files.public_keys_file);
    KVALfreememblk(&record);  // a loaded model keeps its own program
    return m;
}

size_t mutate_protected(uint8_t *data, size_t size, size_t max_size, unsigned seed) {
    bim::Container c;
    // Returning 0 tells the caller that nothing was done, and the fuzzers then fall back to
    // mutate_bim.
    if (!bim::read_container(data, size, c).empty() || c.flags == 0) return 0;
    const FuzzKeys &k = fuzz_keys();
    KeyChoice choice;
    // The choice is fixed instead of hashed, so that an image encrypted for alpha opens each time.
    // No password is offered, so an image that needs one gives 0.
    choice.private_key = &k.alpha;
    choice.trust_signer = true;
    security::OpenedImage opened;
    std::string why;
    if (!security::open_image(data, size, load_keys(choice), opened, why)) return 0;
    // The plain image inside, mutated as a plain one (in a buffer of the
    // largest size allowed).
    std::vector<uint8_t> plain = bim::make_header(0, opened.payload, opened.payload_size);
    plain.insert(plain.end(), opened.payload, opened.payload + opened.payload_size);
    // The buffer is first stretched so that the mutation has room to grow, then cut to the size
    // mutate_bim returns. With a plain image of 1000 bytes and a max_size of 4096 it becomes 4096
    // bytes, and 1200 if that is the new size.
    plain.resize(std::max(plain.size(), max_size));
    plain.resize(mutate_bim(plain.data(), bim::kHeaderSize + opened.payload_size, plain.size(), seed));
    security::ProtectKeys keys;
    // The protection found on opening is put back: a signed image is signed again with the
    // signer's key, an encrypted one gets new recipients.
    if (opened.status & security::kStatusSigned) keys.signing_key = &k.signer;
    if (opened.status & security::kStatusEncrypted)
        keys.envelope.recipients = {k.alpha.public_key(), k.beta.public_key()};
    // A mutation that left no valid header is kept plain: the plain checks
    // see it then.
    if (!security::protect_image(plain, keys, why) || plain.size() > max_size) return 0;
    // This is the first write to the caller's buffer, so each return of 0 above leaves the input
    // whole for the fallback.
    std::memcpy(data, plain.data(), plain.size());
    return plain.size();
}

}  // namespace kval::fuzz
