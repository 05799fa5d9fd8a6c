// The compiler's and the loader's use of signatures and envelopes.
#include "security/image.h"

#include "bim/container.h"
#include "bim/format.h"
#include "security/signature.h"

#include <algorithm>

namespace kval::security {

// Protects a compiled image and opens a loaded one in the reverse order. protect_image signs first
// and seals second, so the signature and the signer's key end up inside the encryption; with
// neither a signing key nor an envelope key the image stays as it is. open_image reads the
// container, decrypts when the flag says so, reads the inner container, and only then checks the
// signature and reports status, signer and payload.
bool protect_image(std::vector<uint8_t> &image, const ProtectKeys &keys, std::string &why) {
    if (!crypto_ready()) {
        why = "the cryptographic library cannot start";
        return false;
    }
    // Signing and sealing work on the image's header and payload.
    if (image.size() < bim::kHeaderSize) {
        why = "not a BIM image (shorter than its header)";
        return false;
    }
    if (keys.signing_key) {
        std::vector<uint8_t> signed_image = sign_image(image, *keys.signing_key);
        // Wiped before the move, which would otherwise free the old buffer with the plain bytes
        // still in it.
        wipe(image);
        image = std::move(signed_image);
    }
    if (!keys.envelope.password && keys.envelope.recipients.empty()) return true;
    std::vector<uint8_t> sealed;
    if (!seal_image(image, keys.envelope, sealed, why)) return false;
    wipe(image);
    image = std::move(sealed);
    return true;
}

bool open_image(const uint8_t *data, size_t size, const LoadKeys &keys, OpenedImage &out, std::string &why) {
    out = OpenedImage{};
    bim::Container c;
    why = bim::read_container(data, size, c);
    if (!why.empty()) return false;
    // A file with no flags needs no cryptography, so it opens even when libsodium cannot start.
    if (c.flags != 0 && !crypto_ready()) {
        why = "the cryptographic library cannot start";
        return false;
    }
    if (c.flags & bim::kFlagEncrypted) {
        if (!open_envelope(data, c, keys.open, out.decrypted, why)) return false;
        uint32_t outer_flags = c.flags;
        // From here data and c describe the inner image, so the signature check and the payload
        // pointer use the decrypted bytes.
        data = out.decrypted.data();
        size = out.decrypted.size();
        why = bim::read_container(data, size, c);
        if (!why.empty()) {
            why = "inside the encrypted model: " + why;
            return false;
        }
        // The signed flag outside must tell the truth about the inside.
        if ((c.flags & bim::kFlagEncrypted) || (c.flags ^ outer_flags) & bim::kFlagSigned) {
            why = "inside the encrypted model: unexpected BIM flags";
            return false;
        }
        out.status |= kStatusEncrypted;
    }
    if (c.flags & bim::kFlagSigned) {
        PublicKey signer;
        if (!signature_matches(data, c, signer)) {
            why = "the signature does not match the content (the file was changed after signing)";
            return false;
        }
        auto trusted = std::find_if(keys.trusted.begin(), keys.trusted.end(),
                                    [&](const PublicKey &k) { return k.bytes == signer.bytes; });
        out.status |= kStatusSigned | (trusted != keys.trusted.end() ? kStatusVerified : kStatusNotVerified);
        if (trusted != keys.trusted.end()) signer.name = trusted->name;
        out.signer = std::move(signer);
    }
    // Points into out.decrypted for an encrypted file, otherwise into the caller's data, which
    // must then outlive the use of `out`.
    out.payload = data + bim::kHeaderSize;
    out.payload_size = c.payload_size;
    return true;
}

}  // namespace kval::security
