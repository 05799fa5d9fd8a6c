// Signed and encrypted BIM images: every changed byte is caught, keys
// and fingerprints, the key files' checks and the loader's flags.
#include "bim/bim.h"
#include "bim/container.h"
#include "bim/format.h"
#include "runtime/fileio.h"
#include "runtime/key_files.h"
#include "runtime/loader.h"
#include "security/image.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace kval {
namespace {

using security::kStatusEncrypted;
using security::kStatusNotVerified;
using security::kStatusSigned;
using security::kStatusVerified;

// The source of all images in these tests. It is short because the tests that change bytes open
// the image once for every byte of it.
const char *const kModel = "public n: integer;\nwhile n < 3 do n := n + 1; end\nwriteln(n);\n";

// The encoded program without signature or encryption, on which protect() then works.
std::vector<uint8_t> plain_image() {
    mc::CompileResult r = test::compile(kModel, "-s");
    EXPECT_EQ(r.code, 0) << r.message;
    return bim::encode(r.program);
}

// A key from a fixed seed, so that its fingerprint is known.
security::SigningKey key_from_seed(char digit) {
    // The text of a key file: the tag, a space and 64 hex digits, which are 32 bytes. The digit
    // '1' thus gives a seed of 32 bytes 0x11.
    std::string text = std::string(security::kSecretKeyTag) + " " + std::string(64, digit) + "\n";
    security::SigningKey k;
    std::string why;
    EXPECT_TRUE(security::parse_signing_key(reinterpret_cast<const uint8_t *>(text.data()), text.size(), k, why))
        << why;
    return k;
}

// Three keys that differ in their seeds. The tests give them different parts, such as signer and
// recipient, so that a mix-up of the two would be noticed.
struct Keys {
    security::SigningKey a = key_from_seed('1'), b = key_from_seed('2'), c = key_from_seed('3');
};

// Takes the image by value, since protect_image works in place and the caller's copy is to stay as
// it was.
std::vector<uint8_t> protect(std::vector<uint8_t> image, const security::ProtectKeys &keys) {
    std::string why;
    EXPECT_TRUE(security::protect_image(image, keys, why)) << why;
    return image;
}

// An image counts as opened only if its payload can also be decoded into a program. The status is
// handed out on failure too.
bool opens(const std::vector<uint8_t> &image, const security::LoadKeys &keys, int *status = nullptr,
           std::string *why_out = nullptr) {
    security::OpenedImage out;
    std::string why;
    bool ok = security::open_image(image.data(), image.size(), keys, out, why);
    Program p;
    // decode_payload returns its complaint as text, empty on success. It is called only after a
    // successful open, so the reason of a failed one is not overwritten.
    if (ok) ok = (why = bim::decode_payload(out.payload, out.payload_size, p)).empty();
    if (status) *status = out.status;
    if (why_out) *why_out = why;
    return ok;
}

// Flips every bit pattern 0xFF of every byte; with `fix_crc` the payload's
// checksum is made to match again, so that only the signature or the
// authentication can catch the change.
void expect_every_flip_refused(const std::vector<uint8_t> &image, const security::LoadKeys &keys, bool fix_crc) {
    bim::Container c;
    ASSERT_EQ(bim::read_container(image.data(), image.size(), c), "");
    for (size_t at = 0; at < image.size(); ++at) {
        std::vector<uint8_t> bad = image;
        bad[at] ^= 0xFF;
        if (fix_crc && (at < 20 || at >= 24)) {
            uint32_t crc = bim::crc32(bad.data() + bim::kHeaderSize, bim::checked_size(c.minor, c.flags, c.payload_size));
            for (int i = 0; i < 4; ++i) bad[20 + size_t(i)] = uint8_t(crc >> (8 * i));
        }
        int status = 0;
        EXPECT_FALSE(opens(bad, keys, &status)) << "byte " << at << " of " << image.size();
    }
}

// Trust decides the status, not whether the image opens: with a foreign key or without any key it
// still opens, marked as signed but not verified. Only the load flags, tested further down, turn
// that into a refusal.
TEST(Security, ASignedImageVerifiesAgainstItsKeyOnly) {
    Keys k;
    std::vector<uint8_t> image = protect(plain_image(), {&k.a, {}});
    int status = 0;
    ASSERT_TRUE(opens(image, {{}, {k.a.public_key()}}, &status));
    EXPECT_EQ(status, kStatusSigned | kStatusVerified);
    ASSERT_TRUE(opens(image, {{}, {k.b.public_key()}}, &status));
    EXPECT_EQ(status, kStatusSigned | kStatusNotVerified);
    ASSERT_TRUE(opens(image, {}, &status));
    EXPECT_EQ(status, kStatusSigned | kStatusNotVerified);
}

TEST(Security, AnImageShorterThanItsHeaderIsNeitherSignedNorSealed) {
    Keys k;
    security::ProtectKeys keys;
    keys.signing_key = &k.a;
    // The last size is one byte short of a full header, the largest that must still be refused.
    // The fill byte plays no part, as the length alone decides.
    for (size_t size : {size_t(0), size_t(1), bim::kHeaderSize - 1}) {
        std::vector<uint8_t> image(size, 0x42);
        std::string why;
        EXPECT_FALSE(security::protect_image(image, keys, why)) << size;
        EXPECT_NE(why.find("shorter than its header"), std::string::npos) << why;
    }
}

// The first pass leaves the stored checksum stale, the second makes it fit, so that the refusal
// cannot rest on the checksum. Each pass also covers the bytes of the header and of the signature.
TEST(Security, EveryChangedByteOfASignedImageIsRefused) {
    Keys k;
    std::vector<uint8_t> image = protect(plain_image(), {&k.a, {}});
    expect_every_flip_refused(image, {{}, {k.a.public_key()}}, false);
    expect_every_flip_refused(image, {{}, {k.a.public_key()}}, true);
}

TEST(Security, EveryChangedByteOfAnEncryptedSignedImageIsRefused) {
    Keys k;
    security::ProtectKeys pk{&k.a, {}};
    // The image is signed with a and encrypted for b, so opening it takes b's private key and
    // verifying it takes a's public key.
    pk.envelope.recipients = {k.b.public_key()};
    std::vector<uint8_t> image = protect(plain_image(), pk);
    security::LoadKeys lk{{nullptr, &k.b}, {k.a.public_key()}};
    int status = 0;
    // The intact image must open first; otherwise the refusals below would prove nothing, as keys
    // that do not fit would refuse every copy as well.
    ASSERT_TRUE(opens(image, lk, &status));
    EXPECT_EQ(status, kStatusEncrypted | kStatusSigned | kStatusVerified);
    expect_every_flip_refused(image, lk, false);
    expect_every_flip_refused(image, lk, true);
}

// The envelope of an image as the reader finds it, passed to
// open_envelope without the container's checks, so that only the
// cryptography can refuse a changed header.
bool envelope_opens(const std::vector<uint8_t> &file, uint16_t minor, const security::OpenKeys &keys,
                    std::string &why) {
    bim::Container c;
    c.minor = minor;
    c.flags = bim::kFlagEncrypted;
    c.payload_size = file.size() - bim::kHeaderSize;
    security::Secret image;
    return security::open_envelope(file.data(), c, keys, image, why);
}

TEST(Security, EveryHeaderByteOfANewEncryptedFileIsAuthenticated) {
    Keys k;
    security::ProtectKeys pk;
    pk.envelope.recipients = {k.a.public_key()};
    std::vector<uint8_t> image = protect(plain_image(), pk);
    ASSERT_EQ(image[10], bim::kFormatMinorWholeHeader);
    std::string why;
    ASSERT_TRUE(envelope_opens(image, bim::kFormatMinorWholeHeader, {nullptr, &k.a}, why)) << why;
    // Payload size and checksum: only the authentication stands between a
    // change there and a model that opens.
    for (size_t at = 16; at < 24; ++at) {
        std::vector<uint8_t> bad = image;
        bad[at] ^= 0x01;
        EXPECT_FALSE(envelope_opens(bad, bim::kFormatMinorWholeHeader, {nullptr, &k.a}, why)) << at;
        EXPECT_EQ(why, "cannot decrypt the model: its encrypted content was changed or damaged") << at;
    }
    // Read by the rule of version 1.0 (which covered 16 bytes), the file
    // does not open either: the version cannot be turned back.
    EXPECT_FALSE(envelope_opens(image, 0, {nullptr, &k.a}, why));
}

TEST(Security, ProtectedSecretKeysOpenWithTheirPassphraseOnly) {
    auto secret = [](const char *text) {
        security::Secret s(std::strlen(text));
        std::memcpy(s.data(), text, s.size());
        return s;
    };
    Keys k;
    security::Secret phrase = secret("a long passphrase"), wrong = secret("a long passphrasE"), none;
    security::Secret text;
    std::string why;
    // The smallest cost libsodium allows, for the test's speed.
    ASSERT_TRUE(security::protect_signing_key(k.a, phrase, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN,
                                              text, why))
        << why;
    std::string line(text.data(), text.data() + text.size());
    EXPECT_EQ(line.rfind(std::string(security::kProtectedKeyTag) + " argon2id 1 8192 ", 0), 0u) << line;
    EXPECT_EQ(line.find(std::string(64, '1')), std::string::npos) << "the seed is in the clear";
    ASSERT_TRUE(security::is_protected_key_text(text.data(), text.size()));
    security::SigningKey opened;
    ASSERT_TRUE(security::open_protected_key(text.data(), text.size(), phrase, opened, why)) << why;
    EXPECT_EQ(opened.public_key().bytes, k.a.public_key().bytes);
    EXPECT_FALSE(security::open_protected_key(text.data(), text.size(), wrong, opened, why));
    EXPECT_EQ(why, "wrong passphrase for the protected secret key (or the file was changed)");
    EXPECT_FALSE(security::open_protected_key(text.data(), text.size(), none, opened, why));
    EXPECT_NE(why.find("none was given"), std::string::npos) << why;

    // Limits above the caps are refused before any work is done.
    auto with_limits = [&](const std::string &ops, const std::string &mem) {
        std::string changed = line;
        size_t at = changed.find(" argon2id 1 8192 ") + std::strlen(" argon2id ");
        changed.replace(at, std::strlen("1 8192"), ops + " " + mem);
        return changed;
    };
    for (auto [ops, mem] : {std::pair<std::string, std::string>{"17", "8192"}, {"1", "268435457"},
                            {"1", "4096"}, {"0", "8192"}, {"99999999999999999999", "8192"}}) {
        std::string changed = with_limits(ops, mem);
        EXPECT_FALSE(security::open_protected_key(reinterpret_cast<const uint8_t *>(changed.data()), changed.size(),
                                                  phrase, opened, why))
            << ops << " " << mem;
        EXPECT_TRUE(why.find("limits outside those allowed") != std::string::npos ||
                    why.find("not a protected secret key") != std::string::npos)
            << why;
    }
}

// A caller's prompt answers for a protected key when no passphrase file is set.
TEST(Security, ACallersPromptGivesThePassphraseOfAProtectedKey) {
    static int answered;
    static const char *answer;
    Keys k;
    security::Secret phrase(std::strlen("spoken"));
    std::memcpy(phrase.data(), "spoken", phrase.size());
    security::Secret text;
    std::string why;
    ASSERT_TRUE(security::protect_signing_key(k.a, phrase, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN,
                                              text, why))
        << why;
    auto prompt = [](char *buffer, int size) {
        ++answered;
        if (!answer) return -1;
        int n = int(std::strlen(answer));
        std::memcpy(buffer, answer, size_t(std::min(n, size)));
        return n;
    };
    ASSERT_EQ(KVALsetkeypassphraseprompt(prompt), 0);
    security::SigningKey opened;
    answer = "spoken";
    ASSERT_TRUE(read_private_key_text(text.data(), text.size(), opened, why, "private_key")) << why;
    EXPECT_EQ(opened.public_key().bytes, k.a.public_key().bytes);
    answer = "spoken!";
    EXPECT_FALSE(read_private_key_text(text.data(), text.size(), opened, why, "private_key"));
    EXPECT_EQ(why, "private_key: wrong passphrase for the protected secret key (or the file was changed)");
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        answer = none;
        EXPECT_FALSE(read_private_key_text(text.data(), text.size(), opened, why, "private_key"));
        EXPECT_EQ(why, "private_key: the secret key is protected by a passphrase: set the key passphrase file");
    }
    EXPECT_EQ(answered, 4);
    ASSERT_EQ(KVALsetkeypassphraseprompt(nullptr), 0);
    EXPECT_FALSE(read_private_key_text(text.data(), text.size(), opened, why, "private_key"));
    EXPECT_EQ(answered, 4) << "a removed prompt was asked";
}

TEST(Security, KeyNamesWithControlCharactersAreRefusedAndPrintedEscaped) {
    Keys k;
    const std::string line = security::format_public_key(k.a.public_key());
    std::vector<security::PublicKey> keys;
    std::string why;
    for (int c = 1; c < 0x20; ++c) {
        if (c == '\n') continue;  // ends the line: the rest is a line of its own
        std::string named = line.substr(0, line.size() - 1) + " m" + char(c) + "x\n";
        EXPECT_FALSE(security::parse_public_keys(named, keys, why)) << c;
        EXPECT_EQ(why, "line 1: the key's name holds a control character") << c;
        EXPECT_FALSE(security::valid_key_name(std::string("m") + char(c)));
    }
    EXPECT_FALSE(security::valid_key_name("m\x7f"));
    EXPECT_FALSE(security::valid_key_name("m\xc2\x9b"));  // CSI, a C1 control
    for (int c = 0x80; c <= 0x9F; ++c)  // every C1 control, U+0080 to U+009F
        EXPECT_FALSE(security::valid_key_name(std::string("m\xc2") + char(c))) << c;
    EXPECT_TRUE(security::valid_key_name("m\xc2\xa0"));  // U+00A0 is no control
    EXPECT_TRUE(security::valid_key_name("build server \xc3\xa9"));
    EXPECT_EQ(security::printable_name("a\\b\x1b[2Jc\xc2\x9b" "d \xc3\xa9"), "a\\x5cb\\x1b[2Jc\\xc2\\x9bd \xc3\xa9");
    // Bytes that start no UTF-8 character: a stray 9B is CSI on an 8-bit terminal.
    for (const char *stray : {"m\x9b" "2J", "m\xff", "m\xc0\x8a", "m\xed\xa0\x80", "m\xc3"}) {
        std::string named = line.substr(0, line.size() - 1) + " " + stray + "\n";
        EXPECT_FALSE(security::parse_public_keys(named, keys, why)) << stray;
        EXPECT_EQ(why, "line 1: the key's name is not UTF-8 text") << stray;
        EXPECT_FALSE(security::valid_key_name(stray)) << stray;
    }
    EXPECT_EQ(security::printable_name("m\x9b" "2J\xf0\x9f\x94\x91\xc3"), "m\\x9b2J\xf0\x9f\x94\x91\\xc3");
    // A secret key in place of a public one is named as such, never quoted.
    std::string secret_line = std::string(security::kSecretKeyTag) + " " + std::string(64, '7') + "\n";
    EXPECT_FALSE(security::parse_public_keys(secret_line, keys, why));
    EXPECT_EQ(why, "line 1: a secret key, where public keys are expected (give the public key file)");
}

TEST(Security, EachRecipientOpensAndNoOtherKey) {
    Keys k;
    security::ProtectKeys pk;
    pk.envelope.recipients = {k.a.public_key(), k.b.public_key()};
    std::vector<uint8_t> image = protect(plain_image(), pk);
    int status = 0;
    for (const security::SigningKey *key : {&k.a, &k.b}) {
        EXPECT_TRUE(opens(image, {{nullptr, key}, {}}, &status));
        EXPECT_EQ(status, kStatusEncrypted);
    }
    std::string why;
    EXPECT_FALSE(opens(image, {{nullptr, &k.c}, {}}, nullptr, &why));
    EXPECT_EQ(why, "cannot decrypt the model: wrong password or private key");
    EXPECT_FALSE(opens(image, {}, nullptr, &why));
    EXPECT_EQ(why, "the model is encrypted and no password or key was given "
                   "(a password file or a private key file is needed)");
}

TEST(Security, FingerprintsAreStable) {
    Keys k;
    // BLAKE2b-128 of the public key of the seed 0x11 * 32: a changed digest
    // would make every published fingerprint wrong.
    EXPECT_EQ(security::fingerprint(k.a.public_key()), security::fingerprint(key_from_seed('1').public_key()));
    const std::string fp = security::fingerprint(k.a.public_key());
    // 128 bits are 32 hex digits; in eight groups of four with seven colons between them that
    // makes 39 characters.
    EXPECT_EQ(fp.size(), 39u);
    EXPECT_EQ(fp, "c0c5:ecd7:f1ee:33f5:26dd:27d3:4c3e:1daa") << "the digest of the fixed key changed";
    EXPECT_NE(fp, security::fingerprint(k.b.public_key()));
}

TEST(Security, PublicKeyListsParseAndRefuseMalformedLines) {
    Keys k;
    // The comment and the blank line have to be skipped, so the list yields two keys, not four.
    std::string text = "# team keys\n\n" + security::format_public_key(k.a.public_key());
    security::PublicKey named = k.b.public_key();
    named.name = "build server";
    text += security::format_public_key(named);
    std::vector<security::PublicKey> keys;
    std::string why;
    ASSERT_TRUE(security::parse_public_keys(text, keys, why)) << why;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].bytes, k.a.public_key().bytes);
    EXPECT_EQ(keys[1].name, "build server");
    // Three ways to be malformed: too few digits, another tag, and characters that are not hex
    // digits.
    for (const char *bad : {"vorda-public-key-1 12ab\n", "ssh-ed25519 AAAA\n",
                            "# ok\nvorda-public-key-1 zz00000000000000000000000000000000000000000000000000000000000000\n"}) {
        keys.clear();
        EXPECT_FALSE(security::parse_public_keys(bad, keys, why)) << bad;
    }
    // The message is that of the last text, whose first line is a comment: skipped lines still
    // count, so the number fits what an editor shows.
    EXPECT_EQ(why, "line 2: expected vorda-public-key-1, 64 hex digits and an optional name");
}

// A secret file is read only if its mode shuts out everyone but the owner, and a refusal must not
// quote what the file holds.
TEST(Security, SecretFilesOthersCanReachAreRefused) {
    test::ScratchDir dir;
    const std::string secret = std::string(security::kSecretKeyTag) + " " + std::string(64, '7') + "\n";
    std::string path = dir.write("k.key", secret);
    security::SigningKey key;
    std::string why;
    // 0640 and 0660 open the file to the group alone and 0604 to the rest alone, so either kind of
    // access must be enough for a refusal.
    for (mode_t mode : {0644, 0640, 0604, 0660}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_FALSE(read_private_key_file(path, key, why)) << std::oct << mode;
        EXPECT_NE(why.find("is accessible by others"), std::string::npos) << why;
        EXPECT_EQ(why.find(std::string(64, '7')), std::string::npos) << "the key is in the message";
    }
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_TRUE(read_private_key_file(path, key, why)) << why;

    std::string pw = dir.write("pw", "sesame\n");
    security::Secret password;
    ASSERT_EQ(::chmod(pw.c_str(), 0644), 0);
    EXPECT_FALSE(read_password_file(pw, password, why));
    EXPECT_EQ(why.find("sesame"), std::string::npos);
    ASSERT_EQ(::chmod(pw.c_str(), 0600), 0);
    ASSERT_TRUE(read_password_file(pw, password, why)) << why;
    // The line break at the end of the file is not part of the password.
    EXPECT_EQ(std::string(password.data(), password.data() + password.size()), "sesame");
}

TEST(Security, PasswordOpensAndAWrongOneDoesNot) {
    auto secret = [](const char *text) {
        security::Secret s(std::strlen(text));
        std::memcpy(s.data(), text, s.size());
        return s;
    };
    // The two differ only in their last letter, so a password that was cut short or compared in
    // part would be noticed.
    security::Secret right = secret("correct horse"), wrong = secret("correct horsf");
    security::ProtectKeys pk;
    pk.envelope.password = &right;
    std::vector<uint8_t> image = protect(plain_image(), pk);
    int status = 0;
    EXPECT_TRUE(opens(image, {{&right, nullptr}, {}}, &status));
    EXPECT_EQ(status, kStatusEncrypted);
    std::string why;
    EXPECT_FALSE(opens(image, {{&wrong, nullptr}, {}}, nullptr, &why));
    EXPECT_EQ(why, "cannot decrypt the model: wrong password or private key");
}

TEST(Security, LoadFlagsRequireASignatureFromATrustedKey) {
    Keys k;
    test::ScratchDir dir;
    std::string plain = dir.file("p.bim"), signed_ = dir.file("s.bim"), why;
    ASSERT_TRUE(write_file(plain, plain_image(), why));
    ASSERT_TRUE(write_file(signed_, protect(plain_image(), {&k.a, {}}), why));
    std::string pub = dir.write("a.pub", security::format_public_key(k.a.public_key()));
    std::string other = dir.write("b.pub", security::format_public_key(k.b.public_key()));

    LoadSecurity sec;
    ASSERT_TRUE(parse_load_flags("require-signature", sec));
    // One unknown flag spoils the whole list, even after a known one. The checks below show that
    // the signature is still required afterwards.
    EXPECT_FALSE(parse_load_flags("require-signature, check-nothing", sec));
    EXPECT_FALSE(load_program(plain, sec, why));
    EXPECT_EQ(why, "the model is not signed, and the load flags require a signature");
    // A valid signature is not enough under this flag: the list holds only b, and the image was
    // signed with a.
    sec.public_keys_file = other;
    EXPECT_FALSE(load_program(signed_, sec, why));
    EXPECT_NE(why.find("is not among the trusted keys"), std::string::npos) << why;
    sec.public_keys_file = pub;
    std::shared_ptr<LoadedProgram> lp = load_program(signed_, sec, why);
    ASSERT_TRUE(lp) << why;
    EXPECT_EQ(lp->security_status, kStatusSigned | kStatusVerified);
    EXPECT_EQ(lp->fingerprint, security::fingerprint(k.a.public_key()));

    // The trusted keys setting counts as much as the file given.
    sec.public_keys_file.reset();
    // This setting takes no model or file, so it applies to later loads as well. It is cleared
    // again below, after which the same image is refused once more.
    ASSERT_EQ(KVALsettrustedkeys(security::format_public_key(k.a.public_key()).c_str()), 0);
    EXPECT_TRUE(load_program(signed_, sec, why)) << why;
    ASSERT_EQ(KVALsettrustedkeys(nullptr), 0);
    EXPECT_FALSE(load_program(signed_, sec, why));
    EXPECT_EQ(KVALsettrustedkeys("not a key"), KVAL_ERR_ARG);
}

}  // namespace
}  // namespace kval
