// Key files: reading secrets with their permissions checked, parsing and
// formatting keys, fingerprints.
#include "security/keys.h"

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kval::security {

namespace {

// Reads secrets from files, parses keys and passwords, and writes keys in the same text formats.
// read_private_file yields raw bytes in a Secret after checking the file, and parse_signing_key or
// parse_password turns them into a key or a password. generate_key_pair writes text that
// parse_signing_key accepts, as format_public_key does for parse_public_keys. Secret buffers are
// sized up front, so that growth leaves no unwiped copies behind.
constexpr size_t kMaxSecretFile = 4096;
constexpr size_t kHexKey = 64;

// Closes the descriptor on each return path of read_private_file; not copyable, because two owners
// would close it twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// 64 hex digits into 32 bytes, in constant time.
bool hex_key(const char *hex, size_t len, uint8_t *out) {
    size_t n = 0;
    // Decoding stops at the first character that is not a hex digit, so n must reach 32 for a full
    // key.
    return len == kHexKey && sodium_hex2bin(out, 32, hex, len, nullptr, &n, nullptr) == 0 && n == 32;
}

// Takes off one line feed and then one carriage return: "ab\r\n" of 4 bytes gives 2, while
// "ab\n\n" keeps its first line feed.
size_t without_line_end(const uint8_t *p, size_t n) {
    if (n && p[n - 1] == '\n') --n;
    if (n && p[n - 1] == '\r') --n;
    return n;
}

}  // namespace

PublicKey SigningKey::public_key() const {
    PublicKey k;
    // libsodium keeps the public key in the second half of the 64 bytes; a secret of another size
    // gives an all-zero key.
    if (secret.size() == crypto_sign_SECRETKEYBYTES) std::memcpy(k.bytes.data(), secret.data() + 32, 32);
    return k;
}

bool read_private_file(const std::string &path, const char *what, Secret &out, std::string &why,
                       const char *unopened) {
    // Non-blocking, so that a pipe or a device cannot hold the open up
    // (it is refused below); no symbolic link for a secret.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        why = err == ELOOP ? std::string(what) + " is a symbolic link; name the file itself"
                           : std::string(what) + " " + unopened + " (" + std::strerror(err) + ")";
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string(what) + " " + unopened + " (not a regular file)";
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        why = std::string(what) + " is accessible by others (mode " + mode + "); allow only its owner (chmod 600)";
        return false;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    auto too_large = [&] {
        why = std::string(what) + " is too large for a key or password file";
        return false;
    };
    if (st.st_size > off_t(kMaxSecretFile)) return too_large();
    // One byte more than allowed tells a file that grew meanwhile.
    Secret buf(kMaxSecretFile + 1);
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t r = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            why = std::string("cannot read ") + what + " (" + std::strerror(errno) + ")";
            return false;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    if (got > kMaxSecretFile) return too_large();
    buf.shrink(got);
    out = std::move(buf);
    return true;
}

namespace {

bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line of a key file without the blanks and line ends around it.
void trimmed(const uint8_t *&text, size_t &size) {
    while (size && blank(*text)) ++text, --size;
    while (size && blank(text[size - 1])) --size;
}

bool starts_with(const uint8_t *text, size_t size, const char *tag) {
    size_t n = std::strlen(tag);
    return size > n && std::memcmp(text, tag, n) == 0 && text[n] == ' ';
}

// One blank-separated word of a protected key line, advancing `p`.
bool next_word(const uint8_t *&p, const uint8_t *end, const uint8_t *&word, size_t &len) {
    if (p == end || *p != ' ') return false;
    ++p;
    word = p;
    while (p != end && *p != ' ') ++p;
    len = size_t(p - word);
    return len > 0;
}

bool decimal(const uint8_t *word, size_t len, unsigned long long &v) {
    if (len == 0 || len > 19) return false;
    v = 0;
    for (size_t i = 0; i < len; ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        v = v * 10 + (word[i] - '0');
    }
    return true;
}

bool hex_bytes(const uint8_t *word, size_t len, uint8_t *out, size_t n) {
    size_t got = 0;
    return len == 2 * n &&
           sodium_hex2bin(out, n, reinterpret_cast<const char *>(word), len, nullptr, &got, nullptr) == 0 &&
           got == n;
}

constexpr size_t kSealedSeed = crypto_sign_SEEDBYTES + crypto_secretbox_MACBYTES;

bool passphrase_key(const Secret &passphrase, const uint8_t *salt, unsigned long long ops, size_t mem,
                    Secret &key) {
    key = Secret(crypto_secretbox_KEYBYTES);
    return crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char *>(passphrase.data()),
                         passphrase.size(), salt, ops, mem, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

void key_from_seed(const uint8_t *seed, SigningKey &out) {
    Secret sk(crypto_sign_SECRETKEYBYTES);
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(pk, sk.data(), seed);
    out.secret = std::move(sk);
}

}  // namespace

bool is_secret_key_text(const uint8_t *text, size_t size) {
    trimmed(text, size);
    return starts_with(text, size, kSecretKeyTag) || starts_with(text, size, kProtectedKeyTag);
}

bool is_protected_key_text(const uint8_t *text, size_t size) {
    trimmed(text, size);
    return starts_with(text, size, kProtectedKeyTag);
}

bool parse_signing_key(const uint8_t *text, size_t size, SigningKey &out, std::string &why) {
    const size_t tag = sizeof kSecretKeyTag - 1;
    trimmed(text, size);
    Secret seed(crypto_sign_SEEDBYTES);
    if (size != tag + 1 + kHexKey || !starts_with(text, size, kSecretKeyTag) ||
        !hex_key(reinterpret_cast<const char *>(text) + tag + 1, kHexKey, seed.data())) {
        why = std::string("not a secret key (expected one line: ") + kSecretKeyTag + " and 64 hex digits)";
        return false;
    }
    key_from_seed(seed.data(), out);
    return true;
}

bool open_protected_key(const uint8_t *text, size_t size, const Secret &passphrase, SigningKey &out,
                        std::string &why) {
    trimmed(text, size);
    const uint8_t *p = text + sizeof kProtectedKeyTag - 1, *end = text + size;
    const uint8_t *w[6];
    size_t n[6];
    unsigned long long ops = 0, mem = 0;
    uint8_t salt[crypto_pwhash_SALTBYTES], nonce[crypto_secretbox_NONCEBYTES], sealed[kSealedSeed];
    bool ok = starts_with(text, size, kProtectedKeyTag);
    for (int i = 0; ok && i < 6; ++i) ok = next_word(p, end, w[i], n[i]);
    if (!ok || p != end || n[0] != 8 || std::memcmp(w[0], "argon2id", 8) != 0 || !decimal(w[1], n[1], ops) ||
        !decimal(w[2], n[2], mem) || !hex_bytes(w[3], n[3], salt, sizeof salt) ||
        !hex_bytes(w[4], n[4], nonce, sizeof nonce) || !hex_bytes(w[5], n[5], sealed, sizeof sealed)) {
        why = std::string("not a protected secret key (expected one line: ") + kProtectedKeyTag +
              ", argon2id, its two limits, salt, nonce and sealed key in hex)";
        return false;
    }
    if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > kMaxKeyOpsLimit || mem < crypto_pwhash_MEMLIMIT_MIN ||
        mem > kMaxKeyMemLimit) {
        why = "the protected secret key asks for Argon2id limits outside those allowed (at most " +
              std::to_string(kMaxKeyOpsLimit) + " passes and " + std::to_string(kMaxKeyMemLimit >> 20) + " MiB)";
        return false;
    }
    if (passphrase.empty()) {
        why = "the secret key is protected by a passphrase, and none was given";
        return false;
    }
    Secret key, seed(crypto_sign_SEEDBYTES);
    if (!passphrase_key(passphrase, salt, ops, size_t(mem), key)) {
        why = "not enough memory to derive a key from the passphrase";
        return false;
    }
    if (crypto_secretbox_open_easy(seed.data(), sealed, sizeof sealed, nonce, key.data()) != 0) {
        why = "wrong passphrase for the protected secret key (or the file was changed)";
        return false;
    }
    key_from_seed(seed.data(), out);
    return true;
}

bool protect_signing_key(const SigningKey &key, const Secret &passphrase, unsigned long long ops, size_t mem,
                         Secret &text, std::string &why) {
    uint8_t salt[crypto_pwhash_SALTBYTES], nonce[crypto_secretbox_NONCEBYTES], sealed[kSealedSeed];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);
    Secret k;
    if (!passphrase_key(passphrase, salt, ops, mem, k)) {
        why = "not enough memory to derive a key from the passphrase";
        return false;
    }
    // The seed is the secret key's first half.
    crypto_secretbox_easy(sealed, key.secret.data(), crypto_sign_SEEDBYTES, nonce, k.data());
    char salt_hex[2 * sizeof salt + 1], nonce_hex[2 * sizeof nonce + 1], sealed_hex[2 * sizeof sealed + 1];
    sodium_bin2hex(salt_hex, sizeof salt_hex, salt, sizeof salt);
    sodium_bin2hex(nonce_hex, sizeof nonce_hex, nonce, sizeof nonce);
    sodium_bin2hex(sealed_hex, sizeof sealed_hex, sealed, sizeof sealed);
    std::string line = std::string(kProtectedKeyTag) + " argon2id " + std::to_string(ops) + " " +
                       std::to_string(mem) + " " + salt_hex + " " + nonce_hex + " " + sealed_hex + "\n";
    text = Secret(line.size());
    std::memcpy(text.data(), line.data(), line.size());
    return true;
}

bool parse_password(Secret &content, std::string &why) {
    content.shrink(without_line_end(content.data(), content.size()));
    if (content.empty()) {
        why = "the password is empty";
        return false;
    }
    return true;
}

namespace {

// The length of the UTF-8 sequence at p (of n bytes), 0 when none begins
// there (a stray or missing continuation, an overlong form, a surrogate,
// beyond U+10FFFF); *code gets its code point.
size_t utf8_sequence(const unsigned char *p, size_t n, uint32_t *code) {
    unsigned char c = p[0];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    uint32_t v = len == 1 ? c : c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (p[i] & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kLeast[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *code = v;
    return len;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool control(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

bool might_hold_key(const char *text) {
    int run = 0;
    for (const char *p = text; *p; ++p) {
        if (strncasecmp(p, "vorda-", 6) == 0) return true;
        run = std::isxdigit(static_cast<unsigned char>(*p)) ? run + 1 : 0;
        if (run >= 32) return true;
    }
    return false;
}

bool utf8_text(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    uint32_t code;
    for (size_t i = 0, len; i < text.size(); i += len)
        if (!(len = utf8_sequence(p + i, text.size() - i, &code))) return false;
    return true;
}

bool valid_key_name(const std::string &name) {
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    uint32_t code;
    for (size_t i = 0, len; i < name.size(); i += len)
        if (!(len = utf8_sequence(p + i, name.size() - i, &code)) || control(code)) return false;
    return true;
}

std::string printable_name(const std::string &name) {
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    std::string out;
    uint32_t code = 0;
    for (size_t i = 0, len; i < name.size(); i += len) {
        len = utf8_sequence(p + i, name.size() - i, &code);
        if (len && !control(code) && code != '\\') {
            out.append(name, i, len);
            continue;
        }
        // A byte that starts no character is escaped alone.
        len = len ? len : 1;
        for (size_t j = i; j < i + len; ++j) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", p[j]);
            out += esc;
        }
    }
    return out;
}

bool parse_public_keys(const std::string &text, std::vector<PublicKey> &out, std::string &why) {
    const std::string tag = std::string(kPublicKeyTag) + " ";
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        start = end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.find_first_not_of(" \t") == std::string::npos || l[0] == '#') {
            sodium_memzero(l.data(), l.size());
            continue;
        }
        auto fail = [&](const std::string &reason) {
            sodium_memzero(l.data(), l.size());
            why = "line " + std::to_string(line) + ": " + reason;
            return false;
        };
        if (is_secret_key_text(reinterpret_cast<const uint8_t *>(l.data()), l.size()))
            return fail("a secret key, where public keys are expected (give the public key file)");
        PublicKey k;
        if (l.compare(0, tag.size(), tag) != 0 || l.size() < tag.size() + kHexKey ||
            !hex_key(l.data() + tag.size(), kHexKey, k.bytes.data()) ||
            (l.size() > tag.size() + kHexKey && l[tag.size() + kHexKey] != ' '))
            return fail(std::string("expected ") + kPublicKeyTag + ", 64 hex digits and an optional name");
        size_t name = l.find_first_not_of(' ', tag.size() + kHexKey);
        if (name != std::string::npos) k.name = l.substr(name);
        if (k.name.find(kSecretKeyTag) != std::string::npos || k.name.find(kProtectedKeyTag) != std::string::npos)
            return fail("a secret key, where public keys are expected (give the public key file)");
        if (!utf8_text(k.name)) return fail("the key's name is not UTF-8 text");
        if (!valid_key_name(k.name)) return fail("the key's name holds a control character");
        out.push_back(std::move(k));
    }
    return true;
}

std::string format_public_key(const PublicKey &key) {
    char hex[kHexKey + 1];
    sodium_bin2hex(hex, sizeof hex, key.bytes.data(), key.bytes.size());
    std::string line = std::string(kPublicKeyTag) + " " + hex;
    if (!key.name.empty()) line += " " + key.name;
    return line + "\n";
}

void generate_key_pair(SigningKey &key, Secret &secret_text) {
    Secret sk(crypto_sign_SECRETKEYBYTES);
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, sk.data());
    // The file holds the seed, the first half of the secret key.
    const size_t tag = sizeof kSecretKeyTag - 1;
    // 18 + 1 + 64 + 2 = 85 bytes: sodium_bin2hex ends its digits with a NUL at index 83, which the
    // line feed replaces, and shrink drops the last byte.
    Secret text(tag + 1 + kHexKey + 2);  // tag, blank, digits, '\n', NUL
    std::memcpy(text.data(), kSecretKeyTag, tag);
    text.data()[tag] = ' ';
    sodium_bin2hex(reinterpret_cast<char *>(text.data()) + tag + 1, kHexKey + 1, sk.data(), crypto_sign_SEEDBYTES);
    text.data()[tag + 1 + kHexKey] = '\n';
    text.shrink(tag + 1 + kHexKey + 1);
    key.secret = std::move(sk);
    secret_text = std::move(text);
}

std::string fingerprint(const PublicKey &key) {
    uint8_t digest[16];
    crypto_generichash(digest, sizeof digest, key.bytes.data(), key.bytes.size(), nullptr, 0);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    std::string out;
    // 32 digits make eight groups and seven colons, 39 characters in all.
    for (size_t i = 0; i < 2 * sizeof digest; i += 4) {
        if (i) out += ':';
        out.append(hex + i, 4);
    }
    return out;
}

}  // namespace kval::security
