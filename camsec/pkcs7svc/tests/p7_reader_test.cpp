// Every PKCS#7 reader against well-formed and faulty structures, as one
// table: the result code, and on failure every output NULL and every length
// 0. The structures come from a reference encoder, so each case changes one
// thing.

#include <gtest/gtest.h>

#include <string>

#include "CP7Dispose.h"
#include "p7_der_ref.h"
#include "p7_test_util.h"

namespace {

using namespace p7test;
using MorvaneEx::CP7Dispose;

// The values index kNames in reader_name, so a new reader needs an entry at the same position in
// both lists. The variants without an IV output are readers of their own because the missing
// pointer changes the result: RSA input then fails with MORVANE_ERR_SYMM_IV_NULL, while GM input
// still succeeds.
enum Reader {
    SIGNED,           // BackOutP7Sign
    SIGNER_INFO,      // BackOutSignerInfo
    KIND,             // IsGMP7
    RECIPIENT,        // BackOutRecipientInfo
    ECI_GM,           // BackOutPackageEncryptContentInfo, gm
    ECI_RSA,          // BackOutPackageEncryptContentInfo, RSA
    ECI_RSA_NO_IV,    // the same without an IV output
    ENVELOPE,         // BackOutP7Envelope
    ENVELOPE_NO_IV,   // the same without an IV output
    SIGN_ENVELOPE,    // BackOutP7SignEnvelope
    SIGN_ENVELOPE_NO_IV,
};

const char *reader_name(Reader r) {
    static const char *const kNames[] = {"BackOutP7Sign", "BackOutSignerInfo", "IsGMP7",
                                         "BackOutRecipientInfo", "ECI gm", "ECI rsa",
                                         "ECI rsa, no IV output", "BackOutP7Envelope",
                                         "BackOutP7Envelope, no IV output", "BackOutP7SignEnvelope",
                                         "BackOutP7SignEnvelope, no IV output"};
    // The enum value converts straight to the index, with no range check: KIND is 2 and gives
    // "IsGMP7".
    return kNames[r];
}

// Runs one reader with every output given (but the IV where the case says
// so); checks the failure contract and frees what success handed out.
int run(Reader r, const Bytes &in) {
    CP7Dispose p7;
    // An empty case is passed as a null pointer with length 0. That is why the "empty" row expects
    // MORVANE_ERR_P7_NULL and not MORVANE_ERR_P7_LEN.
    const unsigned char *d = in.empty() ? nullptr : in.data();
    const int n = static_cast<int>(in.size());
    unsigned char *a = nullptr, *b = nullptr, *c = nullptr, *e = nullptr;
    // The lengths start at -1, a value no reader should leave behind. A reader that fails without
    // writing its lengths is then caught by the == 0 checks below, which a start value of 0 would
    // hide.
    int aLen = -1, bLen = -1, cLen = -1, eLen = -1;
    const char *name1 = nullptr, *name2 = nullptr;
    X509 *x = nullptr;
    bool flag = false;
    int rc = -1;
    switch (r) {
    case SIGNED:
        // Here a is the content, b the signature value and flag tells whether the structure is
        // detached. This reader has no c or e output, so their lengths are set to 0 by hand;
        // otherwise the shared check after the switch would trip over the initial -1. The other
        // cases do the same for the lengths they don't pass.
        rc = p7.BackOutP7Sign(d, n, flag, &a, aLen, &x, &name1, &b, bLen);
        cLen = eLen = 0;
        break;
    case SIGNER_INFO:
        rc = p7.BackOutSignerInfo(d, n, &name1, &a, aLen);
        bLen = cLen = eLen = 0;
        break;
    case KIND:
        rc = p7.IsGMP7(d, n, flag);
        if (rc != MORVANE_OK) {
            EXPECT_FALSE(flag);
        }
        aLen = bLen = cLen = eLen = 0;
        break;
    case RECIPIENT:
        rc = p7.BackOutRecipientInfo(d, n, &a, aLen);
        bLen = cLen = eLen = 0;
        break;
    case ECI_GM:
    case ECI_RSA:
    case ECI_RSA_NO_IV:
        // a receives the ciphertext and b the IV. bLen is passed even when the IV pointer is null,
        // so the reader still has to bring it to 0 when it refuses the call.
        rc = p7.BackOutPackageEncryptContentInfo(r == ECI_GM, d, n, &name1, &a, aLen,
                                                 r == ECI_RSA_NO_IV ? nullptr : &b, bLen);
        cLen = eLen = 0;
        break;
    case ENVELOPE:
    case ENVELOPE_NO_IV:
        // The order of outputs differs from the EncryptedContentInfo reader: a is the encrypted
        // key, b the ciphertext and c the IV.
        rc = p7.BackOutP7Envelope(d, n, &name1, &a, aLen, &b, bLen,
                                  r == ENVELOPE_NO_IV ? nullptr : &c, cLen);
        eLen = 0;
        break;
    case SIGN_ENVELOPE:
    case SIGN_ENVELOPE_NO_IV:
        // This is the one reader that uses all the variables. x is the signer's certificate, e the
        // signature, name2 the digest name and name1 the cipher name; a, b and c are key,
        // ciphertext and IV, as for the envelope.
        rc = p7.BackOutP7SignEnvelope(d, n, &x, &e, eLen, &name2, &name1, &a, aLen, &b, bLen,
                                      r == SIGN_ENVELOPE_NO_IV ? nullptr : &c, cLen);
        break;
    }
    // One check serves all readers, because pointers a reader does not use stay null and their
    // lengths were zeroed in the switch. A reader that fails late, say on the ciphertext after it
    // has already copied the key, must have released and cleared the earlier outputs to pass.
    if (rc != MORVANE_OK) {
        EXPECT_TRUE(!a && !b && !c && !e && !x && !name1 && !name2);
        EXPECT_TRUE(aLen == 0 && bLen == 0 && cLen == 0 && eLen == 0);
    }
    // The buffers are malloc memory owned by the caller and the certificate goes back through
    // X509_free. Both calls accept null, so no branch on rc is needed. The two names are const
    // pointers and are not freed.
    for (unsigned char *p : {a, b, c, e}) std::free(p);
    X509_free(x);
    return rc;
}

// The input must hold at least one byte, since size() - 1 wraps for an empty vector. The enclosing
// length fields are left alone, so the outer header promises one byte more than is there, which
// the readers report as MORVANE_ERR_DER_DATA.
Bytes without_last(const Bytes &b) { return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() - 1)); }

struct Case {
    const char *name;
    Reader reader;
    Bytes input;
    int rc;
};

// The helpers assemble each structure from the inside out with tlv and cat, so the enclosing
// lengths are computed after a part was changed. A faulty part therefore sits in an otherwise
// consistent structure, and the reader's code points at that part and not at a wrong length
// further out.
class ReaderCodes : public ::testing::Test {
protected:
    void SetUp() override {
        sm2 = load_cert("sm2_leaf");
        rsa = load_cert("rsa_leaf");
    }

    // The signature is a run of 0x42 bytes of a plausible size, 71 for SM2 and 256 for RSA. The
    // readers accept it, which shows that they take the structure apart without verifying
    // anything. `extra` lands behind the signature but inside the SEQUENCE.
    Bytes signer_info(bool gm, const Bytes &digestAlg, const Bytes &extra = {}) {
        return tlv(0x30, cat({{0x02, 0x01, 0x01}, issuer_and_serial(gm ? sm2.get() : rsa.get()),
                              digestAlg,
                              gm ? bytes_of(CP7Dispose::szSM2_Sign) : bytes_of(CP7Dispose::szRSA),
                              tlv(0x04, Bytes(gm ? 71 : 256, 0x42)), extra}));
    }
    // `certs` arrives with its [0] wrapper already on, so an empty vector drops the whole element.
    // The digestAlgorithms set stays SM3 whatever signerInfo holds, which confines the unknown
    // digest case to the SignerInfo.
    Bytes signed_data(const Bytes &contentInfo, const Bytes &certs, const Bytes &signerInfo) {
        return tlv(0x30, cat({bytes_of(CP7Dispose::szGMSignData),
                              tlv(0xA0, tlv(0x30, cat({{0x02, 0x01, 0x01},
                                                       tlv(0x31, bytes_of(CP7Dispose::szSM3)),
                                                       contentInfo, certs,
                                                       tlv(0x31, signerInfo)})))}));
    }
    Bytes gm_content_info() {
        return tlv(0x30, cat({bytes_of(CP7Dispose::szGMData), tlv(0xA0, tlv(0x04, {1, 2, 3}))}));
    }
    Bytes gm_signed() {
        return signed_data(gm_content_info(), tlv(0xA0, cert_der(sm2.get())),
                           signer_info(true, bytes_of(CP7Dispose::szSM3)));
    }
    // The encrypted key is filler too, 110 bytes for SM2 and 256 for RSA. `extra` follows the key
    // inside the SEQUENCE, where the recipient reader, unlike the signer reader with its filler,
    // tolerates nothing.
    Bytes recipient_info(bool gm, const Bytes &extra = {}) {
        return tlv(0x30, cat({{0x02, 0x01, 0x00}, issuer_and_serial(gm ? sm2.get() : rsa.get()),
                              gm ? bytes_of(CP7Dispose::szSM2_Envelope) : bytes_of(CP7Dispose::szRSA),
                              tlv(0x04, Bytes(gm ? 110 : 256, 0x24)), extra}));
    }
    // The IV is the algorithm's parameter, an OCTET STRING behind the OID. DES-EDE3-CBC works on
    // 8-byte blocks, so 8 is the right length; 7 and 16 are used to provoke
    // MORVANE_ERR_SYMM_IV_LEN_WRONG.
    static Bytes des3_alg(size_t ivLen) {
        return tlv(0x30, cat({{0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07},
                              tlv(0x04, Bytes(ivLen, 0x77))}));
    }
    // There is no parameter here: the length 0x09 is the 2 header bytes plus the 7 OID bytes. A GM
    // structure built with it has no IV to hand out, which fits the GM cases that succeed without
    // an IV output.
    static Bytes sm4_alg() { return {0x30, 0x09, 0x06, 0x07, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x68}; }
    // The default tag 0x80 is the primitive form of [0]. 0xA0 is the same tag number in
    // constructed form, which would mean ciphertext split into pieces; the reader refuses it with
    // MORVANE_ERR_DER_TAG. The 32 bytes are whole blocks for both ciphers, 2 of 16 or 4 of 8.
    static Bytes eci(bool gm, const Bytes &alg, unsigned char contentTag = 0x80, const Bytes &extra = {}) {
        return tlv(0x30, cat({gm ? bytes_of(CP7Dispose::szGMData) : bytes_of(CP7Dispose::szRSAData),
                              alg, tlv(contentTag, Bytes(32, 0x99)), extra}));
    }
    static Bytes envelope(bool gm, const Bytes &ri, const Bytes &eciDer) {
        return tlv(0x30, cat({gm ? bytes_of(CP7Dispose::szGMEvp) : bytes_of(CP7Dispose::szRSAEvp),
                              tlv(0xA0, tlv(0x30, cat({{0x02, 0x01, 0x00}, tlv(0x31, ri), eciDer})))}));
    }
    // Without the digest set the EncryptedContentInfo moves up into its place, so the reader meets
    // tag 0x30 where it needs 0x31. The signer's certificate and SignerInfo follow the ciphertext
    // and use the same digest as the set.
    Bytes sign_envelope(bool gm, const Bytes &ri, const Bytes &eciDer, bool withDigestSet = true) {
        const Bytes digestAlg = gm ? bytes_of(CP7Dispose::szSM3) : bytes_of(CP7Dispose::szSHA256);
        return tlv(0x30,
                   cat({gm ? bytes_of(CP7Dispose::szGMSignEvp) : bytes_of(CP7Dispose::szRSASignEvp),
                        tlv(0xA0, tlv(0x30, cat({{0x02, 0x01, 0x01}, tlv(0x31, ri),
                                                 withDigestSet ? tlv(0x31, digestAlg) : Bytes{},
                                                 eciDer, tlv(0xA0, cert_der(gm ? sm2.get() : rsa.get())),
                                                 tlv(0x31, signer_info(gm, digestAlg))})))}));
    }

    Own<X509> sm2, rsa;
};

TEST_F(ReaderCodes, OneTable) {
    const Bytes gmSigned = gm_signed();
    const Bytes truncated = without_last(gmSigned);
    // Just the first byte changes, from SEQUENCE to SET. All lengths still agree, so the tag is
    // the only thing left to object to.
    Bytes wrongOuter = gmSigned;
    wrongOuter[0] = 0x31;
    // The digest identifier is well formed, 0x0A being 2 header bytes plus 8 OID bytes, but its
    // OID is unknown to the reader. The expected code is therefore MORVANE_ERR_ALG_OID and not one
    // of the DER codes.
    Bytes unknownDigest = signed_data(
        gm_content_info(), tlv(0xA0, cert_der(sm2.get())),
        signer_info(true, {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x12}));
    // The certificate slot holds a valid SEQUENCE with the INTEGER 0 in it. The DER walk passes
    // over it, and the failure comes when the element is decoded as an X.509 certificate.
    const Bytes badCert = signed_data(gm_content_info(), tlv(0xA0, {0x30, 0x03, 0x02, 0x01, 0x00}),
                                      signer_info(true, bytes_of(CP7Dispose::szSM3)));
    // With the [0] element gone, the signerInfos SET (0x31) stands where the reader looks for
    // 0xA0.
    const Bytes noCerts = signed_data(gm_content_info(), Bytes{},
                                      signer_info(true, bytes_of(CP7Dispose::szSM3)));
    // The [0] element between the digest and signature algorithms is where signed attributes go.
    // The signature would then cover the attributes and not the content, so a caller given just
    // content and signature could not verify it; the reader refuses at the tag.
    const Bytes signedAttrs = signed_data(
        gm_content_info(), tlv(0xA0, cert_der(sm2.get())),
        tlv(0x30, cat({{0x02, 0x01, 0x01}, issuer_and_serial(sm2.get()), bytes_of(CP7Dispose::szSM3),
                       tlv(0xA0, tlv(0x30, {0x06, 0x01, 0x00})), bytes_of(CP7Dispose::szSM2_Sign),
                       tlv(0x04, Bytes(71, 1))})));
    // The [1] element behind the signature has the shape that patch_gm_signature_area leaves in a
    // streamed structure, so the reader must step over it and still succeed.
    const Bytes withFiller = signed_data(
        gm_content_info(), tlv(0xA0, cert_der(sm2.get())),
        signer_info(true, bytes_of(CP7Dispose::szSM3), {0xA1, 0x03, 0x04, 0x01, 0x01}));
    const Bytes cutSignerInfo = without_last(signer_info(true, bytes_of(CP7Dispose::szSM3)));
    // A contentInfo with the GM data type and no content. IsGMP7 and the envelope reader answer
    // MORVANE_ERR_P7_TYPE for it, whereas a SignedData given to the envelope reader ends in
    // MORVANE_ERR_DER_TAG.
    const Bytes gmData = {0x30, 0x0C, 0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x01};

    const Bytes gmEnv = envelope(true, recipient_info(true), eci(true, sm4_alg()));
    const Bytes rsaEnv = envelope(false, recipient_info(false), eci(false, des3_alg(8)));
    const Bytes gmSignEnv = sign_envelope(true, recipient_info(true), eci(true, sm4_alg()));
    const Bytes rsaSignEnv = sign_envelope(false, recipient_info(false), eci(false, des3_alg(8)));
    // The 16-byte IV would be wrong for the RSA path as well. Since the cases expect
    // MORVANE_ERR_SYMM_NAME, the cipher has to be judged before the IV length.
    const Bytes aesAlg = tlv(0x30, cat({{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A},
                                        tlv(0x04, Bytes(16, 0x77))}));
    // The two extra bytes are a complete NULL element counted in the SEQUENCE length. The expected
    // MORVANE_ERR_DER_DATA thus means that the key must end exactly where its SEQUENCE ends. The
    // next line does the same behind the ciphertext.
    const Bytes trailingKey = recipient_info(true, {0x05, 0x00});
    const Bytes trailingCipher = eci(true, sm4_alg(), 0x80, {0x05, 0x00});

    // The same input often appears under several readers, since the code depends on both. rsaEnv,
    // for example, is MORVANE_OK for ENVELOPE and KIND, MORVANE_ERR_SYMM_IV_NULL without an IV
    // output, and MORVANE_ERR_DER_TAG for SIGN_ENVELOPE.
    const std::vector<Case> kCases = {
        // SignedData.
        {"GM SignedData", SIGNED, gmSigned, MORVANE_OK},
        {"with streaming filler", SIGNED, withFiller, MORVANE_OK},
        {"OpenSSL SignedData", SIGNED, read_file(sample("cms_signed.der")), MORVANE_OK},
        {"cut by one byte", SIGNED, truncated, MORVANE_ERR_DER_DATA},
        {"one byte", SIGNED, {0x30}, MORVANE_ERR_DER_LEN},
        {"empty", SIGNED, {}, MORVANE_ERR_P7_NULL},
        {"outer SET", SIGNED, wrongOuter, MORVANE_ERR_DER_TAG},
        {"unknown digest", SIGNED, unknownDigest, MORVANE_ERR_ALG_OID},
        {"certificate garbage", SIGNED, badCert, MORVANE_ERR_D2I_X509},
        {"no certificates", SIGNED, noCerts, MORVANE_ERR_DER_TAG},
        {"signed attributes", SIGNED, signedAttrs, MORVANE_ERR_DER_TAG},
        {"OpenSSL signed attributes", SIGNED, read_file(sample("cms_signed_attrs.der")),
         MORVANE_ERR_DER_TAG},
        {"an envelope", SIGNED, gmEnv, MORVANE_ERR_DER_TAG},
        {"SignerInfo", SIGNER_INFO, signer_info(false, bytes_of(CP7Dispose::szSHA1)), MORVANE_OK},
        {"SignerInfo MD2", SIGNER_INFO, signer_info(false, bytes_of(CP7Dispose::szMD2)), MORVANE_OK},
        {"SignerInfo cut", SIGNER_INFO, cutSignerInfo, MORVANE_ERR_DER_DATA},
        {"a whole SignedData", SIGNER_INFO, gmSigned, MORVANE_ERR_DER_TAG},
        // Content types.
        {"kind GM signed", KIND, gmSigned, MORVANE_OK},
        {"kind RSA enveloped", KIND, rsaEnv, MORVANE_OK},
        {"kind GM data", KIND, gmData, MORVANE_ERR_P7_TYPE},
        {"kind RSA data", KIND, tlv(0x30, bytes_of(CP7Dispose::szRSAData)), MORVANE_ERR_P7_TYPE},
        {"kind OID cut", KIND, {0x30, 0x03, 0x06, 0x01, 0x2A}, MORVANE_ERR_P7_TYPE},
        {"kind no OID", KIND, {0x30, 0x02, 0x05, 0x00}, MORVANE_ERR_DER_TAG},
        // RecipientInfo.
        {"RecipientInfo", RECIPIENT, recipient_info(false), MORVANE_OK},
        {"key with bytes behind it", RECIPIENT, trailingKey, MORVANE_ERR_DER_DATA},
        {"RecipientInfo without key", RECIPIENT,
         tlv(0x30, cat({{0x02, 0x01, 0x00}, issuer_and_serial(sm2.get()),
                        bytes_of(CP7Dispose::szSM2_Envelope)})),
         MORVANE_ERR_DER_LEN},
        // EncryptedContentInfo.
        {"GM ECI", ECI_GM, eci(true, sm4_alg()), MORVANE_OK},
        {"RSA ECI", ECI_RSA, eci(false, des3_alg(8)), MORVANE_OK},
        {"RSA ECI, no IV output", ECI_RSA_NO_IV, eci(false, des3_alg(8)), MORVANE_ERR_SYMM_IV_NULL},
        {"GM ECI labelled DES", ECI_GM, eci(true, des3_alg(8)), MORVANE_ERR_SYMM_NAME},
        {"RSA ECI labelled SM4", ECI_RSA, eci(false, sm4_alg()), MORVANE_ERR_SYMM_NAME},
        {"RSA ECI labelled AES", ECI_RSA, eci(false, aesAlg), MORVANE_ERR_SYMM_NAME},
        {"RSA IV 16 bytes", ECI_RSA, eci(false, des3_alg(16)), MORVANE_ERR_SYMM_IV_LEN_WRONG},
        {"RSA IV 7 bytes", ECI_RSA, eci(false, des3_alg(7)), MORVANE_ERR_SYMM_IV_LEN_WRONG},
        {"RSA without IV", ECI_RSA,
         eci(false, tlv(0x30, {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07})),
         MORVANE_ERR_DER_LEN},
        {"ciphertext with bytes behind it", ECI_GM, trailingCipher, MORVANE_ERR_DER_DATA},
        {"constructed ciphertext", ECI_GM, eci(true, sm4_alg(), 0xA0), MORVANE_ERR_DER_TAG},
        // EnvelopedData.
        {"GM EnvelopedData", ENVELOPE, gmEnv, MORVANE_OK},
        {"GM EnvelopedData, no IV output", ENVELOPE_NO_IV, gmEnv, MORVANE_OK},
        {"RSA EnvelopedData", ENVELOPE, rsaEnv, MORVANE_OK},
        {"RSA EnvelopedData, no IV output", ENVELOPE_NO_IV, rsaEnv, MORVANE_ERR_SYMM_IV_NULL},
        {"OpenSSL DES-EDE3-CBC", ENVELOPE, read_file(sample("cms_enveloped_des3.der")), MORVANE_OK},
        {"OpenSSL AES-256", ENVELOPE, read_file(sample("cms_enveloped_aes256.der")),
         MORVANE_ERR_SYMM_NAME},
        {"envelope key with bytes behind it", ENVELOPE,
         envelope(true, trailingKey, eci(true, sm4_alg())), MORVANE_ERR_DER_DATA},
        {"envelope ciphertext with bytes behind it", ENVELOPE,
         envelope(true, recipient_info(true), trailingCipher), MORVANE_ERR_DER_DATA},
        {"envelope of the data type", ENVELOPE, gmData, MORVANE_ERR_P7_TYPE},
        {"a SignedData", ENVELOPE, gmSigned, MORVANE_ERR_DER_TAG},
        // SignedAndEnvelopedData.
        {"GM SignedAndEnvelopedData", SIGN_ENVELOPE, gmSignEnv, MORVANE_OK},
        {"RSA SignedAndEnvelopedData", SIGN_ENVELOPE, rsaSignEnv, MORVANE_OK},
        {"RSA SignedAndEnvelopedData, no IV output", SIGN_ENVELOPE_NO_IV, rsaSignEnv,
         MORVANE_ERR_SYMM_IV_NULL},
        {"GM, no IV output", SIGN_ENVELOPE_NO_IV, gmSignEnv, MORVANE_OK},
        {"sign envelope without digestAlgorithms", SIGN_ENVELOPE,
         sign_envelope(true, recipient_info(true), eci(true, sm4_alg()), false), MORVANE_ERR_DER_TAG},
        {"sign envelope ciphertext with bytes behind it", SIGN_ENVELOPE,
         sign_envelope(true, recipient_info(true), trailingCipher), MORVANE_ERR_DER_DATA},
        {"sign envelope labelled AES", SIGN_ENVELOPE,
         sign_envelope(false, recipient_info(false), eci(false, aesAlg)), MORVANE_ERR_SYMM_NAME},
        {"sign envelope of an envelope", SIGN_ENVELOPE, rsaEnv, MORVANE_ERR_DER_TAG},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(reader_name(c.reader)) + ": " + c.name);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace
        // above names the row, also for the checks that fail inside run.
        EXPECT_EQ(c.rc, run(c.reader, c.input));
    }
}

// Missing outputs and inputs, reader by reader.
TEST_F(ReaderCodes, ArgumentChecks) {
    CP7Dispose p7;
    const Bytes s = gm_signed();
    const unsigned char *d = s.data();
    const int n = static_cast<int>(s.size());
    unsigned char *a = nullptr, *b = nullptr, *c = nullptr;
    int aLen = 0, bLen = 0, cLen = 0;
    const char *name = nullptr, *name2 = nullptr;
    X509 *x = nullptr;
    bool flag = false;
    // Each call spoils one argument and leaves the others usable, so the code can be traced to
    // that argument. The order in which a reader tests its arguments is not fixed here.
    EXPECT_EQ(MORVANE_ERR_P7_NULL, p7.BackOutP7Sign(nullptr, n, flag, &a, aLen, &x, &name, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_P7_LEN, p7.BackOutP7Sign(d, 0, flag, &a, aLen, &x, &name, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_DATA_NULL, p7.BackOutP7Sign(d, n, flag, nullptr, aLen, &x, &name, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_X509_NULL, p7.BackOutP7Sign(d, n, flag, &a, aLen, nullptr, &name, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_DIGEST_NAME_NULL, p7.BackOutP7Sign(d, n, flag, &a, aLen, &x, nullptr, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_P1_NULL, p7.BackOutP7Sign(d, n, flag, &a, aLen, &x, &name, nullptr, bLen));
    EXPECT_EQ(MORVANE_ERR_P7_NULL, p7.BackOutSignerInfo(nullptr, 5, &name, &a, aLen));
    EXPECT_EQ(MORVANE_ERR_P7_LEN, p7.BackOutSignerInfo(d, -1, &name, &a, aLen));
    // d is a whole SignedData, which this reader rejects with MORVANE_ERR_DER_TAG in the table.
    // Getting the digest name code instead shows that outputs are checked before parsing starts.
    // The recipient and EncryptedContentInfo calls below rely on the same order.
    EXPECT_EQ(MORVANE_ERR_DIGEST_NAME_NULL, p7.BackOutSignerInfo(d, n, nullptr, &a, aLen));
    EXPECT_EQ(MORVANE_ERR_P1_NULL, p7.BackOutSignerInfo(d, n, &name, nullptr, aLen));
    EXPECT_EQ(MORVANE_ERR_P7_NULL, p7.IsGMP7(nullptr, n, flag));
    EXPECT_EQ(MORVANE_ERR_P7_LEN, p7.IsGMP7(d, 0, flag));
    EXPECT_EQ(MORVANE_ERR_P7_NULL, p7.BackOutRecipientInfo(nullptr, n, &a, aLen));
    EXPECT_EQ(MORVANE_ERR_P7_LEN, p7.BackOutRecipientInfo(d, 0, &a, aLen));
    EXPECT_EQ(MORVANE_ERR_ASYM_DATA_NULL, p7.BackOutRecipientInfo(d, n, nullptr, aLen));
    EXPECT_EQ(MORVANE_ERR_P7_NULL, p7.BackOutPackageEncryptContentInfo(true, nullptr, n, &name, &a, aLen, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_P7_LEN, p7.BackOutPackageEncryptContentInfo(true, d, 0, &name, &a, aLen, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_NAME_NULL, p7.BackOutPackageEncryptContentInfo(true, d, n, nullptr, &a, aLen, &b, bLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_DATA_NULL, p7.BackOutPackageEncryptContentInfo(true, d, n, &name, nullptr, aLen, &b, bLen));

    // The RSA form is used because it carries an IV. The missing IV output is left out here, as
    // the table covers it through ENVELOPE_NO_IV.
    const Bytes env = envelope(false, recipient_info(false), eci(false, des3_alg(8)));
    d = env.data();
    const int m = static_cast<int>(env.size());
    EXPECT_EQ(MORVANE_ERR_P7_NULL, p7.BackOutP7Envelope(nullptr, m, &name, &a, aLen, &b, bLen, &c, cLen));
    EXPECT_EQ(MORVANE_ERR_P7_LEN, p7.BackOutP7Envelope(d, 0, &name, &a, aLen, &b, bLen, &c, cLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_NAME_NULL, p7.BackOutP7Envelope(d, m, nullptr, &a, aLen, &b, bLen, &c, cLen));
    EXPECT_EQ(MORVANE_ERR_ASYM_DATA_NULL, p7.BackOutP7Envelope(d, m, &name, nullptr, aLen, &b, bLen, &c, cLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_DATA_NULL, p7.BackOutP7Envelope(d, m, &name, &a, aLen, nullptr, bLen, &c, cLen));

    const Bytes senv = sign_envelope(false, recipient_info(false), eci(false, des3_alg(8)));
    d = senv.data();
    const int k = static_cast<int>(senv.size());
    struct Missing {
        const char *what;
        int rc;
    };
    const Missing kMissing[] = {{"p7", MORVANE_ERR_P7_NULL},         {"len", MORVANE_ERR_P7_LEN},
                                {"cert", MORVANE_ERR_X509_NULL},     {"sig", MORVANE_ERR_P1_NULL},
                                {"digest", MORVANE_ERR_DIGEST_NAME_NULL},
                                {"cipherName", MORVANE_ERR_SYMM_NAME_NULL},
                                {"key", MORVANE_ERR_ASYM_DATA_NULL}, {"cipher", MORVANE_ERR_SYMM_DATA_NULL}};
    for (const Missing &mi : kMissing) {
        SCOPED_TRACE(mi.what);
        const std::string w = mi.what;
        unsigned char *e = nullptr;
        int eLen = 0;
        // `what` selects the single argument that is replaced; the rest of the call stays valid.
        // With "len" the pointer is good and the length is 0. The IV output is given in each
        // round.
        EXPECT_EQ(mi.rc, p7.BackOutP7SignEnvelope(
                             w == "p7" ? nullptr : d, w == "len" ? 0 : k, w == "cert" ? nullptr : &x,
                             w == "sig" ? nullptr : &e, eLen, w == "digest" ? nullptr : &name2,
                             w == "cipherName" ? nullptr : &name, w == "key" ? nullptr : &a, aLen,
                             w == "cipher" ? nullptr : &b, bLen, &c, cLen));
        EXPECT_EQ(nullptr, e);
    }
    // The pointers are shared by the calls above and never reset, so one check at the end shows
    // that no refused call handed anything out. That is also why this test frees nothing.
    EXPECT_TRUE(!a && !b && !c && !x);
}

}  // namespace
