// vordac's key subcommands (docs/security.md):
//
//   vordac keygen [-n NAME] [--protect [-P PASSPHRASE_FILE]] SECRET_KEY_FILE PUBLIC_KEY_FILE
//   vordac fingerprint [-P PASSPHRASE_FILE] KEY_FILE
//   vordac sign -k SECRET_KEY_FILE [-P PASSPHRASE_FILE] [-o OUTPUT] BIM
//   vordac verify [-p PUBLIC_KEYS_FILE] [-w PASSWORD_FILE] [-k SECRET_KEY_FILE] [-P PASSPHRASE_FILE] BIM
//
// A protected secret key file's passphrase comes from -P (or
// --passphrase-file), else from a prompt on the terminal, else from a line
// of the standard input when the process has no terminal.
//
// Exit status 0 on success, 1 when the work fails (a verification that
// does not succeed included), 64 for a command line that cannot be used;
// -h or --help prints the usage on stdout, status 0.
#include "tools/vordac_keys.h"

#include "bim/container.h"
#include "bim/format.h"
#include "runtime/fileio.h"
#include "runtime/key_files.h"
#include "runtime/loader.h"
#include "runtime/settings.h"
#include "security/image.h"
#include "security/signature.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <termios.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vordac {

namespace {

using namespace kval;

constexpr char kUsage[] =
    "usage: vordac keygen [-n NAME] [--protect [-P PASSPHRASE_FILE]] SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
    "       vordac fingerprint [-P PASSPHRASE_FILE] KEY_FILE\n"
    "       vordac sign -k SECRET_KEY_FILE [-P PASSPHRASE_FILE] [-o OUTPUT] BIM\n"
    "       vordac verify [-p PUBLIC_KEYS_FILE] [-w PASSWORD_FILE] [-k SECRET_KEY_FILE] [-P PASSPHRASE_FILE] BIM\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

bool asks_for_help(int argc, char **argv) {
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    return false;
}

int help() {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Returns the status for failed work, so a caller can report and leave in one statement; usage()
// does the same with 64 for bad arguments.
int failure(const std::string &message) {
    std::fprintf(stderr, "vordac: %s\n", message.c_str());
    return 1;
}

// Options (a letter and a value each), switches and the remaining words.
struct Args {
    std::map<char, std::string> opts;
    bool protect = false;  // --protect
    std::vector<std::string> words;
};

bool parse(int argc, char **argv, const char *letters, Args &out) {
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--protect") == 0 && std::strcmp(argv[1], "keygen") == 0) {
            out.protect = true;
        } else if (std::strcmp(a, "--passphrase-file") == 0 && std::strchr(letters, 'P')) {
            if (i + 1 >= argc) return false;
            out.opts['P'] = argv[++i];
        } else if (a[0] == '-' && a[1] && !a[2] && std::strchr(letters, a[1])) {
            if (i + 1 >= argc) return false;
            out.opts[a[1]] = argv[++i];
        } else if (a[0] == '-') {
            return false;
        } else {
            out.words.push_back(a);
        }
    }
    return true;
}

// Writes a new file that only its owner may read (never replacing one).
bool write_new_file(const std::string &path, const uint8_t *data, size_t size, mode_t mode, std::string &why) {
    // O_EXCL makes the open fail when the path exists, so running keygen again cannot overwrite a
    // key. The mode applies from creation, less the umask, which leaves no moment with wider
    // permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        why = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < size) {
        // write may accept only part of the data: if 60 of 100 bytes go out, the next round sends
        // the last 40 from offset 60. An interrupted call is retried, and a zero result ends the
        // loop so it cannot spin.
        ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    bool ok = done == size && ::close(fd) == 0;
    if (!ok) why = "cannot write '" + path + "'";
    return ok;
}

// Reads a passphrase from the terminal without echo, or, when the process
// has no terminal, one line of the standard input; false without one.
bool read_terminal_line(const char *prompt, security::Secret &out) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool terminal = fd >= 0;
    if (!terminal && ::isatty(STDIN_FILENO)) return false;
    int in = terminal ? fd : STDIN_FILENO, talk = terminal ? fd : STDERR_FILENO;
    termios saved{};
    bool restore = terminal && ::tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    if (::write(talk, prompt, std::strlen(prompt)) < 0) {}
    security::Secret buf(1024);
    size_t got = 0;
    char c;
    while (got < buf.size() && ::read(in, &c, 1) == 1 && c != '\n') buf.data()[got++] = uint8_t(c);
    if (got && buf.data()[got - 1] == '\r') --got;
    if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (::write(talk, "\n", 1) < 0) {}
    if (terminal) ::close(fd);
    buf.shrink(got);
    out = std::move(buf);
    return !out.empty();
}

bool prompt_passphrase(security::Secret &out) { return read_terminal_line("passphrase of the secret key: ", out); }

// -P names the passphrase file of protected secret keys; without it a
// protected key asks on the terminal.
void use_passphrase_option(const Args &a) {
    if (auto p = a.opts.find('P'); p != a.opts.end()) settings::set_key_passphrase_file(p->second);
}

// The passphrase that protects a new secret key: from -P, or asked twice.
bool new_passphrase(const Args &a, security::Secret &out, std::string &why) {
    if (auto p = a.opts.find('P'); p != a.opts.end()) {
        return security::read_private_file(p->second, "-P", out, why, "is not a readable passphrase file") &&
               security::parse_password(out, why);
    }
    security::Secret again;
    if (!read_terminal_line("passphrase for the new secret key: ", out) ||
        !read_terminal_line("the same passphrase again: ", again)) {
        why = "no passphrase: give -P PASSPHRASE_FILE, or type it when asked";
        return false;
    }
    if (out.size() != again.size() || sodium_memcmp(out.data(), again.data(), out.size()) != 0) {
        why = "the two passphrases differ";
        return false;
    }
    return true;
}

int keygen(const Args &a) {
    if (a.words.size() != 2 || (a.opts.count('P') && !a.protect)) return usage();
    security::SigningKey key;
    security::Secret text;
    if (!security::crypto_ready()) return failure("the cryptographic library cannot start");
    security::PublicKey pk;
    if (auto n = a.opts.find('n'); n != a.opts.end()) {
        if (!security::utf8_text(n->second)) return failure("the key's name is not UTF-8 text");
        if (!security::valid_key_name(n->second))
            return failure("the key's name must not hold control characters (line ends, escapes, tabs)");
        pk.name = n->second;
    }
    std::string why;
    security::generate_key_pair(key, text);
    if (a.protect) {
        security::Secret phrase;
        if (!new_passphrase(a, phrase, why) ||
            !security::protect_signing_key(key, phrase, security::kKeyOpsLimit, security::kKeyMemLimit, text, why))
            return failure(why);
    }
    pk.bytes = key.public_key().bytes;
    std::string line = security::format_public_key(pk);
    if (!write_new_file(a.words[0], text.data(), text.size(), 0600, why) ||
        !write_new_file(a.words[1], reinterpret_cast<const uint8_t *>(line.data()), line.size(), 0644, why))
        return failure(why);
    std::printf("%s\n", security::fingerprint(pk).c_str());
    return 0;
}

// The fingerprints of a public keys file's keys, or of a secret key's
// public half.
int fingerprint(const Args &a) {
    if (a.words.size() != 1) return usage();
    use_passphrase_option(a);
    std::string text, why;
    std::vector<security::PublicKey> keys;
    // The word is not quoted: it might be a key given in place of its file.
    if (!read_text_file(a.words[0], 1u << 20, text, why))
        return failure("KEY_FILE is not a readable file (" + why + ")");
    bool secret = security::is_secret_key_text(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    security::wipe(text);
    if (secret) {
        security::SigningKey key;
        if (!read_private_key_file(a.words[0], key, why, "the key file")) return failure(why);
        keys.push_back(key.public_key());
    } else if (!read_public_keys_file(a.words[0], keys, why, ("'" + a.words[0] + "'").c_str())) {
        return failure(why);
    }
    // Names are printed escaped, so that none can draw over the output.
    for (const security::PublicKey &k : keys)
        std::printf("%s%s%s\n", security::fingerprint(k).c_str(), k.name.empty() ? "" : " ",
                    security::printable_name(k.name).c_str());
    return 0;
}

int sign(const Args &a) {
    auto k = a.opts.find('k');
    if (a.words.size() != 1 || k == a.opts.end()) return usage();
    security::SigningKey key;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!security::crypto_ready()) return failure("the cryptographic library cannot start");
    use_passphrase_option(a);
    if (!read_private_key_file(k->second, key, why, "-k")) return failure(why);
    if (!read_file(a.words[0], bim::kHeaderSize + bim::kMaxPayload + 4096, bytes, why))
        return failure("cannot read '" + a.words[0] + "': " + why);
    bim::Container c;
    why = bim::read_container(bytes.data(), bytes.size(), c);
    if (!why.empty()) return failure(a.words[0] + ": " + why);
    if (c.flags & bim::kFlagEncrypted)
        return failure(a.words[0] + ": an encrypted model cannot be signed again; compile it with the key");
    // A signed model is signed anew with this key.
    std::vector<uint8_t> plain = c.flags ? security::strip_signature(bytes.data(), c) : bytes;
    std::vector<uint8_t> out = security::sign_image(plain, key);
    auto o = a.opts.find('o');
    const std::string dst = o != a.opts.end() ? o->second : a.words[0];
    if (!write_file(dst, out, why)) return failure("cannot write '" + dst + "': " + why);
    return 0;
}

// Loads the model as the runtime does, with the keys given, and reports
// the signature's outcome.
int verify(const Args &a) {
    if (a.words.size() != 1) return usage();
    LoadSecurity sec;
    auto opt = [&](char c) {
        auto it = a.opts.find(c);
        return it == a.opts.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    };
    sec.public_keys_file = opt('p');
    sec.password_file = opt('w');
    sec.private_key_file = opt('k');
    use_passphrase_option(a);
    std::string why;
    std::shared_ptr<LoadedProgram> prog = load_program(a.words[0], sec, why);
    if (!prog) return failure(a.words[0] + ": " + why);
    int st = prog->security_status;
    if (!(st & security::kStatusSigned)) return failure(a.words[0] + ": not signed");
    if (!(st & security::kStatusVerified))
        return failure(a.words[0] + ": signed by " + prog->fingerprint + ", which is not among the keys given");
    std::printf("%s: signature verified, key %s%s\n", a.words[0].c_str(), prog->fingerprint.c_str(),
                st & security::kStatusEncrypted ? " (encrypted)" : "");
    return 0;
}

}  // namespace

bool run_key_command(int argc, char **argv, int *status) {
    // Every command of vordac, compiling with -k included, may read a
    // protected secret key: its passphrase is asked on the terminal.
    set_passphrase_prompt(prompt_passphrase);
    if (argc < 2) return false;
    const std::string cmd = argv[1];
    struct Command {
        const char *name, *letters;
        int (*run)(const Args &);
    };
    static const Command commands[] = {
        {"keygen", "nP", keygen}, {"fingerprint", "P", fingerprint}, {"sign", "koP", sign},
        {"verify", "pwkP", verify}};
    for (const Command &c : commands) {
        if (cmd != c.name) continue;
        Args a;
        if (asks_for_help(argc, argv)) *status = help();
        else *status = parse(argc, argv, c.letters, a) ? c.run(a) : usage();
        return true;
    }
    return false;
}

}  // namespace vordac
