// Process-wide settings of the runtime: package prefixes, default working
// directory, locale directory, stack dump depth, trusted keys and the package-level
// default streams. Every access takes the settings lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace kval::settings {

std::optional<std::string> bim_prefix();
void set_bim_prefix(std::optional<std::string> v);
std::optional<std::string> default_workdir();
void set_default_workdir(std::optional<std::string> v);
std::optional<std::string> locale_dir();
void set_locale_dir(std::optional<std::string> v);
int stack_dump_depth();
void set_stack_dump_depth(int depth);
// The trusted public keys: the text of a public keys list (security/keys.h)
// that every load verifies signatures against, with the keys it is given.
std::optional<std::string> trusted_keys();
void set_trusted_keys(std::optional<std::string> v);
// The file holding the passphrase of protected secret key files (a path
// as the runtime takes it), or none.
std::optional<std::string> key_passphrase_file();
void set_key_passphrase_file(std::optional<std::string> v);

// A path as the runtime uses it: relative paths are taken relative to the
// default working directory when one is set.
std::string resolve_path(const std::string &path);

// Default streams: three kinds, each with a name (absent: the process's
// standard stream) and the APPEND / LINBUF flags.
enum class StreamKind { Input = 0, Output = 1, Error = 2 };
inline constexpr int kStreamKinds = 3;
struct DefaultStream {
    std::optional<std::string> name;
    int flags = 0;  // KVAL_STREAM_APPEND | KVAL_STREAM_LINBUF
};
// Splits a stream type word into its kind and flags; false when the word
// holds unknown bits or names both OUTPUT and ERROR.
bool parse_stream_type(int wdm, StreamKind &kind, int &flags);
DefaultStream package_stream(StreamKind kind);
void set_package_stream(StreamKind kind, DefaultStream s);

// The default streams of one model: a kind the model has not set (or has
// set to no name) follows the package default.
class ModelStreams {
public:
    void set(StreamKind kind, DefaultStream s);
    DefaultStream get(StreamKind kind) const;

private:
    mutable std::mutex mu_;
    std::optional<DefaultStream> own_[kStreamKinds];
};

}  // namespace kval::settings
