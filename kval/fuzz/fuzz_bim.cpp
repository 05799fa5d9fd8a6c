// Fuzzes the BIM reader: whole files (header and checksum checks), the
// same bytes as a bare payload, and signed or encrypted files opened with
// the fuzz keys chosen for the input (fuzz/fuzz_keys.h), so that the
// decryption and the signature checks are fuzzed too. The mutators keep
// the checksum right (fuzz/bim_mutator.h) and mutate what lies inside a
// signed or encrypted file, signing and encrypting it again.
#include "bim/bim.h"
#include "bim/container.h"
#include "bim/format.h"
#include "fuzz/bim_mutator.h"
#include "fuzz/fuzz_keys.h"

#include <cstdlib>

namespace {

using namespace kval;

// A payload that decodes must encode back to the same bytes.
void check_round_trip(const uint8_t *payload, size_t size) {
    Program p;
    if (!bim::decode_payload(payload, size, p).empty()) return;
    std::vector<uint8_t> image = bim::encode(p);
    if (image.size() != size + bim::kHeaderSize || !std::equal(image.begin() + bim::kHeaderSize, image.end(), payload))
        std::abort();
}

// What opening a signed or encrypted file reports must agree with the file.
void check_opened(const uint8_t *data, size_t size) {
    bim::Container c;
    if (!bim::read_container(data, size, c).empty() || c.flags == 0) return;
    security::OpenedImage opened;
    std::string why;
    if (!security::open_image(data, size, fuzz::load_keys(fuzz::choose_keys(data, size)), opened, why)) return;
    const int st = opened.status;
    if (bool(st & security::kStatusEncrypted) != bool(c.flags & bim::kFlagEncrypted)) std::abort();
    if (bool(st & security::kStatusSigned) != opened.signer.has_value()) std::abort();
    if ((st & security::kStatusSigned) &&
        bool(st & security::kStatusVerified) == bool(st & security::kStatusNotVerified))
        std::abort();
    check_round_trip(opened.payload, opened.payload_size);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned seed) {
    if (seed % 4 != 0)
        if (size_t n = kval::fuzz::mutate_protected(data, size, max_size, seed)) return n;
    return kval::fuzz::mutate_bim(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kval::Program p;
    if (kval::bim::decode(data, size, p).empty() && !kval::verify_program(p).empty()) std::abort();
    if (size > kval::bim::kHeaderSize) check_round_trip(data + kval::bim::kHeaderSize, size - kval::bim::kHeaderSize);
    check_opened(data, size);
    return 0;
}
