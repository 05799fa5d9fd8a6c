// Wiping secrets and starting libsodium.
#include "security/secret.h"

#include <sodium.h>

namespace kval::security {

bool crypto_ready() {
    // sodium_init is safe to call from several threads; its result is kept.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void Secret::shrink(size_t n) {
    if (n >= bytes_.size()) return;
    sodium_memzero(bytes_.data() + n, bytes_.size() - n);
    bytes_.resize(n);
}

void Secret::wipe() {
    security::wipe(bytes_);
}

void wipe(std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

void wipe(std::string &text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace kval::security
