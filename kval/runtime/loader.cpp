// The BIM image reader behind KVALloadmod: files and memory blocks,
// opened (decrypted, signature checked) by the security layer.
#include "runtime/loader.h"

#include "bim/bim.h"
#include "bim/container.h"
#include "bim/format.h"
#include "runtime/fileio.h"
#include "runtime/key_files.h"
#include "runtime/memblk.h"
#include "runtime/settings.h"
#include "security/image.h"

namespace kval {

namespace {

bool given(const std::optional<std::string> &path) { return path && !path->empty(); }

// The password, private key and public keys of a secured load, with the
// trusted keys setting added to the keys to verify against.
struct KeyMaterial {
    security::Secret password;
    security::SigningKey private_key;
    security::LoadKeys keys;

    // Reads only what a model with these BIM flags needs: a plain model
    // loads whatever files are named.
    bool read_decryption_keys(const LoadSecurity &sec, uint32_t flags, std::string &why) {
        if (!(flags & bim::kFlagEncrypted)) return true;
        if (given(sec.password_file)) {
            if (!read_password_file(*sec.password_file, password, why)) return false;
            keys.open.password = &password;
        }
        if (given(sec.private_key_file)) {
            if (!read_private_key_file(*sec.private_key_file, private_key, why)) return false;
            keys.open.private_key = &private_key;
        }
        return true;
    }

    bool read_trusted(const LoadSecurity &sec, uint32_t flags, std::string &why) {
        if (!(flags & bim::kFlagSigned)) return true;
        if (given(sec.public_keys_file) && !read_public_keys_file(*sec.public_keys_file, keys.trusted, why))
            return false;
        // The setting was checked when it was set.
        if (std::optional<std::string> t = settings::trusted_keys())
            security::parse_public_keys(*t, keys.trusted, why);
        why.clear();
        return true;
    }
};

bool read_image(const std::string &name, std::vector<uint8_t> &bytes, std::string &why) {
    if (!memblk::is_mem_name(name))
        return read_file(settings::resolve_path(name), bim::kHeaderSize + bim::kMaxPayload + 4096, bytes, why);
    uintptr_t rec = memblk::parse_record_name(name);
    if (!rec) {
        why = "malformed memory model name (expected mem:&0x<address>)";
        return false;
    }
    if (!memblk::is_live(rec)) {
        why = memblk::no_block_message(rec);
        return false;
    }
    if (!memblk::fetch(rec, bytes)) {
        why = "no compiled model in that memory block";
        return false;
    }
    return true;
}

// The demands of the load flags on what opening found.
bool meets_flags(const LoadSecurity &sec, const security::OpenedImage &img, std::string &why) {
    if (sec.require_encryption && !(img.status & security::kStatusEncrypted)) {
        why = "the model is not encrypted, and the load flags require encryption";
        return false;
    }
    if (sec.require_signature && !(img.status & security::kStatusSigned)) {
        why = "the model is not signed, and the load flags require a signature";
        return false;
    }
    if (sec.require_signature && !(img.status & security::kStatusVerified)) {
        why = "the model's signing key " + security::fingerprint(*img.signer) +
              " is not among the trusted keys, and the load flags require a verified signature";
        return false;
    }
    return true;
}

}  // namespace

bool parse_load_flags(const std::string &text, LoadSecurity &out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find_first_not_of(" \t,", i);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \t,", start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        if (word == "require-signature") out.require_signature = true;
        else if (word == "require-encryption") out.require_encryption = true;
        else return false;
        i = end;
    }
    return true;
}

std::shared_ptr<LoadedProgram> load_program(const std::string &name, std::string &why) {
    return load_program(name, LoadSecurity{}, why);
}

std::shared_ptr<LoadedProgram> load_program(const std::string &name, const LoadSecurity &sec, std::string &why) {
    std::vector<uint8_t> bytes;
    if (!read_image(name, bytes, why)) return nullptr;
    bim::Container c;
    // A damaged header is reported by open_image below; its flags are 0.
    bim::read_container(bytes.data(), bytes.size(), c);
    KeyMaterial km;
    if (!km.read_decryption_keys(sec, c.flags, why) || !km.read_trusted(sec, c.flags, why)) return nullptr;
    security::OpenedImage img;
    if (!security::open_image(bytes.data(), bytes.size(), km.keys, img, why) || !meets_flags(sec, img, why))
        return nullptr;
    auto lp = std::make_shared<LoadedProgram>();
    why = bim::decode_payload(img.payload, img.payload_size, lp->program);
    if (!why.empty()) return nullptr;
    lp->size = bytes.size();
    lp->security_status = img.status;
    if (img.signer) lp->fingerprint = security::fingerprint(*img.signer);
    return lp;
}

}  // namespace kval
