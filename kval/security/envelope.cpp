// Sealing BIM images in envelopes and opening them.
#include "security/envelope.h"

#include "bim/format.h"

#include <sodium.h>

#include <cstring>

namespace kval::security {

// Seals a BIM image under a fresh random content key and recovers it again. After the header, the
// payload holds a 32-bit slot count, the key slots, a nonce and the ciphertext with its tag.
// seal_image wraps the content key once per slot, then encrypts the image with the header's fixed
// part and the payload bytes before the ciphertext as associated data. open_envelope walks the
// slots in the same order, unwraps the key and rebuilds the same associated data. libsodium must
// be started first, as protect_image and open_image do with crypto_ready.
const unsigned long long kPasswordOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
// A password slot does not store these two limits, so sealing and opening must agree on them: with
// other values, existing password slots would no longer open.
const size_t kPasswordMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

namespace {

static_assert(bim::kContentKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(bim::kNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(bim::kNonceSize == crypto_secretbox_NONCEBYTES);
static_assert(bim::kTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
// With libsodium's sizes this is 16 + 24 + 32 + 16 = 88 bytes; open_envelope steps over a slot by
// this number, so it must match what seal_image appends.
static_assert(bim::kPasswordSlotBody == bim::kSaltSize + bim::kNonceSize + bim::kContentKeySize +
                                            crypto_secretbox_MACBYTES);
static_assert(bim::kRecipientSlotBody == bim::kContentKeySize + crypto_box_SEALBYTES);
static_assert(bim::kSaltSize == crypto_pwhash_SALTBYTES);

bool password_key(const Secret &password, const uint8_t *salt, Secret &key) {
    key = Secret(crypto_secretbox_KEYBYTES);
    return crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char *>(password.data()),
                         password.size(), salt, kPasswordOpsLimit, kPasswordMemLimit,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The additional data of the content: the header (the whole of it in
// version 1.1, its first 16 bytes in 1.0) and the envelope's bytes before
// the content (slot count, slots, nonce).
std::vector<uint8_t> additional_data(const uint8_t *header, uint16_t minor, const uint8_t *envelope,
                                     size_t envelope_size) {
    size_t covered = minor == bim::kFormatMinorWholeHeader ? bim::kHeaderSize : bim::kHeaderFixedPart;
    std::vector<uint8_t> ad(header, header + covered);
    ad.insert(ad.end(), envelope, envelope + envelope_size);
    return ad;
}

}  // namespace

bool seal_image(const std::vector<uint8_t> &image, const EnvelopeKeys &keys, std::vector<uint8_t> &out,
                std::string &why) {
    uint32_t flags = bim::kFlagEncrypted | (image[12] & bim::kFlagSigned);
    Secret content_key(bim::kContentKeySize);
    crypto_aead_xchacha20poly1305_ietf_keygen(content_key.data());

    std::vector<uint8_t> env;
    put32(env, uint32_t((keys.password ? 1 : 0) + keys.recipients.size()));
    if (keys.password) {
        uint8_t salt[bim::kSaltSize], nonce[bim::kNonceSize], box[bim::kContentKeySize + crypto_secretbox_MACBYTES];
        randombytes_buf(salt, sizeof salt);
        randombytes_buf(nonce, sizeof nonce);
        Secret key;
        if (!password_key(*keys.password, salt, key)) {
            why = "not enough memory to derive a key from the password";
            return false;
        }
        crypto_secretbox_easy(box, content_key.data(), content_key.size(), nonce, key.data());
        env.push_back(bim::kSlotPassword);
        env.insert(env.end(), salt, salt + sizeof salt);
        env.insert(env.end(), nonce, nonce + sizeof nonce);
        env.insert(env.end(), box, box + sizeof box);
    }
    for (const PublicKey &r : keys.recipients) {
        uint8_t xpk[crypto_box_PUBLICKEYBYTES], sealed[bim::kRecipientSlotBody];
        if (crypto_sign_ed25519_pk_to_curve25519(xpk, r.bytes.data()) != 0) {
            why = "public key " + fingerprint(r) + " cannot be used for encryption";
            return false;
        }
        crypto_box_seal(sealed, content_key.data(), content_key.size(), xpk);
        env.push_back(bim::kSlotRecipient);
        env.insert(env.end(), sealed, sealed + sizeof sealed);
    }
    uint8_t nonce[bim::kNonceSize];
    randombytes_buf(nonce, sizeof nonce);
    env.insert(env.end(), nonce, nonce + sizeof nonce);

    // The header holds the checksum of the ciphertext, and the tag
    // authenticates the header: the ciphertext comes first (it does not
    // depend on the additional data), then the header, then the tag over
    // the header and the envelope. The tag of the first pass is dropped.
    const size_t prefix = env.size();
    env.resize(prefix + image.size() + bim::kTagSize);
    uint8_t *ciphertext = env.data() + prefix, *tag = ciphertext + image.size();
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(ciphertext, tag, nullptr, image.data(), image.size(),
                                                        nullptr, 0, nullptr, nonce, content_key.data());
    sodium_memzero(tag, bim::kTagSize);
    out = bim::make_header(flags, env.data(), env.size(), bim::kFormatMinorWholeHeader);
    std::vector<uint8_t> ad = additional_data(out.data(), bim::kFormatMinorWholeHeader, env.data(), prefix);
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(ciphertext, tag, nullptr, image.data(), image.size(),
                                                        ad.data(), ad.size(), nullptr, nonce, content_key.data());
    out.insert(out.end(), env.begin(), env.end());
    return true;
}

bool open_envelope(const uint8_t *file, const bim::Container &c, const OpenKeys &keys, Secret &image,
                   std::string &why) {
    const uint8_t *p = file + bim::kHeaderSize;
    const uint8_t *end = p + c.payload_size;
    auto damaged = [&] {
        why = "damaged encrypted model (bad key slots)";
        return false;
    };
    if (end - p < 4) return damaged();
    uint32_t slots = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    if (slots == 0 || slots > bim::kMaxSlots) return damaged();

    Secret content_key(bim::kContentKeySize);
    bool opened = false, password_seen = false;
    Secret xsk;
    uint8_t xpk[crypto_box_PUBLICKEYBYTES];
    if (keys.private_key) {
        xsk = Secret(crypto_box_SECRETKEYBYTES);
        if (crypto_sign_ed25519_sk_to_curve25519(xsk.data(), keys.private_key->secret.data()) != 0 ||
            crypto_sign_ed25519_pk_to_curve25519(xpk, keys.private_key->secret.data() + 32) != 0) {
            why = "the private key cannot be used for decryption";
            return false;
        }
    }
    for (uint32_t i = 0; i < slots; ++i) {
        if (p == end) return damaged();
        uint8_t kind = *p++;
        if (kind == bim::kSlotPassword) {
            // One password slot at most: each try costs a key derivation.
            if (password_seen || size_t(end - p) < bim::kPasswordSlotBody) return damaged();
            password_seen = true;
            Secret key;
            if (!opened && keys.password) {
                if (!password_key(*keys.password, p, key)) {
                    why = "not enough memory to derive a key from the password";
                    return false;
                }
                const uint8_t *nonce = p + bim::kSaltSize, *box = nonce + bim::kNonceSize;
                opened = crypto_secretbox_open_easy(content_key.data(), box,
                                                    bim::kContentKeySize + crypto_secretbox_MACBYTES, nonce,
                                                    key.data()) == 0;
            }
            p += bim::kPasswordSlotBody;
        } else if (kind == bim::kSlotRecipient) {
            if (size_t(end - p) < bim::kRecipientSlotBody) return damaged();
            if (!opened && keys.private_key)
                opened = crypto_box_seal_open(content_key.data(), p, bim::kRecipientSlotBody, xpk, xsk.data()) == 0;
            p += bim::kRecipientSlotBody;
        } else {
            return damaged();
        }
    }
    if (size_t(end - p) < bim::kNonceSize + bim::kTagSize + bim::kHeaderSize) return damaged();
    if (!opened) {
        why = keys.password || keys.private_key
                  ? "cannot decrypt the model: wrong password or private key"
                  : "the model is encrypted and no password or key was given "
                    "(a password file or a private key file is needed)";
        return false;
    }
    const uint8_t *nonce = p;
    p += bim::kNonceSize;
    std::vector<uint8_t> ad = additional_data(file, c.minor, file + bim::kHeaderSize, size_t(p - file) - bim::kHeaderSize);
    Secret plain(size_t(end - p) - bim::kTagSize);
    unsigned long long plen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plen, nullptr, p, size_t(end - p), ad.data(),
                                                   ad.size(), nonce, content_key.data()) != 0) {
        why = "cannot decrypt the model: its encrypted content was changed or damaged";
        return false;
    }
    image = std::move(plain);
    return true;
}

}  // namespace kval::security
