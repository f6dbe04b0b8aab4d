// Symmetric one-shots, streams and random numbers of CMorvaneEx.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "morvane_test_util.h"
#include "test_seed.h"

using namespace MorvaneEx;
using morvane_test::Bytes;
using morvane_test::bytes;
using morvane_test::fromHex;
using morvane_test::Out;
using morvane_test::toHex;

namespace {

const Bytes kSm4Key = fromHex("0123456789abcdeffedcba9876543210");
// Its first 16 bytes are the SM4 key.
const Bytes kKey24 = fromHex("0123456789abcdeffedcba98765432100011223344556677");
// Ciphers with an 8-byte IV use the first 8 bytes, 0f0e0d0c0b0a0908, both through the library and
// on the command line.
const Bytes kIv16 = fromHex("0f0e0d0c0b0a09080706050403020100");

// One cipher as the tests drive it. keyLen and ivLen say how many leading bytes of kKey24 and
// kIv16 are used, so they may not exceed 24 and 16.
struct Cipher {
    const char *name;  // as the library takes it
    const char *cli;   // `openssl enc` option
    int keyLen;
    int ivLen;  // 0: no IV
    // 1 marks a mode without padding, whose output is as long as its input.
    int block;
};

// The order matters: tests pick entries by index, with 0 taken as SM4-ECB, and the destructor test
// expects two streams for each entry. Add new ciphers at the end and adjust that count.
const Cipher kCiphers[] = {
    {"SM4-ECB", "-sm4-ecb", 16, 0, 16},
    {"aes-128-cbc", "-aes-128-cbc", 16, 16, 16},
    {"des-ede3-cbc", "-des-ede3-cbc", 24, 8, 8},
    {"aes-128-ctr", "-aes-128-ctr", 16, 16, 1},
};

// Takes one draw per byte and keeps its low 8 bits, so the data depends only on the seed and on
// the lengths asked for before.
Bytes randomBytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (auto &x : b) x = static_cast<unsigned char>(rng());
    return b;
}

// Runs a one-shot on a new object with the shared key and IV. out is overwritten on failure too,
// so callers check the return code before they look at it.
int cipherOnce(bool encrypt, const Cipher &c, const Bytes &in, Bytes &out, int flags = 0) {
    CMorvaneEx m;
    Out o;
    // Ciphers without an IV get a null pointer with length 0, which SymmetricEncryption and
    // SymmetricDecryption accept for SM4-ECB.
    const unsigned char *iv = c.ivLen ? kIv16.data() : nullptr;
    const int n = static_cast<int>(in.size());
    const int rc = encrypt ? m.SymmetricEncryption(kKey24.data(), c.keyLen, iv, c.ivLen, c.name, in.data(), n,
                                                   flags, &o.p, o.len)
                           : m.SymmetricDecryption(kKey24.data(), c.keyLen, iv, c.ivLen, c.name, in.data(), n,
                                                   flags, &o.p, o.len);
    out = o.bytes();
    return rc;
}

int encryptOnce(const Cipher &c, const Bytes &plain, Bytes &out) {
    return cipherOnce(true, c, plain, out);
}
int decryptOnce(const Cipher &c, const Bytes &cipher, Bytes &out) {
    return cipherOnce(false, c, cipher, out);
}

// Runs a stream over `in` in the given pieces. paddedLen (encryption) gets
// what the first Update reported.
int runStream(CMorvaneEx &m, bool encrypt, const Cipher &c, const Bytes &in, const std::vector<int> &pieces,
              Bytes &out, int *paddedLen = nullptr) {
    long long h = 0;
    const unsigned char *iv = c.ivLen ? kIv16.data() : nullptr;
    // The whole input length is declared at Init, so the pieces must add up to no more than this
    // or an Update fails.
    const int total = static_cast<int>(in.size());
    int rc = encrypt ? m.SymmetricEncryption_Init(h, c.name, kKey24.data(), c.keyLen, iv, c.ivLen, total)
                     : m.SymmetricDecryption_Init(h, c.name, kKey24.data(), c.keyLen, iv, c.ivLen, total);
    if (rc != 0) return rc;
    out.clear();
    size_t off = 0;
    for (int n : pieces) {
        Out o;
        // Starts at -1 so that an Update which reports no length cannot pass for one that reports
        // 0.
        int padded = -1;
        rc = encrypt ? m.SymmetricEncryption_Update(h, in.data() + off, n, &o.p, o.len, padded)
                     : m.SymmetricDecryption_Update(h, in.data() + off, n, &o.p, o.len);
        if (rc != 0) return rc;
        // An encryption Update may have nothing to give, for example after 1 byte of a 16-byte
        // block. It then has to leave the pointer null as well as the length 0.
        if (encrypt && o.len == 0) {
            EXPECT_EQ(nullptr, o.p);
        }
        // Decryption differs: its Update must hand out a buffer even when the piece completes no
        // block and the length is 0.
        if (!encrypt) {
            EXPECT_NE(nullptr, o.p);
        }
        // off is 0 only for the first piece, as long as no piece is empty. Later reports are not
        // compared.
        if (paddedLen && off == 0) *paddedLen = padded;
        const Bytes b = o.bytes();
        out.insert(out.end(), b.begin(), b.end());
        off += static_cast<size_t>(n);
    }
    Out o;
    // Final gives what the Updates held back: the padded last block when encrypting, the remaining
    // plaintext when decrypting. Its code is the result of the whole run.
    rc = encrypt ? m.SymmetricEncryption_Final(h, &o.p, o.len) : m.SymmetricDecryption_Final(h, &o.p, o.len);
    const Bytes b = o.bytes();
    out.insert(out.end(), b.begin(), b.end());
    return rc;
}

// SM4 of the GB/T 32907 example: key = plaintext; the second block is the
// padding block of sixteen 0x10.
TEST(Symmetric, Sm4EcbVectorRawAndBase64) {
    // The 16-byte plaintext fills one block, so padding adds a second and the ciphertext is 32
    // bytes long.
    const Bytes expected = fromHex("681edf34d206965e86b3e94f536e4246002a8a4efa863ccad024ac0300bb40d2");
    Bytes got;
    ASSERT_EQ(0, encryptOnce(kCiphers[0], kSm4Key, got));
    EXPECT_EQ(toHex(expected), toHex(got));
    Bytes back;
    ASSERT_EQ(0, decryptOnce(kCiphers[0], got, back));
    EXPECT_EQ(kSm4Key, back);

    CMorvaneEx m;
    Out o;
    const Bytes text = bytes("ASNFZ4mrze/+3LqYdlQyEA==");
    // FLAG_BASE64 covers both ends of a call: the input text is decoded before it is encrypted,
    // and the result comes back as text. The name is in lower case here and in upper case below,
    // and both must be accepted.
    ASSERT_EQ(0, m.SymmetricEncryption(kSm4Key.data(), 16, nullptr, 0, "sm4-ecb", text.data(),
                                       static_cast<int>(text.size()), FLAG_BASE64, &o.p, o.len));
    EXPECT_EQ("aB7fNNIGll6Gs+lPU25CRgAqik76hjzK0CSsAwC7QNI=", std::string(o.p, o.p + o.len));
    Out p;
    ASSERT_EQ(0, m.SymmetricDecryption(kSm4Key.data(), 16, nullptr, 0, "SM4-ECB", o.p, o.len, FLAG_BASE64,
                                       &p.p, p.len));
    // Decryption with the flag also returns Base64, so the round trip ends in the input text and
    // not in the raw bytes.
    EXPECT_EQ(text, p.bytes());
}

// The library's SM4-ECB against OpenSSL's own SM4, in process (also under
// qemu), for lengths around the block size.
TEST(Symmetric, Sm4EcbMatchesOpensslSm4) {
    std::mt19937 rng = testsupport::rng(11);
    for (int n : {1, 15, 16, 17, 31, 32, 33, 1000}) {
        const Bytes plain = randomBytes(rng, static_cast<size_t>(n));
        Bytes ours;
        ASSERT_EQ(0, encryptOnce(kCiphers[0], plain, ours));
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, kKey24.data(), nullptr));
        // Padding adds at most one block, so 16 spare bytes are enough for the reference output.
        Bytes ref(plain.size() + 16);
        int a = 0, b = 0;
        ASSERT_EQ(1, EVP_EncryptUpdate(ctx, ref.data(), &a, plain.data(), n));
        // The last block goes behind the a bytes already written; b is its length, and the two
        // together give the final size.
        ASSERT_EQ(1, EVP_EncryptFinal_ex(ctx, ref.data() + a, &b));
        EVP_CIPHER_CTX_free(ctx);
        ref.resize(static_cast<size_t>(a + b));
        EXPECT_EQ(toHex(ref), toHex(ours)) << n;
        // Padding is added even to whole blocks: 15 bytes give 16, 16 give 32 and 17 give 32.
        EXPECT_EQ(static_cast<size_t>((n / 16 + 1) * 16), ours.size());
    }
}

// Without the final step every whole block comes back, padding kept, zero
// bytes inside the data included.
TEST(Symmetric, Sm4DecryptionWithoutFinalKeepsEveryBlock) {
    // Zeros stand at the start, in the middle and at the end, so code that treats the plaintext as
    // a C string or trims trailing zeros would lose bytes and fail the comparison.
    Bytes plain = fromHex("0000410042000000ff00000000000001000000000000000000000000000000");
    plain.push_back(0);  // 32 bytes
    Bytes cipher;
    ASSERT_EQ(0, encryptOnce(kCiphers[0], plain, cipher));
    // 32 bytes of data plus a full padding block.
    ASSERT_EQ(48u, cipher.size());
    CMorvaneEx m;
    Out o;
    // The last argument turns the final step off. The ciphertext was made with the first 16 bytes
    // of kKey24, which equal kSm4Key.
    ASSERT_EQ(0, m.GMSymmetricDecryption(kSm4Key.data(), 16, cipher.data(), 48, &o.p, o.len, false));
    Bytes expected = plain;
    expected.insert(expected.end(), 16, 0x10);
    EXPECT_EQ(toHex(expected), toHex(o.bytes()));
    // Drops the previous buffer before the same Out is used again. Before the refused call further
    // down this is also what makes the null check meaningful.
    o.reset();
    ASSERT_EQ(0, m.GMSymmetricDecryption(kSm4Key.data(), 16, cipher.data(), 48, &o.p, o.len, true));
    EXPECT_EQ(toHex(plain), toHex(o.bytes()));
    o.reset();
    // A ragged ciphertext: its whole block without Final, refused with it.
    ASSERT_EQ(0, m.GMSymmetricDecryption(kSm4Key.data(), 16, cipher.data(), 20, &o.p, o.len, false));
    // Of the 20 bytes only the first 16 form a block; the 4 left over are dropped without an
    // error.
    EXPECT_EQ(16, o.len);
    o.reset();
    EXPECT_EQ(MorvaneGmErrorCode(GM_ERR_SM4_DECRYPT),
              m.GMSymmetricDecryption(kSm4Key.data(), 16, cipher.data(), 20, &o.p, o.len, true));
    EXPECT_EQ(nullptr, o.p);
}

#ifdef OPENSSL_CLI
// Key and IV are cut to the cipher's own lengths before they are written as hex, so the command
// line works with exactly the bytes the library is given.
std::string hexArgs(const Cipher &c) {
    std::string a =
        std::string("enc ") + c.cli + " -K " + toHex(Bytes(kKey24.begin(), kKey24.begin() + c.keyLen));
    if (c.ivLen) a += " -iv " + toHex(Bytes(kIv16.begin(), kIv16.begin() + c.ivLen));
    return a;
}

// `openssl enc` both ways: its ciphertext is ours, and ours decrypts with it.
TEST(Symmetric, AgreesWithOpensslEnc) {
    std::mt19937 rng = testsupport::rng(12);
    for (const Cipher &c : kCiphers) {
        // The lengths sit on and beside the edges of both block sizes, 8 for des-ede3-cbc and 16
        // for the others, with two longer inputs.
        for (int n : {1, 7, 8, 15, 16, 17, 100, 1000}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
            const Bytes plain = randomBytes(rng, static_cast<size_t>(n));
            Bytes cli, ours, back;
            ASSERT_TRUE(morvane_test::runOpenssl(hexArgs(c), plain, cli));
            ASSERT_EQ(0, encryptOnce(c, plain, ours));
            EXPECT_EQ(toHex(cli), toHex(ours));
            // With -d the tool must recover the plaintext from the library's ciphertext. The step
            // after it decrypts the tool's ciphertext with the library.
            ASSERT_TRUE(morvane_test::runOpenssl(hexArgs(c) + " -d", ours, back));
            EXPECT_EQ(plain, back);
            ASSERT_EQ(0, decryptOnce(c, cli, back));
            EXPECT_EQ(plain, back);
        }
    }
}
#endif

// Streams give what the one-shots give, for any split of the input.
TEST(Symmetric, StreamsEqualOneShotsForAnySplit) {
    std::mt19937 rng = testsupport::rng(13);
    // 45 is no multiple of 8 or 16, so the last block is partly data: the ciphertext is 48 bytes
    // for the three padded ciphers and 45 for aes-128-ctr.
    const int n = 45;
    const Bytes plain = randomBytes(rng, n);
    for (const Cipher &c : kCiphers) {
        SCOPED_TRACE(c.name);
        Bytes cipher;
        ASSERT_EQ(0, encryptOnce(c, plain, cipher));
        std::vector<std::vector<int>> splits;
        splits.push_back(std::vector<int>(n, 1));  // 1 byte per piece
        splits.push_back({n});
        // Cuts the input at each position from 1 to 44, so a boundary falls on, just before and
        // just after the block edges.
        for (int k = 1; k < n; ++k) splits.push_back({k, n - k});
        for (int r = 0; r < 20; ++r) splits.push_back(morvane_test::randomPieces(rng, n, 20));
        // One object serves all the splits of a cipher, so a stream that outlives its Final is
        // still in the map at the check below.
        CMorvaneEx m;
        for (const auto &pieces : splits) {
            Bytes got;
            int padded = -1;
            ASSERT_EQ(0, runStream(m, true, c, plain, pieces, got, &padded));
            ASSERT_EQ(toHex(cipher), toHex(got));
            // The length reported by the first Update must already be that of the whole
            // ciphertext, however small the first piece is.
            EXPECT_EQ(static_cast<int>(cipher.size()), padded);
        }
        // The decryption stream over the ciphertext in pieces.
        const int cn = static_cast<int>(cipher.size());
        // Decryption gets the same kinds of cut, one byte at a time, whole and in two pieces, over
        // the longer ciphertext. Cuts within the padding block are included.
        std::vector<std::vector<int>> csplits = {std::vector<int>(static_cast<size_t>(cn), 1), {cn}};
        for (int k = 1; k < cn; ++k) csplits.push_back({k, cn - k});
        for (const auto &pieces : csplits) {
            Bytes got;
            ASSERT_EQ(0, runStream(m, false, c, cipher, pieces, got));
            ASSERT_EQ(plain, got);
        }
        EXPECT_TRUE(m.m_SymmEncryptDecryptMap.empty());
    }
}

// Padded lengths reported by the encryption stream.
TEST(Symmetric, StreamPaddedLengths) {
    // The padded length follows from the total declared at Init. With 16-byte blocks, 32 becomes
    // 48, since a full input gains a whole padding block, 30 becomes 32 and 1 becomes 16. With
    // 8-byte blocks 16 becomes 24, and the counter mode keeps 30.
    struct Case {
        const Cipher &c;
        int total;
        int padded;
    } cases[] = {{kCiphers[0], 32, 48},
                 {kCiphers[0], 30, 32},
                 {kCiphers[1], 1, 16},
                 {kCiphers[2], 16, 24},
                 {kCiphers[3], 30, 30}};
    for (const Case &k : cases) {
        CMorvaneEx m;
        long long h = 0;
        const unsigned char *iv = k.c.ivLen ? kIv16.data() : nullptr;
        ASSERT_EQ(0,
                  m.SymmetricEncryption_Init(h, k.c.name, kKey24.data(), k.c.keyLen, iv, k.c.ivLen, k.total));
        Out o;
        int padded = 0;
        // A single byte is fed whatever the total, so the reported figure cannot come from the
        // data seen so far.
        ASSERT_EQ(0, m.SymmetricEncryption_Update(h, kKey24.data(), 1, &o.p, o.len, padded));
        EXPECT_EQ(k.padded, padded) << k.c.name << " " << k.total;
        // The counter mode is left out because it has no block to wait for.
        if (k.c.block > 1) {
            // Shorter than a block: nothing yet.
            EXPECT_EQ(nullptr, o.p);
            EXPECT_EQ(0, o.len);
        }
    }
}

// A 20-byte key for SM4-ECB uses its first 16 bytes, in the one-shot and the
// stream.
TEST(Symmetric, LongerKeysUseTheirFirstBytes) {
    const Bytes plain = bytes("twenty-byte key test");
    Bytes key20 = kSm4Key;
    // The extra four bytes are nonzero, and the results must still equal those of the 16-byte key.
    key20.insert(key20.end(), {1, 2, 3, 4});
    CMorvaneEx m;
    Out a, b;
    ASSERT_EQ(0, m.GMSymmetricEncryption(kSm4Key.data(), 16, plain.data(), 20, &a.p, a.len));
    ASSERT_EQ(0, m.GMSymmetricEncryption(key20.data(), 20, plain.data(), 20, &b.p, b.len));
    EXPECT_EQ(a.bytes(), b.bytes());
    long long h = 0;
    ASSERT_EQ(0, m.SymmetricEncryption_Init(h, "SM4-ECB", key20.data(), 20, nullptr, 0, 20));
    Out u, f;
    int padded = 0;
    ASSERT_EQ(0, m.SymmetricEncryption_Update(h, plain.data(), 20, &u.p, u.len, padded));
    ASSERT_EQ(0, m.SymmetricEncryption_Final(h, &f.p, f.len));
    // How the 32 bytes are divided between Update and Final is not fixed here; only the two joined
    // are compared with the one-shot.
    Bytes s = u.bytes();
    const Bytes fb = f.bytes();
    s.insert(s.end(), fb.begin(), fb.end());
    EXPECT_EQ(a.bytes(), s);
}

// Ciphers whose output cannot be carried or split.
TEST(Symmetric, RefusedCiphers) {
    CMorvaneEx m;
    const Bytes d(32, 7);
    Out o;
    long long h = 0;
    // These authenticated modes produce a tag, and the calls have no parameter to carry one. A key
    // length of 32 does not fit the aes-128 names, yet the name code is expected, so the name is
    // judged before the key length.
    for (const char *name : {"aes-128-gcm", "aes-256-gcm", "aes-128-ccm", "chacha20-poly1305"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MORVANE_ERR_SYMM_NAME, m.SymmetricEncryption(kKey24.data(), 32, kIv16.data(), 16, name,
                                                               d.data(), 32, 0, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_SYMM_NAME, m.SymmetricDecryption(kKey24.data(), 32, kIv16.data(), 16, name,
                                                               d.data(), 32, 0, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_SYMM_NAME,
                  m.SymmetricEncryption_Init(h, name, kKey24.data(), 32, kIv16.data(), 16, 32));
        EXPECT_EQ(MORVANE_ERR_SYMM_NAME,
                  m.SymmetricDecryption_Init(h, name, kKey24.data(), 32, kIv16.data(), 16, 32));
    }
    // XTS takes a double-length key, 32 bytes for aes-128-xts. The two halves differ, because
    // OpenSSL can refuse equal halves and the refusal here has to come from the name.
    const Bytes xtsKey = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(MORVANE_ERR_SYMM_NAME,
              m.SymmetricEncryption_Init(h, "aes-128-xts", xtsKey.data(), 32, kIv16.data(), 16, 32));
    // Legacy ciphers are known by name but need a provider that is not
    // loaded.
    EXPECT_EQ(MORVANE_ERR_EVP_ENCRYPT_INIT, m.SymmetricEncryption(kKey24.data(), 16, kIv16.data(), 8,
                                                                  "bf-cbc", d.data(), 32, 0, &o.p, o.len));
    EXPECT_EQ(MORVANE_ERR_EVP_DECRYPT_INIT, m.SymmetricDecryption(kKey24.data(), 16, kIv16.data(), 8,
                                                                  "bf-cbc", d.data(), 32, 0, &o.p, o.len));
    EXPECT_EQ(nullptr, o.p);
    // A refused Init must not leave an entry behind.
    EXPECT_TRUE(m.m_SymmEncryptDecryptMap.empty());
}

using Call = std::function<int(CMorvaneEx &, Out &)>;

// One argument check: the call is run on a new object with an empty Out, and rc is the code it
// must return.
struct CodeCase {
    const char *name;
    int rc;
    Call call;
};

const Bytes kData(64, 0x5a);
// K, IV and D point into the vectors' storage, and objects at namespace scope in one file are
// initialised in order of definition. They must therefore stay below kKey24, kIv16 and kData.
const unsigned char *K = kKey24.data();
const unsigned char *IV = kIv16.data();
const unsigned char *D = kData.data();

// Builds a one-shot encryption to be run later. The capture copies the pointers and not the bytes,
// so they must point to data that outlives the table. key and data have defaults, which lets a
// case replace just the one it is about.
Call enc(const char *name, int keyLen, const unsigned char *iv, int ivLen, int len, int flags,
         const unsigned char *key = K, const unsigned char *data = D) {
    return [=](CMorvaneEx &m, Out &o) {
        return m.SymmetricEncryption(key, keyLen, iv, ivLen, name, data, len, flags, &o.p, o.len);
    };
}

Call dec(const char *name, int keyLen, const unsigned char *iv, int ivLen, int len, int flags,
         const unsigned char *key = K, const unsigned char *data = D) {
    return [=](CMorvaneEx &m, Out &o) {
        return m.SymmetricDecryption(key, keyLen, iv, ivLen, name, data, len, flags, &o.p, o.len);
    };
}

// The handle is local and is lost after the call. For a case that expects 0 the stream stays open
// and is released with the object.
Call encInit(const char *name, int keyLen, const unsigned char *iv, int ivLen, int total,
             const unsigned char *key = K) {
    return [=](CMorvaneEx &m, Out &) {
        long long h = 0;
        return m.SymmetricEncryption_Init(h, name, key, keyLen, iv, ivLen, total);
    };
}

// For decryption, total is the ciphertext length and is checked against the block size: 30 is
// refused for aes-128-cbc and SM4-ECB but accepted for aes-128-ctr.
Call decInit(const char *name, int keyLen, const unsigned char *iv, int ivLen, int total,
             const unsigned char *key = K) {
    return [=](CMorvaneEx &m, Out &) {
        long long h = 0;
        return m.SymmetricDecryption_Init(h, name, key, keyLen, iv, ivLen, total);
    };
}

// A large input of Base64 text that fails at its first character: the limit
// check has passed when the decoding is what fails.
const Bytes &bigText() {
    // One byte more than 0x1400000, the larger of the two input limits, so the same buffer serves
    // the cases at and above both. It is built once, on first use.
    static const Bytes t(0x1400001, '*');
    return t;
}

// Checks of the one-shots and of stream Init, every code on a fresh object.
TEST(Symmetric, ArgumentAndInitCodes) {
    // At a limit the call gets as far as decoding and fails on the text; one byte more and the
    // length code comes first. The limits are 0xA00000 for encryption and 0x1400000 for
    // decryption, and the pairs of cases fix both edges.
    const unsigned char *big = bigText().data();
    // Null IVs depend on the route: SM4-ECB accepts one, while aes-128-ecb is refused through
    // SymmetricEncryption although the mode uses no IV. In init_padded_over_int the total
    // 0x7FFFFFF8 still fits an int, but rounded up to 16 it becomes 0x80000000, one more than an
    // int can hold.
    const CodeCase cases[] = {
        {"key_null", MORVANE_ERR_SYMM_KEY_NULL, enc("SM4-ECB", 16, nullptr, 0, 16, 0, nullptr)},
        {"key_len_0", MORVANE_ERR_SYMM_KEY_LEN, enc("SM4-ECB", 0, nullptr, 0, 16, 0)},
        {"name_null", MORVANE_ERR_SYMM_NAME_NULL, enc(nullptr, 16, nullptr, 0, 16, 0)},
        {"data_null", MORVANE_ERR_DATA_NULL, enc("SM4-ECB", 16, nullptr, 0, 16, 0, K, nullptr)},
        {"data_len_0", MORVANE_ERR_DATA_LEN, enc("SM4-ECB", 16, nullptr, 0, 0, 0)},
        {"flag_1", MORVANE_ERR_FLAG, enc("SM4-ECB", 16, nullptr, 0, 16, FLAG_DETACHED)},
        {"flag_4", MORVANE_ERR_FLAG, enc("SM4-ECB", 16, nullptr, 0, 16, FLAG_GM)},
        {"out_null", MORVANE_ERR_OUT_NULL,
         [](CMorvaneEx &m, Out &o) {
             return m.SymmetricEncryption(K, 16, nullptr, 0, "SM4-ECB", D, 16, 0, nullptr, o.len);
         }},
        {"sm4_key_15", MORVANE_ERR_SYMM_KEY_LEN_WRONG, enc("SM4-ECB", 15, nullptr, 0, 16, 0)},
        {"sm4_iv_null_accepted", 0, enc("SM4-ECB", 16, nullptr, 0, 16, 0)},
        {"cbc_iv_null", MORVANE_ERR_SYMM_IV_NULL, enc("aes-128-cbc", 16, nullptr, 16, 16, 0)},
        {"ecb_iv_null", MORVANE_ERR_SYMM_IV_NULL, enc("aes-128-ecb", 16, nullptr, 0, 16, 0)},
        {"cbc_iv_len_0", MORVANE_ERR_SYMM_IV_LEN, enc("aes-128-cbc", 16, IV, 0, 16, 0)},
        {"unknown_cipher", MORVANE_ERR_SYMM_NAME, enc("no-such-cipher", 16, IV, 16, 16, 0)},
        {"cbc_key_15", MORVANE_ERR_SYMM_KEY_LEN_WRONG, enc("aes-128-cbc", 15, IV, 16, 16, 0)},
        {"cbc_iv_15", MORVANE_ERR_SYMM_IV_LEN_WRONG, enc("aes-128-cbc", 16, IV, 15, 16, 0)},
        {"enc_over_limit", MORVANE_ERR_DATA_TOO_LONG,
         enc("SM4-ECB", 16, nullptr, 0, 0xA00001, FLAG_BASE64, K, big)},
        {"enc_at_limit", MORVANE_ERR_EVP_DECODE_BLOCK,
         enc("SM4-ECB", 16, nullptr, 0, 0xA00000, FLAG_BASE64, K, big)},
        {"base64_in_bad", MORVANE_ERR_EVP_DECODE_BLOCK,
         enc("SM4-ECB", 16, nullptr, 0, 4, FLAG_BASE64, K, big)},
        {"dec_data_null", MORVANE_ERR_SYMM_DATA_NULL, dec("SM4-ECB", 16, nullptr, 0, 16, 0, K, nullptr)},
        {"dec_data_len_0", MORVANE_ERR_SYMM_DATA_LEN, dec("SM4-ECB", 16, nullptr, 0, 0, 0)},
        {"dec_flag_6", MORVANE_ERR_FLAG, dec("SM4-ECB", 16, nullptr, 0, 16, FLAG_GM | FLAG_BASE64)},
        {"dec_over_limit", MORVANE_ERR_SYMM_DATA_TOO_LONG,
         dec("SM4-ECB", 16, nullptr, 0, 0x1400001, FLAG_BASE64, K, big)},
        {"dec_at_limit", MORVANE_ERR_EVP_DECODE_BLOCK,
         dec("SM4-ECB", 16, nullptr, 0, 0x1400000, FLAG_BASE64, K, big)},
        {"dec_sm4_20_bytes", MorvaneGmErrorCode(GM_ERR_SM4_DECRYPT), dec("SM4-ECB", 16, nullptr, 0, 20, 0)},
        {"dec_cbc_ragged", MORVANE_ERR_EVP_DECRYPT_FINAL, dec("aes-128-cbc", 16, IV, 16, 15, 0)},
        {"dec_cbc_iv_null", MORVANE_ERR_SYMM_IV_NULL, dec("aes-128-cbc", 16, nullptr, 16, 16, 0)},
        {"gm_key_15", MORVANE_ERR_SYMM_KEY_LEN_WRONG,
         [](CMorvaneEx &m, Out &o) { return m.GMSymmetricEncryption(K, 15, D, 16, &o.p, o.len); }},
        {"gm_dec_data_null", MORVANE_ERR_SYMM_DATA_NULL,
         [](CMorvaneEx &m, Out &o) {
             // Null input to decryption has its own code, different from the one encryption
             // returns.
             return m.GMSymmetricDecryption(K, 16, nullptr, 16, &o.p, o.len, true);
         }},
        {"no_gm_iv_null", MORVANE_ERR_SYMM_IV_NULL,
         [](CMorvaneEx &m, Out &o) {
             return m.NO_GMSymmetricEncryption(K, 16, nullptr, 16, "aes-128-cbc", D, 16, &o.p, o.len);
         }},
        {"no_gm_ecb_iv_null_accepted", 0,
         [](CMorvaneEx &m, Out &o) {
             // The same cipher with a null IV that SymmetricEncryption refuses is accepted when
             // this method is called directly. The IV rule for ECB thus belongs to the outer call.
             return m.NO_GMSymmetricEncryption(K, 16, nullptr, 0, "aes-128-ecb", D, 16, &o.p, o.len);
         }},
        {"init_key_null", MORVANE_ERR_SYMM_KEY_NULL, encInit("SM4-ECB", 16, nullptr, 0, 16, nullptr)},
        {"init_key_len_0", MORVANE_ERR_SYMM_KEY_LEN, decInit("SM4-ECB", 0, nullptr, 0, 16)},
        {"init_name_null", MORVANE_ERR_SYMM_NAME_NULL, encInit(nullptr, 16, nullptr, 0, 16)},
        {"init_total_0", MORVANE_ERR_DATA_LEN, encInit("SM4-ECB", 16, nullptr, 0, 0)},
        {"dec_init_total_0", MORVANE_ERR_SYMM_DATA_LEN, decInit("SM4-ECB", 16, nullptr, 0, 0)},
        {"init_sm4_key_15", MORVANE_ERR_SYMM_KEY_LEN_WRONG, encInit("sm4-ecb", 15, nullptr, 0, 16)},
        {"dec_init_sm4_key_15", MORVANE_ERR_SYMM_KEY_LEN_WRONG, decInit("SM4-ECB", 15, nullptr, 0, 16)},
        {"init_iv_null", MORVANE_ERR_SYMM_IV_NULL, encInit("aes-128-ecb", 16, nullptr, 0, 16)},
        {"init_iv_len_0", MORVANE_ERR_SYMM_IV_LEN, decInit("aes-128-cbc", 16, IV, 0, 16)},
        {"init_unknown", MORVANE_ERR_SYMM_NAME, encInit("no-such-cipher", 16, IV, 16, 16)},
        {"init_key_short", MORVANE_ERR_SYMM_KEY_LEN_WRONG, encInit("des-ede3-cbc", 16, IV, 8, 16)},
        {"init_iv_short", MORVANE_ERR_SYMM_IV_LEN_WRONG, decInit("aes-128-cbc", 16, IV, 8, 16)},
        {"init_legacy", MORVANE_ERR_EVP_ENCRYPT_INIT, encInit("bf-cbc", 16, IV, 8, 16)},
        {"dec_init_legacy", MORVANE_ERR_EVP_DECRYPT_INIT, decInit("bf-cbc", 16, IV, 8, 16)},
        {"dec_init_30_of_16", MORVANE_ERR_SYMM_DATA_LEN_WRONG, decInit("aes-128-cbc", 16, IV, 16, 30)},
        {"dec_init_sm4_30", MORVANE_ERR_SYMM_DATA_LEN_WRONG, decInit("SM4-ECB", 16, nullptr, 0, 30)},
        {"dec_init_ctr_30", 0, decInit("aes-128-ctr", 16, IV, 16, 30)},
        {"init_padded_over_int", MORVANE_ERR_DATA_TOO_LONG, encInit("SM4-ECB", 16, nullptr, 0, 0x7FFFFFF8)},
    };
    for (const CodeCase &c : cases) {
        CMorvaneEx m;
        Out o;
        EXPECT_EQ(c.rc, c.call(m, o)) << c.name;
        // A failure must leave neither a buffer nor an open stream. Cases that expect 0 are
        // exempt, since they produce output or leave their stream open.
        if (c.rc != 0) {
            EXPECT_EQ(nullptr, o.p) << c.name;
            EXPECT_TRUE(m.m_SymmEncryptDecryptMap.empty()) << c.name;
        }
    }
}

// Update and Final codes of open streams; which failures close them.
TEST(Symmetric, StreamUpdateAndFinalCodes) {
    const Bytes &big = bigText();
    // SM4-ECB and aes-128-cbc must return the same codes throughout, apart from the one for a
    // failed decryption Final.
    for (const Cipher &c : {kCiphers[0], kCiphers[1]}) {
        SCOPED_TRACE(c.name);
        const unsigned char *iv = c.ivLen ? IV : nullptr;
        CMorvaneEx m;
        Out o;
        int padded = 0;
        long long he = 0, hd = 0;
        ASSERT_EQ(0, m.SymmetricEncryption_Init(he, c.name, K, c.keyLen, iv, c.ivLen, 32));
        ASSERT_EQ(0, m.SymmetricDecryption_Init(hd, c.name, K, c.keyLen, iv, c.ivLen, 32));
        // Argument failures and a handle of the other direction leave both
        // open.
        EXPECT_EQ(MORVANE_ERR_DATA_NULL, m.SymmetricEncryption_Update(he, nullptr, 1, &o.p, o.len, padded));
        EXPECT_EQ(MORVANE_ERR_DATA_LEN, m.SymmetricEncryption_Update(he, D, 0, &o.p, o.len, padded));
        EXPECT_EQ(MORVANE_ERR_OUT_NULL, m.SymmetricEncryption_Update(he, D, 1, nullptr, o.len, padded));
        // This limit is on the size of a single piece, and exceeding it leaves the stream open.
        // Passing the declared total, further down, returns the same code but closes the stream.
        EXPECT_EQ(MORVANE_ERR_DATA_TOO_LONG,
                  m.SymmetricEncryption_Update(he, big.data(), 0xA00001, &o.p, o.len, padded));
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricEncryption_Update(he + 777, D, 1, &o.p, o.len, padded));
        // Both directions share one map, so a handle alone is not enough: the entry's direction
        // has to match the call.
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricEncryption_Update(hd, D, 1, &o.p, o.len, padded));
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricEncryption_Final(hd, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_OUT_NULL, m.SymmetricEncryption_Final(he, nullptr, o.len));
        EXPECT_EQ(MORVANE_ERR_SYMM_DATA_NULL, m.SymmetricDecryption_Update(hd, nullptr, 1, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_SYMM_DATA_LEN, m.SymmetricDecryption_Update(hd, D, -1, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_OUT_NULL, m.SymmetricDecryption_Update(hd, D, 1, nullptr, o.len));
        EXPECT_EQ(MORVANE_ERR_SYMM_DATA_TOO_LONG,
                  m.SymmetricDecryption_Update(hd, big.data(), 0x1400001, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricDecryption_Update(he, D, 16, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricDecryption_Final(he, &o.p, o.len));
        // The handle is unknown as well, yet the output pointer is what gets reported, so it is
        // checked before the lookup.
        EXPECT_EQ(MORVANE_ERR_OUT_NULL, m.SymmetricDecryption_Final(he + 777, nullptr, o.len));
        EXPECT_EQ(nullptr, o.p);
        // Both streams are still open after all the refusals above.
        EXPECT_EQ(2u, m.m_SymmEncryptDecryptMap.size());

        // Feeding past the declared total fails and closes the stream.
        ASSERT_EQ(0, m.SymmetricEncryption_Update(he, D, 32, &o.p, o.len, padded));
        o.reset();
        EXPECT_EQ(MORVANE_ERR_DATA_TOO_LONG, m.SymmetricEncryption_Update(he, D, 1, &o.p, o.len, padded));
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricEncryption_Final(he, &o.p, o.len));
        ASSERT_EQ(0, m.SymmetricDecryption_Update(hd, D, 16, &o.p, o.len));
        o.reset();
        // 16 bytes were taken already, and 17 more make 33 against a declared 32.
        EXPECT_EQ(MORVANE_ERR_SYMM_DATA_TOO_LONG, m.SymmetricDecryption_Update(hd, D, 17, &o.p, o.len));
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricDecryption_Final(hd, &o.p, o.len));
        EXPECT_TRUE(m.m_SymmEncryptDecryptMap.empty());

        // A Final that fails closes the stream too.
        ASSERT_EQ(0, m.SymmetricDecryption_Init(hd, c.name, K, c.keyLen, iv, c.ivLen, 32));
        // The data is filler and not the result of an encryption. Its length is a whole number of
        // blocks, so the Updates pass and only the padding check in Final can object.
        ASSERT_EQ(0, m.SymmetricDecryption_Update(hd, D, 32, &o.p, o.len));
        o.reset();
        const int bad = m.SymmetricDecryption_Final(hd, &o.p, o.len);
        // An IV length of 0 singles out SM4-ECB, which reports its own code; there the failure is
        // required and not just allowed.
        if (c.ivLen == 0) {
            EXPECT_EQ(MorvaneGmErrorCode(GM_ERR_SM4_DECRYPT), bad);
        } else if (bad != 0) {  // the garbage may end in valid padding
            EXPECT_EQ(MORVANE_ERR_EVP_DECRYPT_FINAL, bad);
        }
        // Holds whether the Final before it failed or succeeded, since either way the handle is
        // gone.
        EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.SymmetricDecryption_Final(hd, &o.p, o.len));
        o.reset();

        // Finished before the declared total: allowed.
        ASSERT_EQ(0, m.SymmetricEncryption_Init(he, c.name, K, c.keyLen, iv, c.ivLen, 32));
        ASSERT_EQ(0, m.SymmetricEncryption_Final(he, &o.p, o.len));
        // No data was fed, so the output is one block of nothing but padding.
        EXPECT_EQ(16, o.len);
        EXPECT_TRUE(m.m_SymmEncryptDecryptMap.empty());
    }
}

// Open streams are released with the object (the sanitizer build checks
// for leaks).
TEST(Symmetric, DestructorReleasesOpenStreams) {
    CMorvaneEx m;
    long long h = 0;
    for (const Cipher &c : kCiphers) {
        const unsigned char *iv = c.ivLen ? IV : nullptr;
        // h is overwritten by each Init. Losing the handles does no harm, because the object owns
        // the streams and its destructor has to release them.
        ASSERT_EQ(0, m.SymmetricEncryption_Init(h, c.name, K, c.keyLen, iv, c.ivLen, 64));
        ASSERT_EQ(0, m.SymmetricDecryption_Init(h, c.name, K, c.keyLen, iv, c.ivLen, 64));
    }
    // Four ciphers with one stream in each direction. The object is destroyed right after this
    // check, with all eight still open.
    EXPECT_EQ(8u, m.m_SymmEncryptDecryptMap.size());
}

TEST(Symmetric, RandomNumber) {
    CMorvaneEx m;
    // Null at the start, so the check after the refused calls shows that none of them stored a
    // pointer.
    unsigned char *a = nullptr, *b = nullptr;
    EXPECT_EQ(MORVANE_ERR_RAND_LEN, m.RandomNumber(0, &a));
    EXPECT_EQ(MORVANE_ERR_RAND_LEN, m.RandomNumber(-5, &a));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, m.RandomNumber(16, nullptr));
    // One byte above 0xA00000, the size that encryption input may also reach.
    EXPECT_EQ(MORVANE_ERR_RAND_TOO_LONG, m.RandomNumber(0xA00001, &a));
    EXPECT_EQ(nullptr, a);
    ASSERT_EQ(0, m.RandomNumber(32, &a));
    ASSERT_EQ(0, m.RandomNumber(32, &b));
    // Two independent 32-byte draws agree with a chance of 1 in 2^256, so equal buffers mean the
    // output is not random.
    EXPECT_NE(0, std::memcmp(a, b, 32));
    EXPECT_EQ(0, a[32]);  // NUL behind the bytes
    // The caller owns the buffers and releases them with free, not delete.
    std::free(a);
    std::free(b);
}

}  // namespace
