// Bytes that must not outlive their use: key material, passwords and
// decrypted images. The owner wipes them (sodium_memzero) when it lets
// them go; they are never copied, only moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kval::security {

// Makes libsodium ready (once per process); false when it cannot start.
bool crypto_ready();

class Secret {
public:
    Secret() = default;
    explicit Secret(size_t size) : bytes_(size) {}
    ~Secret() { wipe(); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    Secret(Secret &&other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret &operator=(Secret &&other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }

    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    // Keeps the first n bytes and wipes the rest (never reallocates).
    void shrink(size_t n);
    void wipe();

private:
    std::vector<uint8_t> bytes_;
};

// Wipes an ordinary buffer that held secret bytes (a plain image once it
// has been encrypted).
void wipe(std::vector<uint8_t> &bytes);
void wipe(std::string &text);

}  // namespace kval::security
