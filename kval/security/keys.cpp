// Key files: reading secrets with their permissions checked, parsing and
// formatting keys, fingerprints.
#include "security/keys.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

bool read_private_file(const std::string &path, const char *what, Secret &out, std::string &why) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        why = std::string("cannot open ") + what + " '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Checked on the open descriptor rather than the path, so that the file examined is the file
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string(what) + " '" + path + "' is not a regular file";
        return false;
    }
    // Mode 0640 leaves 0040 after the mask and is refused; 0600 leaves 0 and passes.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        why = std::string(what) + " '" + path + "' is accessible by others (mode " + mode +
              "); allow only its owner (chmod 600)";
        return false;
    }
    if (st.st_size > off_t(kMaxSecretFile)) {
        why = std::string(what) + " '" + path + "' is too large";
        return false;
    }
    Secret buf(kMaxSecretFile);
    size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until end of file or a full buffer.
    while (got < buf.size()) {
        ssize_t r = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            why = std::string("cannot read ") + what + " '" + path + "': " + std::strerror(errno);
            return false;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    buf.shrink(got);
    out = std::move(buf);
    return true;
}

bool parse_signing_key(const uint8_t *text, size_t size, SigningKey &out, std::string &why) {
    const size_t tag = sizeof kSecretKeyTag - 1;
    size_t n = without_line_end(text, size);
    Secret seed(crypto_sign_SEEDBYTES);
    // The length comes first because it guards the reads after it: 18 for the tag, 1 blank and 64
    // digits make 83.
    if (n != tag + 1 + kHexKey || std::memcmp(text, kSecretKeyTag, tag) != 0 || text[tag] != ' ' ||
        !hex_key(reinterpret_cast<const char *>(text) + tag + 1, kHexKey, seed.data())) {
        why = std::string("not a secret key (expected one line: ") + kSecretKeyTag + " and 64 hex digits)";
        return false;
    }
    Secret sk(crypto_sign_SECRETKEYBYTES);
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(pk, sk.data(), seed.data());
    out.secret = std::move(sk);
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

// Keys from lines before a faulty one stay in `out` when this returns false.
bool parse_public_keys(const std::string &text, std::vector<PublicKey> &out, std::string &why) {
    const std::string tag = std::string(kPublicKeyTag) + " ";
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        start = end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // Only a '#' in the first column starts a comment.
        if (l.find_first_not_of(" \t") == std::string::npos || l[0] == '#') continue;
        PublicKey k;
        if (l.compare(0, tag.size(), tag) != 0 || l.size() < tag.size() + kHexKey ||
            !hex_key(l.data() + tag.size(), kHexKey, k.bytes.data()) ||
            (l.size() > tag.size() + kHexKey && l[tag.size() + kHexKey] != ' ')) {
            why = "line " + std::to_string(line) + ": expected " + kPublicKeyTag +
                  ", 64 hex digits and an optional name";
            return false;
        }
        size_t name = l.find_first_not_of(' ', tag.size() + kHexKey);
        if (name != std::string::npos) k.name = l.substr(name);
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
