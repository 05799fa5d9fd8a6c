#include "runtime/settings.h"

#include "kval.h"

namespace kval::settings {

namespace {

struct Settings {
    std::mutex mu;
    std::optional<std::string> bim_prefix, workdir, locale_dir, trusted_keys, key_passphrase_file;
    int stack_dump_depth = 10;
    DefaultStream streams[kStreamKinds];
};

Settings &the() {
    static Settings *s = new Settings;  // never destroyed: see ModelStore::the
    return *s;
}

// Returns a copy made while the lock is held; a reference would let the caller read the field
// while another thread writes it.
template <class T>
T read(T Settings::*field) {
    Settings &s = the();
    std::lock_guard lock(s.mu);
    return s.*field;
}

template <class T>
void write(T Settings::*field, T v) {
    Settings &s = the();
    std::lock_guard lock(s.mu);
    s.*field = std::move(v);
}

}  // namespace

std::optional<std::string> bim_prefix() { return read(&Settings::bim_prefix); }
void set_bim_prefix(std::optional<std::string> v) { write(&Settings::bim_prefix, std::move(v)); }
std::optional<std::string> default_workdir() { return read(&Settings::workdir); }
void set_default_workdir(std::optional<std::string> v) { write(&Settings::workdir, std::move(v)); }
std::optional<std::string> locale_dir() { return read(&Settings::locale_dir); }
void set_locale_dir(std::optional<std::string> v) { write(&Settings::locale_dir, std::move(v)); }
int stack_dump_depth() { return read(&Settings::stack_dump_depth); }
void set_stack_dump_depth(int depth) { write(&Settings::stack_dump_depth, depth); }
std::optional<std::string> trusted_keys() { return read(&Settings::trusted_keys); }
void set_trusted_keys(std::optional<std::string> v) { write(&Settings::trusted_keys, std::move(v)); }
std::optional<std::string> key_passphrase_file() { return read(&Settings::key_passphrase_file); }
void set_key_passphrase_file(std::optional<std::string> v) { write(&Settings::key_passphrase_file, std::move(v)); }

// With working directory "/data" or "/data/", "m.bim" becomes "/data/m.bim". Empty and absolute
// paths come back unchanged, as do all paths when no directory is set. Anything not starting with
// '/' counts as relative, including a "mem:" name, so callers must sort those out first.
std::string resolve_path(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    std::optional<std::string> base = default_workdir();
    if (!base || base->empty()) return path;
    return base->back() == '/' ? *base + path : *base + "/" + path;
}

// A word with neither OUTPUT nor ERROR means input, so 0 is plain input. For input combined with
// APPEND or LINBUF the result is false although kind and flags have already been written; use them
// only after true.
bool parse_stream_type(int wdm, StreamKind &kind, int &flags) {
    constexpr int known = KVAL_STREAM_OUTPUT | KVAL_STREAM_APPEND | KVAL_STREAM_ERROR | KVAL_STREAM_LINBUF;
    if (wdm & ~known) return false;
    bool out = wdm & KVAL_STREAM_OUTPUT, err = wdm & KVAL_STREAM_ERROR;
    if (out && err) return false;
    kind = err ? StreamKind::Error : out ? StreamKind::Output : StreamKind::Input;
    flags = wdm & (KVAL_STREAM_APPEND | KVAL_STREAM_LINBUF);
    // Appending and line buffering only make sense for streams written to.
    if (kind == StreamKind::Input && flags) return false;
    return true;
}

DefaultStream package_stream(StreamKind kind) {
    Settings &s = the();
    std::lock_guard lock(s.mu);
    return s.streams[static_cast<int>(kind)];
}

void set_package_stream(StreamKind kind, DefaultStream v) {
    Settings &s = the();
    std::lock_guard lock(s.mu);
    s.streams[static_cast<int>(kind)] = std::move(v);
}

void ModelStreams::set(StreamKind kind, DefaultStream s) {
    std::lock_guard lock(mu_);
    own_[static_cast<int>(kind)] = std::move(s);
}

DefaultStream ModelStreams::get(StreamKind kind) const {
    {
        std::lock_guard lock(mu_);
        const auto &own = own_[static_cast<int>(kind)];
        // An entry without a name counts as unset, and its flags are ignored too: the package
        // stream supplies both name and flags.
        if (own && own->name) return *own;
    }
    // The model's lock is released by now, so it is never held together with the settings lock.
    return package_stream(kind);
}

}  // namespace kval::settings
