// Certificate utilities: the signed part of a certificate against OpenSSL's
// own reading, hex text, CRL look-ups on the test PKI's CRLs (DER and
// Base64), the searches over certificate sets, certificate bundles made by
// `openssl crl2pkcs7`, issuer signatures and validity periods of the test
// PKI's certificates, PKCS#10 requests checked by `openssl req -verify`
// (native builds), and writing files.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <sys/stat.h>

#include <climits>
#include <initializer_list>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "p7_test_util.h"

namespace {

using MorvaneEx::CMorvaneEx;
using MorvaneEx::CP7Dispose;
using p7test::Bytes;
using p7test::load_cert;
using p7test::Own;
using p7test::pki;
using p7test::read_file;
using p7test::take;

// Base names of files in the test PKI, each of which must exist as .der and be loadable by
// load_cert. Only MatchesOpensslOnEveryTestCertificate walks this list. A certificate whose
// signature algorithm GetSignInfoFromPublicCert can't map to a digest doesn't belong here: the
// call would return MORVANE_ERR_ALG_OID and the ASSERT would end the test at that name.
const char *const kPkiCerts[] = {"sm2_root",     "sm2_inter",   "sm2_leaf",  "sm2_nodistid",
                                 "sm2_expired",  "sm2_notyet",  "rsa_root",  "rsa_leaf",
                                 "sm2_rsaca_leaf", "p256_leaf", "rsa_md5_leaf"};

// The text of a PEM file without its BEGIN and END lines: Base64 with a line
// feed every 64 characters.
std::string pem_body(const std::string &file) {
    const Bytes pem = read_file(pki(file));
    std::string text(pem.begin(), pem.end()), body;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed runs to the end of the text; pos then becomes size + 1
        // and the loop ends. In the result that line gets its line feed like the others.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // rfind with position 0 can match only at the start of the line, so this is a "starts
        // with" test that doesn't search the rest.
        if (line.rfind("-----", 0) != 0) body += line + "\n";
        pos = end + 1;
    }
    return body;
}

// std::remove moves the kept characters forward and returns the new end; erase then cuts off the
// leftover tail. Without the erase the string would keep its old length.
std::string one_line(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---- CP7Dispose: the signed part, algorithm and signature of a certificate ----

// OpenSSL's reading: the TBSCertificate re-encoded, the signature value and
// the digest of the signature algorithm by its short name.
struct OpensslSignInfo {
    Bytes tbs, sig;
    std::string digest;
};

// Everything is copied into the result, because the pointers from X509_get0_signature belong to x.
// The caller passes a temporary certificate that is gone once the calling statement ends.
OpensslSignInfo openssl_sign_info(X509 *x) {
    OpensslSignInfo o;
    // This encodes the parsed fields again instead of cutting bytes out of the file, so comparing
    // it with the library's output sets two independent ways of getting the signed part against
    // each other.
    o.tbs = p7test::der_of(x, i2d_re_X509_tbs);
    const ASN1_BIT_STRING *sig = nullptr;
    const X509_ALGOR *alg = nullptr;
    X509_get0_signature(&sig, &alg, x);
    o.sig.assign(sig->data, sig->data + sig->length);
    int mdNid = 0, pkNid = 0;
    // Splits the combined signature algorithm into its digest and its key type, e.g.
    // sha256WithRSAEncryption into SHA256 and rsaEncryption. Only the digest is used; its short
    // name is the spelling the library must return.
    EXPECT_EQ(1, OBJ_find_sigid_algs(X509_get_signature_nid(x), &mdNid, &pkNid));
    o.digest = OBJ_nid2sn(mdNid);
    return o;
}

TEST(SignInfo, MatchesOpensslOnEveryTestCertificate) {
    CP7Dispose d;
    for (const char *name : kPkiCerts) {
        SCOPED_TRACE(name);
        const Bytes der = read_file(pki(std::string(name) + ".der"));
        unsigned char *tbs = nullptr, *sig = nullptr;
        int tbsLen = 0, sigLen = 0;
        const char *digest = nullptr;
        // ASSERT, not EXPECT: after a failed call digest would still be null, and comparing a
        // std::string with a null char pointer below is undefined.
        ASSERT_EQ(0, d.GetSignInfoFromPublicCert(der.data(), static_cast<int>(der.size()), &tbs, tbsLen,
                                                 &digest, &sig, sigLen));
        const OpensslSignInfo o = openssl_sign_info(load_cert(name).get());
        EXPECT_EQ(o.tbs, take(tbs, tbsLen));
        EXPECT_EQ(o.sig, take(sig, sigLen));
        EXPECT_EQ(o.digest, digest);
    }
}

// Offset of the element behind the one at `pos` (its header read by OpenSSL).
size_t next_element(const Bytes &der, size_t pos) {
    // ASN1_get_object moves p from the tag to the first content byte and sets len to the content
    // length, so the offset of p plus len is where the next element starts. For a header 30 0A at
    // pos that is pos + 2 + 10 = pos + 12.
    const unsigned char *p = der.data() + pos;
    long len = 0;
    int tag = 0, cls = 0;
    const int ret = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size() - pos));
    // Bit 0x80 of the result reports a bad header or a content length beyond the bytes given. The
    // other bits describe the element, such as 0x20 for a constructed one, and are no error.
    EXPECT_EQ(0, ret & 0x80) << pos;
    return static_cast<size_t>(p - der.data()) + static_cast<size_t>(len);
}

TEST(SignInfo, Refusals) {
    CP7Dispose d;
    const Bytes good = read_file(pki("sm2_leaf.der"));
    // Certificate: outer header, then tbsCertificate, signatureAlgorithm
    // (30 0A 06 08 ... 83 75, no parameters) and the BIT STRING.
    const size_t tbsAt = 4, algAt = next_element(good, tbsAt), bitsAt = next_element(good, algAt);
    ASSERT_EQ(good.size(), next_element(good, bitsAt));
    ASSERT_EQ(0x03, good[bitsAt]);
    // Each broken copy differs from the good certificate in one place, so that the error code can
    // be tied to one cause. The three patched ones keep their length, which leaves the DER lengths
    // around the changed byte valid.
    Bytes withTrailing = good;
    withTrailing.push_back(0x00);
    Bytes badBitTag = good, unusedBits = good, otherOid = good;
    badBitTag[bitsAt] = 0x04;
    // The BIT STRING of this signature has a one-byte length, so bitsAt + 2 is its first content
    // byte, the count of unused bits. It goes from 0 to 1 while tag and length stay right.
    unusedBits[bitsAt + 2] = 0x01;
    // The byte in front of the BIT STRING is the last one of the algorithm's OID, since there are
    // no parameters behind it. 83 75 stands for 3 * 128 + 117 = 501; with 76 the last arc becomes
    // 502, which is still well-formed but not in the library's table.
    ASSERT_EQ(0x75, otherOid[bitsAt - 1]);
    otherOid[bitsAt - 1] = 0x76;
    struct Case {
        const char *name;
        Bytes cert;
        int rc;
    };
    // A wrong outer length gives MORVANE_ERR_DER_DATA whether a byte is missing or left over.
    // MORVANE_ERR_DER_LEN covers both a header without its length byte and a SEQUENCE that ends
    // before its first inner element.
    const Case cases[] = {
        {"cut short", Bytes(good.begin(), good.end() - 1), MORVANE_ERR_DER_DATA},
        {"trailing byte", withTrailing, MORVANE_ERR_DER_DATA},
        {"not a SEQUENCE", Bytes{0x31, 0x00}, MORVANE_ERR_DER_TAG},
        {"one byte", Bytes{0x30}, MORVANE_ERR_DER_LEN},
        {"empty SEQUENCE", Bytes{0x30, 0x00}, MORVANE_ERR_DER_LEN},
        {"signature not a BIT STRING", badBitTag, MORVANE_ERR_DER_TAG},
        {"unused bits in the signature", unusedBits, MORVANE_ERR_DER_DATA},
        {"unknown signature algorithm", otherOid, MORVANE_ERR_ALG_OID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start with values a failed call has to replace: non-null pointers and
        // lengths of 5. The address 1 is a marker that must not be read or freed. The digest name
        // is treated differently and has to keep its old value on failure.
        unsigned char *tbs = reinterpret_cast<unsigned char *>(1), *sig = tbs;
        int tbsLen = 5, sigLen = 5;
        const char *digest = "unchanged";
        EXPECT_EQ(c.rc, d.GetSignInfoFromPublicCert(c.cert.data(), static_cast<int>(c.cert.size()), &tbs,
                                                    tbsLen, &digest, &sig, sigLen));
        EXPECT_EQ(nullptr, tbs);
        EXPECT_EQ(nullptr, sig);
        EXPECT_EQ(0, tbsLen + sigLen);
        EXPECT_STREQ("unchanged", digest);
    }
    unsigned char *tbs = nullptr, *sig = nullptr;
    int tbsLen = 0, sigLen = 0;
    const char *digest = nullptr;
    const int n = static_cast<int>(good.size());
    // One bad argument per call, the others being good: certificate, its length, then the three
    // output pointers in turn. All five give the same parameter code, which differs from the codes
    // for malformed DER above.
    EXPECT_EQ(MORVANE_ERR_SIGN_INFO_PARAM, d.GetSignInfoFromPublicCert(nullptr, n, &tbs, tbsLen, &digest, &sig, sigLen));
    EXPECT_EQ(MORVANE_ERR_SIGN_INFO_PARAM, d.GetSignInfoFromPublicCert(good.data(), 0, &tbs, tbsLen, &digest, &sig, sigLen));
    EXPECT_EQ(MORVANE_ERR_SIGN_INFO_PARAM, d.GetSignInfoFromPublicCert(good.data(), n, nullptr, tbsLen, &digest, &sig, sigLen));
    EXPECT_EQ(MORVANE_ERR_SIGN_INFO_PARAM, d.GetSignInfoFromPublicCert(good.data(), n, &tbs, tbsLen, nullptr, &sig, sigLen));
    EXPECT_EQ(MORVANE_ERR_SIGN_INFO_PARAM, d.GetSignInfoFromPublicCert(good.data(), n, &tbs, tbsLen, &digest, nullptr, sigLen));
}

// The content octets of an OID in dotted form, as OpenSSL encodes it.
Bytes oid_content(const char *dotted) {
    // The 1 makes OpenSSL accept dotted numbers only, so a table entry can't be taken for an
    // algorithm name.
    ASN1_OBJECT *o = OBJ_txt2obj(dotted, 1);
    EXPECT_NE(nullptr, o) << dotted;
    // Content octets only, without tag 06 and length, which is what GetHashAlgNameBySignAlgorithms
    // takes. 1.2.156.10197.1.501 becomes 2A 81 1C CF 55 01 83 75, 8 bytes: 40 * 1 + 2 = 42 = 2A,
    // then 156, 10197, 1 and 501 in base 128. They are copied because the object is freed next.
    Bytes b(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o));
    ASN1_OBJECT_free(o);
    return b;
}

TEST(SignInfo, DigestNameOfEachSignatureAlgorithm) {
    struct Case {
        const char *oid;
        const char *digest;  // NULL: no match
    };
    // The rows with a null digest show that a match needs both the full length and the full
    // content: one OID has the length of a listed one but other bytes, others are shorter or
    // longer by an arc. Comparing just the length or the common prefix would accept some of them.
    const Case cases[] = {
        {"1.2.840.113549.1.1.5", "SHA1"},
        {"1.2.156.10197.1.501", "SM3"},
        {"1.2.840.113549.1.1.4", "MD5"},
        {"1.2.840.113549.1.1.2", "MD2"},
        {"1.2.840.113549.1.1.11", "SHA256"},
        {"1.2.840.113549.1.1.12", "SHA384"},
        {"1.2.840.113549.1.1.13", "SHA512"},
        {"1.2.840.113549.1.1.14", nullptr},  // sha224WithRSAEncryption
        {"1.2.840.10045.4.3.2", nullptr},    // ecdsa-with-SHA256, 8 bytes like SM3SM2
        {"1.2.156.10197.1.501.1", nullptr},  // SM3SM2 and one more arc: 9 bytes
        {"1.2.156.10197.1", nullptr},        // a prefix of SM3SM2
        {"1.2.840.113549.1.1", nullptr},     // a prefix of the RSA entries
    };
    CP7Dispose d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        const Bytes oid = oid_content(c.oid);
        // The marker text tells a written name from an untouched one: on MORVANE_ERR_ALG_OID the
        // caller's pointer has to stay as it was.
        const char *name = "unchanged";
        const int rc = d.GetHashAlgNameBySignAlgorithms(oid.data(), static_cast<int>(oid.size()), &name);
        if (c.digest) {
            EXPECT_EQ(0, rc);
            EXPECT_STREQ(c.digest, name);
        } else {
            EXPECT_EQ(MORVANE_ERR_ALG_OID, rc);
            EXPECT_STREQ("unchanged", name);
        }
    }
    const char *name = nullptr;
    // A null or empty OID gets the same code as an unknown one, whereas a missing output pointer
    // has a code of its own. The last two calls use the library's own SM3SM2 bytes, so nothing but
    // the length or the output is at fault.
    EXPECT_EQ(MORVANE_ERR_ALG_OID, d.GetHashAlgNameBySignAlgorithms(nullptr, 8, &name));
    EXPECT_EQ(MORVANE_ERR_ALG_OID, d.GetHashAlgNameBySignAlgorithms(CP7Dispose::szSM3SM2, 0, &name));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, d.GetHashAlgNameBySignAlgorithms(CP7Dispose::szSM3SM2, 8, nullptr));
}

// ---- hex text --------------------------------------------------------------------

TEST(HexText, UpperCaseTwoDigitsAByte) {
    struct Case {
        Bytes in;
        const char *hex;
    };
    // 0x0A and 0x00 must keep their leading zero, or the text would no longer have two digits a
    // byte. The last row runs through the sixteen hex digits.
    const Case cases[] = {
        {{0x0A, 0xFF}, "0AFF"},
        {{0x00}, "00"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
    };
    CMorvaneEx m;
    for (const Case &c : cases) {
        // The old content has to be replaced: if the function appended, 0A FF would give
        // "old0AFF".
        std::string hex = "old";
        EXPECT_EQ(0, m.ByteToHexStr(c.in.data(), static_cast<int>(c.in.size()), hex));
        EXPECT_EQ(c.hex, hex);
    }
    const unsigned char b = 1;
    // The pointer is good here, so the length alone is refused. INT_MIN is among them because
    // doubling it for the size of the text would overflow an int. A refusal also empties the
    // string, so old text can't pass for a result.
    for (int len : {0, -1, INT_MIN}) {
        std::string hex = "old";
        EXPECT_EQ(MORVANE_ERR_HEX_PARAM, m.ByteToHexStr(&b, len, hex));
        EXPECT_EQ("", hex);
    }
    std::string hex = "old";
    EXPECT_EQ(MORVANE_ERR_HEX_PARAM, m.ByteToHexStr(nullptr, 4, hex));
    EXPECT_EQ("", hex);
}

// ---- CRL look-ups by serial -------------------------------------------------------

enum class Form { Der, Base64Lines, Base64OneLine };

// In both Base64 forms the BEGIN and END lines are missing, unlike in cert_in, whose Base64Lines
// form is a complete PEM file. The return behind the switch is reached only by a value that is no
// enumerator.
Bytes crl_in(const std::string &name, Form form) {
    switch (form) {
        case Form::Der: return read_file(pki(name + ".der"));
        case Form::Base64Lines: return bytes_of(pem_body(name + ".pem"));
        case Form::Base64OneLine: return bytes_of(one_line(pem_body(name + ".pem")));
    }
    return {};
}

TEST(CrlSerial, RevokedNotRevokedInEveryForm) {
    struct Case {
        const char *crl;
        const char *serial;
        int rc;
    };
    // The serial is compared as a whole hex string without regard to case, and 0 means "not
    // listed". "0080AB" isn't found although DER stores 80AB with a leading 00 to keep the number
    // positive, so callers must pass the serial without that byte. A CRL with no revoked list is a
    // normal answer of 0, not an error.
    const Case cases[] = {
        {"sm2_inter_crl", "1006", MORVANE_CRL_REVOKED},
        {"sm2_inter_crl", "1001", 0},
        {"sm2_inter_crl", "10", 0},     // a prefix of a listed serial
        {"sm2_inter_crl", "10060", 0},  // a listed serial and more
        {"rsa_root_crl", "80AB", MORVANE_CRL_REVOKED},
        {"rsa_root_crl", "80ab", MORVANE_CRL_REVOKED},  // lower case found too
        {"rsa_root_crl", "80aB", MORVANE_CRL_REVOKED},
        {"rsa_root_crl", "0080AB", 0},
        {"rsa_root_crl", "1006", MORVANE_CRL_REVOKED},
        {"rsa_root_crl", "2002", 0},
        {"sm2_root_crl", "01", 0},  // no revoked list at all
    };
    CMorvaneEx m;
    // The same table runs for the three encodings, so the answer may not depend on how the CRL
    // arrives. The form is part of the trace because a failure would otherwise name only CRL and
    // serial.
    for (Form form : {Form::Der, Form::Base64Lines, Form::Base64OneLine}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.crl) + " " + c.serial + " form " + std::to_string(int(form)));
            const Bytes crl = crl_in(c.crl, form);
            EXPECT_EQ(c.rc, m.GetSerNumsFromCRL(crl.data(), static_cast<int>(crl.size()), c.serial));
        }
    }
}

// What Base64Decode says of bytes that are no Base64 text.
int base64_failure(const Bytes &in) {
    // Used where a function tries its input as DER and then as Base64 and passes on the decoder's
    // error. Taking the code from the decoder itself keeps those tests right when its codes
    // change. The free is needed in case an output was allocated, and does nothing on null.
    CMorvaneEx m;
    unsigned char *out = nullptr;
    int outLen = 0;
    const int rc = m.Base64Decode(in.data(), static_cast<int>(in.size()), &out, outLen);
    std::free(out);
    EXPECT_NE(0, rc);
    return rc;
}

TEST(CrlSerial, Refusals) {
    CMorvaneEx m;
    const Bytes crl = read_file(pki("sm2_inter_crl.der"));
    const int n = static_cast<int>(crl.size());
    // A null CRL, a length of zero, a negative length and an empty serial are refused with one
    // common code before any look-up.
    EXPECT_EQ(MORVANE_ERR_CRL_SERIAL_PARAM, m.GetSerNumsFromCRL(nullptr, n, "1006"));
    EXPECT_EQ(MORVANE_ERR_CRL_SERIAL_PARAM, m.GetSerNumsFromCRL(crl.data(), 0, "1006"));
    EXPECT_EQ(MORVANE_ERR_CRL_SERIAL_PARAM, m.GetSerNumsFromCRL(crl.data(), -1, "1006"));
    EXPECT_EQ(MORVANE_ERR_CRL_SERIAL_PARAM, m.GetSerNumsFromCRL(crl.data(), n, ""));
    // Base64 text of something that is no CRL, a certificate among them.
    for (const std::string &text : {std::string("QUJDRA=="), one_line(pem_body("sm2_leaf.pem"))}) {
        // Decoding succeeds for these texts, so the refusal comes from the step behind it, with
        // the CRL parser's code and not the decoder's.
        EXPECT_EQ(MORVANE_ERR_CRL_PARSE,
                  m.GetSerNumsFromCRL(reinterpret_cast<const unsigned char *>(text.data()),
                                      static_cast<int>(text.size()), "1006"));
    }
    // Bytes that are neither DER of a CRL nor Base64: the decoder's own code.
    const Bytes cut(crl.begin(), crl.end() - 1);
    // Without its last byte the CRL no longer parses as DER, and its binary bytes then fail as
    // Base64 too. The caller thus sees the code of the second attempt.
    EXPECT_EQ(base64_failure(cut), m.GetSerNumsFromCRL(cut.data(), static_cast<int>(cut.size()), "1006"));
}

// ---- searches over a certificate set -----------------------------------------------

struct StackFree {
    // The stack owns its certificates, so they are freed along with it. Empty slots are harmless
    // here, as X509_free accepts null.
    void operator()(STACK_OF(X509) *s) const { sk_X509_pop_free(s, X509_free); }
};
using Stack = std::unique_ptr<STACK_OF(X509), StackFree>;

// The named test certificates in that order; "" leaves an empty slot.
Stack stack_of(std::initializer_list<const char *> names) {
    Stack s(sk_X509_new_null());
    // release() hands the certificate over to the stack; with get() it would be freed twice. The
    // test of *n looks at the first character, so an empty name pushes a null pointer, which keeps
    // its place and counts as a slot.
    for (const char *n : names) sk_X509_push(s.get(), *n ? load_cert(n).release() : nullptr);
    return s;
}

// The certificate at position i of a set (borrowed).
X509 *at(const Stack &s, int i) { return sk_X509_value(s.get(), i); }

TEST(CertSet, FindSingle) {
    CMorvaneEx m;
    // In this chain only the leaf comes out as single: the root is self-signed, and the
    // intermediate is the issuer of another member.
    const Stack chain = stack_of({"sm2_root", "sm2_inter", "sm2_leaf"});
    struct Case {
        int index;
        bool single;
    };
    for (const Case &c : {Case{0, false} /* self-signed */, Case{1, false}, Case{2, true}}) {
        // The output starts as the opposite of what is expected, so a call that returns 0 without
        // setting it fails the check. The other tests on sets do the same.
        bool single = !c.single;
        EXPECT_EQ(0, m.FindSingleCertFromCerts(chain.get(), at(chain, c.index), single));
        EXPECT_EQ(c.single, single) << c.index;
    }
    const Stack root = stack_of({"sm2_root"});
    bool single = true;
    EXPECT_EQ(0, m.FindSingleCertFromCerts(root.get(), at(root, 0), single));
    EXPECT_FALSE(single);

    const Stack holed = stack_of({"sm2_leaf", ""});
    single = false;
    // An empty slot anywhere the search has to look is an error of its own and isn't skipped: here
    // the leaf in front of it is a good certificate. The closing check shows that none of these
    // refusals leaves single set to true.
    EXPECT_EQ(MORVANE_ERR_FIND_SINGLE_SLOT, m.FindSingleCertFromCerts(holed.get(), at(holed, 0), single));
    EXPECT_EQ(MORVANE_ERR_FIND_SINGLE_PARAM, m.FindSingleCertFromCerts(nullptr, at(chain, 0), single));
    EXPECT_EQ(MORVANE_ERR_FIND_SINGLE_PARAM, m.FindSingleCertFromCerts(chain.get(), nullptr, single));
    EXPECT_FALSE(single);
}

TEST(CertSet, FindRoot) {
    CMorvaneEx m;
    const Stack chain = stack_of({"sm2_root", "sm2_inter", "sm2_leaf"});
    struct Case {
        int index;
        bool found;
    };
    // "Found" means that the certificate issued another member of the set. That holds for the
    // intermediate (index 1, issuer of the leaf) as well as for the root, so a true result doesn't
    // prove a self-signed root.
    for (const Case &c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        bool found = !c.found;
        EXPECT_EQ(0, m.FindRootCertFromCerts(chain.get(), at(chain, c.index), found));
        EXPECT_EQ(c.found, found) << c.index;
    }
    // A self-signed root alone issued no other certificate.
    const Stack root = stack_of({"sm2_root"});
    bool found = true;
    EXPECT_EQ(0, m.FindRootCertFromCerts(root.get(), at(root, 0), found));
    EXPECT_FALSE(found);

    const Stack holed = stack_of({"", "sm2_inter"});
    found = false;
    // The empty slot lies in front of the certificate asked about, which makes the search meet it
    // first. As above, a refused call must not end with found set to true.
    EXPECT_EQ(MORVANE_ERR_FIND_ROOT_SLOT, m.FindRootCertFromCerts(holed.get(), at(holed, 1), found));
    EXPECT_EQ(MORVANE_ERR_FIND_ROOT_PARAM, m.FindRootCertFromCerts(nullptr, at(chain, 0), found));
    EXPECT_EQ(MORVANE_ERR_FIND_ROOT_PARAM, m.FindRootCertFromCerts(chain.get(), nullptr, found));
    EXPECT_FALSE(found);
}

TEST(CertSet, GetIssuer) {
    CMorvaneEx m;
    const Stack chain = stack_of({"sm2_root", "sm2_inter", "sm2_leaf", "sm2_leaf2"});
    struct Case {
        int index;
        bool found;
        int issuer;
    };
    // The root's issuer is itself, which does not count.
    for (const Case &c : {Case{0, false, -1}, Case{1, true, 0}, Case{2, true, 1}, Case{3, true, 1}}) {
        bool found = !c.found;
        // 99 is neither a position in this set nor the -1 for "none", so an index that wasn't
        // written shows up.
        int index = 99;
        EXPECT_EQ(0, m.GetRootCertFromUserCert(chain.get(), at(chain, c.index), found, index));
        EXPECT_EQ(c.found, found) << c.index;
        EXPECT_EQ(c.issuer, index) << c.index;
    }
    // Slots behind the match are not looked at; one before it is refused.
    const Stack holedAfter = stack_of({"sm2_inter", "sm2_leaf", ""});
    bool found = false;
    int index = 99;
    // The search goes from slot 0 upwards and stops at the first issuer, here sm2_inter at 0,
    // before it reaches the empty slot at 2. In holedBefore the empty slot is at 0 and the issuer
    // at 1, so the same search runs into the hole first.
    EXPECT_EQ(0, m.GetRootCertFromUserCert(holedAfter.get(), at(holedAfter, 1), found, index));
    EXPECT_TRUE(found);
    EXPECT_EQ(0, index);
    const Stack holedBefore = stack_of({"", "sm2_inter", "sm2_leaf"});
    found = false;
    index = 99;
    EXPECT_EQ(MORVANE_ERR_GET_ROOT_SLOT, m.GetRootCertFromUserCert(holedBefore.get(), at(holedBefore, 2), found, index));
    EXPECT_EQ(MORVANE_ERR_GET_ROOT_PARAM, m.GetRootCertFromUserCert(nullptr, at(chain, 0), found, index));
    EXPECT_EQ(MORVANE_ERR_GET_ROOT_PARAM, m.GetRootCertFromUserCert(chain.get(), nullptr, found, index));
    EXPECT_FALSE(found);
    // After the refusals index still holds 99: on an error the function writes neither -1 nor a
    // position, so callers must look at the return code first.
    EXPECT_EQ(99, index);
}

// ---- certificate bundles ---------------------------------------------------------------

struct P7bResult {
    int rc;
    Bytes user, issuer;
    bool issuerNull;
};

P7bResult from_p7b(const Bytes &p7b) {
    CMorvaneEx m;
    unsigned char *user = nullptr, *issuer = nullptr;
    // The lengths start at -1 so that the zeros demanded below must have been written by the call.
    int userLen = -1, issuerLen = -1;
    P7bResult r;
    r.rc = m.GetPubCertAndRootCertFromP7B(p7b.data(), static_cast<int>(p7b.size()), &user, userLen, &issuer,
                                          issuerLen);
    // A failed call may not hand out half a result: both pointers are null and both lengths zero,
    // even when the failure comes late, such as for a bundle without a user certificate.
    if (r.rc != 0) {
        EXPECT_EQ(nullptr, user);
        EXPECT_EQ(nullptr, issuer);
        EXPECT_EQ(0, userLen);
        EXPECT_EQ(0, issuerLen);
    }
    // Noted before the pointer is turned into Bytes, since an empty vector can't tell a null
    // issuer from one of length zero. A null issuer together with rc 0 means the bundle holds the
    // user's certificate but not its issuer.
    r.issuerNull = issuer == nullptr;
    if (r.issuerNull) {
        EXPECT_EQ(0, issuerLen);
    }
    r.user = take(user, userLen);
    r.issuer = take(issuer, issuerLen);
    return r;
}

Bytes base64_of(const Bytes &der) {
    // Base64 makes 4 characters of each 3 bytes begun, and EVP_EncodeBlock also writes a NUL,
    // hence the + 1. For 4 bytes the buffer is 4 * 2 + 1 = 9 and the returned count 8; the resize
    // drops the NUL, which would otherwise count as input.
    Bytes out(4 * ((der.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), der.data(), static_cast<int>(der.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(Bundle, UserCertificateAndItsIssuer) {
    struct Case {
        const char *bundle;
        int rc;
        const char *user, *issuer;  // "" : none
    };
    const Case cases[] = {
        {"bundle_chain", 0, "sm2_leaf", "sm2_inter"},
        {"bundle_unrelated", MORVANE_ERR_P7B_USER_CERT, "", ""},
        {"bundle_no_issuer", 0, "sm2_leaf", ""},
    };
    for (const Case &c : cases) {
        const Bytes der = read_file(pki(std::string(c.bundle) + ".p7b"));
        // Each bundle goes in as DER and as one-line Base64 without PEM lines, and both must give
        // the same result.
        for (const Bytes &in : {der, base64_of(der)}) {
            SCOPED_TRACE(std::string(c.bundle) + (in == der ? " DER" : " Base64"));
            const P7bResult r = from_p7b(in);
            ASSERT_EQ(c.rc, r.rc);
            // A refused bundle has no certificates to compare; from_p7b has already checked its
            // empty outputs.
            if (c.rc != 0) continue;
            // The returned certificates must equal the DER files byte for byte, also when the
            // bundle came as Base64.
            EXPECT_EQ(read_file(pki(std::string(c.user) + ".der")), r.user);
            if (*c.issuer) {
                EXPECT_EQ(read_file(pki(std::string(c.issuer) + ".der")), r.issuer);
            } else {
                EXPECT_TRUE(r.issuerNull);
            }
        }
    }
}

// A SignedData from OpenSSL's PKCS#7 functions, with or without a
// certificate list.
Bytes signed_data(bool withList, std::initializer_list<const char *> certs) {
    PKCS7 *p7 = PKCS7_new();
    // The calls must come in this order: set_type creates the SignedData part that content_new and
    // p7->d.sign then rely on.
    EXPECT_EQ(1, PKCS7_set_type(p7, NID_pkcs7_signed));
    EXPECT_EQ(1, PKCS7_content_new(p7, NID_pkcs7_data));
    if (withList) {
        // The list is optional in SignedData. A null one is left out of the encoding, whereas an
        // empty one is written as an element of length zero, so the two cases reach the library as
        // different bytes and get different error codes.
        p7->d.sign->cert = sk_X509_new_null();
        // release() gives each certificate to the list, and PKCS7_free below frees the list with
        // its certificates.
        for (const char *n : certs) sk_X509_push(p7->d.sign->cert, load_cert(n).release());
    }
    const Bytes out = p7test::der_of(p7, i2d_PKCS7);
    PKCS7_free(p7);
    return out;
}

TEST(Bundle, Refusals) {
    struct Case {
        const char *name;
        Bytes in;
        int rc;
    };
    // The inputs fail at successive steps: not Base64, Base64 but no PKCS#7, PKCS#7 but no
    // SignedData, no list, an empty list, no user certificate. Two self-signed roots contain no
    // user certificate, while a single leaf is enough, since a missing issuer is allowed.
    const Case cases[] = {
        {"no certificate list", signed_data(false, {}), MORVANE_ERR_P7B_NO_CERTS},
        {"empty certificate list", signed_data(true, {}), MORVANE_ERR_P7B_EMPTY},
        {"two roots", signed_data(true, {"sm2_root", "rsa_root"}), MORVANE_ERR_P7B_USER_CERT},
        {"one leaf", signed_data(true, {"rsa_leaf"}), 0},
        {"an EnvelopedData", read_file(p7test::sample("cms_enveloped_des3.der")), MORVANE_ERR_P7_NOT_SIGNED},
        {"Base64 of no PKCS#7", bytes_of("QUJDRA=="), MORVANE_ERR_D2I_PKCS7},
        {"a certificate", read_file(pki("sm2_leaf.der")), base64_failure(read_file(pki("sm2_leaf.der")))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, from_p7b(c.in).rc);
    }

    CMorvaneEx m;
    const Bytes p7b = read_file(pki("bundle_chain.p7b"));
    const int n = static_cast<int>(p7b.size());
    // A byte on the stack whose address stands for something the caller already holds. The library
    // has to refuse such an output instead of overwriting the pointer, which would lose the
    // caller's memory.
    unsigned char held = 0;
    unsigned char *user = nullptr, *issuer = nullptr;
    int userLen = 0, issuerLen = 0;
    EXPECT_EQ(MORVANE_ERR_P7B_PARAM, m.GetPubCertAndRootCertFromP7B(nullptr, n, &user, userLen, &issuer, issuerLen));
    EXPECT_EQ(MORVANE_ERR_P7B_PARAM, m.GetPubCertAndRootCertFromP7B(p7b.data(), 0, &user, userLen, &issuer, issuerLen));
    EXPECT_EQ(MORVANE_ERR_P7B_PARAM, m.GetPubCertAndRootCertFromP7B(p7b.data(), n, nullptr, userLen, &issuer, issuerLen));
    EXPECT_EQ(MORVANE_ERR_P7B_PARAM, m.GetPubCertAndRootCertFromP7B(p7b.data(), n, &user, userLen, nullptr, issuerLen));
    // Outputs that hold something on entry are left as they are.
    user = &held;
    EXPECT_EQ(MORVANE_ERR_P7B_PARAM, m.GetPubCertAndRootCertFromP7B(p7b.data(), n, &user, userLen, &issuer, issuerLen));
    EXPECT_EQ(&held, user);
    EXPECT_EQ(nullptr, issuer);
    user = nullptr;
    issuer = &held;
    EXPECT_EQ(MORVANE_ERR_P7B_PARAM, m.GetPubCertAndRootCertFromP7B(p7b.data(), n, &user, userLen, &issuer, issuerLen));
    EXPECT_EQ(nullptr, user);
    EXPECT_EQ(&held, issuer);
}

// ---- signatures of certificates -------------------------------------------------------

// A test certificate as DER, PEM (for Base64Lines) or one-line Base64 text.
Bytes cert_in(const std::string &name, Form form) {
    // Differs from crl_in in one point: Base64Lines keeps the BEGIN and END lines, so certificates
    // are also tried as full PEM files.
    switch (form) {
        case Form::Der: return read_file(pki(name + ".der"));
        case Form::Base64Lines: return read_file(pki(name + ".pem"));  // PEM
        case Form::Base64OneLine: return bytes_of(one_line(pem_body(name + ".pem")));
    }
    return {};
}

// rsa_leaf with its outer signatureAlgorithm turned into md2WithRSAEncryption.
Bytes md2_cert() {
    Bytes der = read_file(pki("rsa_leaf.der"));
    // The search starts at 4, behind the outer header. The four bytes 30 0D 06 09 and nine OID
    // bytes put the last OID byte at algAt + 12; changing it from 0B to 02 turns arc 11 into arc 2
    // without touching a length. The copy of the algorithm inside the signed part stays as it was.
    const size_t algAt = next_element(der, 4);
    // 30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00
    EXPECT_EQ(0x0B, der[algAt + 12]);
    der[algAt + 12] = 0x02;
    return der;
}

TEST(VerifyRoot, IssuerSignatures) {
    struct Case {
        const char *cert, *issuer;
        int rc;
    };
    // The SM2 path reports the GM layer's error translated by MorvaneGmErrorCode, so the expected
    // value is built the same way. A failed RSA signature has a code of its own,
    // MORVANE_ERR_EVP_VERIFY_FINAL.
    const int badSm2 = MorvaneGmErrorCode(GM_ERR_VERIFY);
    // The path follows the signature and the issuer's key, not the key inside the certificate: an
    // SM2 or P-256 key signed by the RSA root verifies. A wrong issuer of the right key type fails
    // as a bad signature, one of the other type as MORVANE_ERR_CERT_FLAG. An SM2 signature also
    // covers the signer's ID, so sm2_nodistid fails even under the right issuer.
    const Case cases[] = {
        {"sm2_leaf", "sm2_inter", 0},
        {"sm2_inter", "sm2_root", 0},
        {"sm2_root", "sm2_root", 0},
        {"sm2_leaf", "sm2_root", badSm2},
        {"sm2_leaf2", "sm2_inter", 0},
        {"rsa_leaf", "rsa_root", 0},
        {"rsa_md5_leaf", "rsa_root", 0},
        {"sm2_rsaca_leaf", "rsa_root", 0},  // SM2 key, RSA signature
        {"p256_leaf", "rsa_root", 0},
        {"rsa_leaf", "rsa_leaf2", MORVANE_ERR_EVP_VERIFY_FINAL},
        {"sm2_nodistid", "sm2_inter", badSm2},  // signed with OpenSSL's empty ID
        {"rsa_leaf", "sm2_root", MORVANE_ERR_CERT_FLAG},
        {"sm2_leaf", "rsa_root", MORVANE_ERR_CERT_FLAG},
    };
    CMorvaneEx m;
    for (Form form : {Form::Der, Form::Base64Lines, Form::Base64OneLine}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.cert) + " by " + c.issuer + " form " + std::to_string(int(form)));
            const Bytes cert = cert_in(c.cert, form), issuer = cert_in(c.issuer, form);
            EXPECT_EQ(c.rc, m.VerifyRootCert(cert.data(), static_cast<int>(cert.size()), issuer.data(),
                                             static_cast<int>(issuer.size())));
        }
    }
}

TEST(VerifyRoot, Refusals) {
    CMorvaneEx m;
    const Bytes leaf = read_file(pki("sm2_leaf.der")), inter = read_file(pki("sm2_inter.der"));
    const int l = static_cast<int>(leaf.size()), i = static_cast<int>(inter.size());
    // Null pointers and lengths of zero or less are tried for the certificate and for the issuer;
    // the four calls share one code.
    EXPECT_EQ(MORVANE_ERR_VERIFY_ROOT_PARAM, m.VerifyRootCert(nullptr, l, inter.data(), i));
    EXPECT_EQ(MORVANE_ERR_VERIFY_ROOT_PARAM, m.VerifyRootCert(leaf.data(), 0, inter.data(), i));
    EXPECT_EQ(MORVANE_ERR_VERIFY_ROOT_PARAM, m.VerifyRootCert(leaf.data(), l, nullptr, i));
    EXPECT_EQ(MORVANE_ERR_VERIFY_ROOT_PARAM, m.VerifyRootCert(leaf.data(), l, inter.data(), -1));
    const Bytes junk = bytes_of("not a certificate");
    // This text is neither DER nor Base64, yet the answer is MORVANE_ERR_CERT_DATA and not the
    // decoder's own code that the CRL and bundle functions pass on for such input.
    EXPECT_EQ(MORVANE_ERR_CERT_DATA, m.VerifyRootCert(junk.data(), static_cast<int>(junk.size()), inter.data(), i));
    // MD2 is gone from OpenSSL 3: the verification's unknown digest.
    const Bytes md2 = md2_cert(), root = read_file(pki("rsa_root.der"));
    EXPECT_EQ(MORVANE_ERR_DIGEST_NAME, m.VerifyRootCert(md2.data(), static_cast<int>(md2.size()), root.data(),
                                                       static_cast<int>(root.size())));
    // One changed byte inside the signed part.
    Bytes tampered = leaf;
    // Flipping a bit keeps the size, so l still fits. The test asks only for a non-zero result
    // because the code depends on where the middle byte falls: the change can break the parsing or
    // just the signature.
    tampered[tampered.size() / 2] ^= 0x01;
    EXPECT_NE(0, m.VerifyRootCert(tampered.data(), l, inter.data(), i));
}

// ---- CRL look-ups by certificate ----------------------------------------------------

TEST(CrlCert, ListedInItsIssuersCrl) {
    struct Case {
        const char *crl, *cert;
        int rc;
    };
    // Serials are unique only within one issuer, so the CRL must come from the certificate's own
    // issuer before the serial counts. Serial 1006 shows why: comparing numbers alone would report
    // sm2_revoked as revoked by the RSA root's CRL. A CRL of another issuer is an error and not a
    // 0, which would read as "not revoked".
    const Case cases[] = {
        {"sm2_inter_crl", "sm2_revoked", MORVANE_CRL_REVOKED},
        {"sm2_inter_crl", "sm2_leaf", 0},
        {"rsa_root_crl", "rsa_leaf", MORVANE_CRL_REVOKED},
        {"rsa_root_crl", "rsa_leaf2", 0},
        {"sm2_root_crl", "sm2_inter", 0},
        // The RSA root lists 1006 too, but sm2_revoked is sm2_inter's.
        {"rsa_root_crl", "sm2_revoked", MORVANE_ERR_CRL_CERT},
        {"sm2_inter_crl", "rsa_leaf", MORVANE_ERR_CRL_CERT},
    };
    CMorvaneEx m;
    for (Form form : {Form::Der, Form::Base64Lines, Form::Base64OneLine}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.crl) + " " + c.cert + " form " + std::to_string(int(form)));
            const Bytes crl = crl_in(c.crl, form), cert = cert_in(c.cert, form);
            // The four-argument overload takes the serial and the issuer from the certificate,
            // where the three-argument one takes the serial as hex text and has no issuer to
            // check.
            EXPECT_EQ(c.rc, m.GetSerNumsFromCRL(crl.data(), static_cast<int>(crl.size()), cert.data(),
                                                static_cast<int>(cert.size())));
        }
    }
}

TEST(CrlCert, Refusals) {
    CMorvaneEx m;
    const Bytes crl = read_file(pki("sm2_inter_crl.der")), cert = read_file(pki("sm2_revoked.der"));
    const int cl = static_cast<int>(crl.size()), n = static_cast<int>(cert.size());
    // Bad arguments give MORVANE_ERR_CRL_CERT, the same code as a CRL of another issuer, so the
    // code alone doesn't tell a caller which of the two happened.
    EXPECT_EQ(MORVANE_ERR_CRL_CERT, m.GetSerNumsFromCRL(nullptr, cl, cert.data(), n));
    EXPECT_EQ(MORVANE_ERR_CRL_CERT, m.GetSerNumsFromCRL(crl.data(), 0, cert.data(), n));
    EXPECT_EQ(MORVANE_ERR_CRL_CERT, m.GetSerNumsFromCRL(crl.data(), cl, nullptr, n));
    EXPECT_EQ(MORVANE_ERR_CRL_CERT, m.GetSerNumsFromCRL(crl.data(), cl, cert.data(), -3));
    const Bytes junk = bytes_of("not a certificate");
    // With both arguments present, the code says which input was unreadable: MORVANE_ERR_CERT_DATA
    // for the certificate, MORVANE_ERR_CRL_PARSE for the CRL.
    EXPECT_EQ(MORVANE_ERR_CERT_DATA, m.GetSerNumsFromCRL(crl.data(), cl, junk.data(), static_cast<int>(junk.size())));
    const Bytes notCrl = bytes_of("QUJDRA==");
    EXPECT_EQ(MORVANE_ERR_CRL_PARSE, m.GetSerNumsFromCRL(notCrl.data(), static_cast<int>(notCrl.size()), cert.data(), n));
}

// ---- validity periods ----------------------------------------------------------------

TEST(Validity, NowInsideBeforeAndAfter) {
    struct Case {
        const char *cert;
        int rc;
    };
    CMorvaneEx m;
    // The result depends on the clock of the machine: sm2_leaf and rsa_root have to be within
    // their period when the test runs, so the test PKI needs renewing before they run out. Too
    // early and too late have separate codes.
    for (const Case &c : {Case{"sm2_leaf", 0}, Case{"rsa_root", 0}, Case{"sm2_expired", MORVANE_ERR_CERT_EXPIRED},
                          Case{"sm2_notyet", MORVANE_ERR_CERT_NOT_YET_VALID}}) {
        for (Form form : {Form::Der, Form::Base64Lines}) {
            SCOPED_TRACE(c.cert);
            const Bytes cert = cert_in(c.cert, form);
            EXPECT_EQ(c.rc, m.ValidateCertValidity(cert.data(), static_cast<int>(cert.size())));
        }
    }
    const Bytes cert = read_file(pki("sm2_leaf.der"));
    EXPECT_EQ(MORVANE_ERR_VALIDITY_PARAM, m.ValidateCertValidity(nullptr, static_cast<int>(cert.size())));
    EXPECT_EQ(MORVANE_ERR_VALIDITY_PARAM, m.ValidateCertValidity(cert.data(), 0));
    const Bytes junk = bytes_of("not a certificate");
    EXPECT_EQ(MORVANE_ERR_CERT_DATA, m.ValidateCertValidity(junk.data(), static_cast<int>(junk.size())));
}

// ---- PKCS#10 requests with a new SM2 key ----------------------------------------------

struct NewRequest {
    // Starts as a failure, so a result that was never filled in can't look like success.
    int rc = -1;
    Bytes key;        // the GM layer's SM2_PRIVKEY
    std::string text;  // Base64 of the request
};

NewRequest new_request(const Bytes &cn) {
    CMorvaneEx m;
    char *key = nullptr;
    unsigned char *req = nullptr;
    int keyLen = -1, reqLen = -1;
    NewRequest r;
    r.rc = m.GMCreatePKCS10(cn.data(), static_cast<int>(cn.size()), &key, keyLen, &req, reqLen);
    // The key is binary, so its length comes from keyLen; a zero byte in it must not end the copy.
    if (key) r.key.assign(key, key + keyLen);
    if (req) {
        // reqLen leaves out the NUL, so the buffer must hold reqLen + 1 bytes.
        EXPECT_EQ(0, req[reqLen]);  // NUL-ended text
        r.text.assign(reinterpret_cast<char *>(req), static_cast<size_t>(reqLen));
    }
    // Both buffers come from the library and are the caller's to free with std::free. On a refused
    // call they are null, which free ignores.
    std::free(key);
    std::free(req);
    return r;
}

// The request's DER and its subject Name's DER.
Bytes request_der(const std::string &text) {
    Bytes der(text.size());
    // EVP_DecodeBlock takes no line feeds inside the text, so a successful call also shows that
    // the request is one line of Base64.
    const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GT(n, 0);
    size_t pad = 0;
    // EVP_DecodeBlock counts padding as zero bytes: 8 characters ending in "==" give n = 6, of
    // which 6 - 2 = 4 are data. Without the cut, the check that d2i_X509_REQ used up the whole
    // buffer would fail.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    der.resize(static_cast<size_t>(n) - pad);
    return der;
}

// tag || short-form length || content (content below 128 bytes).
Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out;
    out.reserve(content.size() + 2);
    out.push_back(tag);
    // From 128 on, this byte would have its top bit set and be read as the start of a long-form
    // length, so callers must stay below that.
    out.push_back(static_cast<unsigned char>(content.size()));
    for (unsigned char b : content) out.push_back(b);
    return out;
}

// SEQUENCE { SET { SEQUENCE { OID 2.5.4.3, PrintableString cn } } }.
Bytes cn_only_name(const Bytes &cn) {
    // Built from the inside out. For "a" the attribute is 06 03 55 04 03 13 01 61, 8 bytes; the
    // wrappers then add 30 08, 31 0A and 30 0C. The outermost content is the name plus 11 bytes,
    // so names up to 116 bytes fit tlv's short form.
    Bytes atv = {0x06, 0x03, 0x55, 0x04, 0x03};
    for (unsigned char b : tlv(0x13, cn)) atv.push_back(b);
    return tlv(0x30, tlv(0x31, tlv(0x30, atv)));
}

TEST(Pkcs10, SubjectAndKeyOfTheNewPair) {
    // The 300-byte name needs a length of the form 82 01 2C and so tests the library's long-form
    // lengths, which a name of 60 bytes doesn't reach.
    for (const std::string &cnText :
         {std::string("cam01"), std::string("a"), std::string(60, 'Z'), std::string(300, 'L')}) {
        SCOPED_TRACE(cnText);
        const Bytes cn = bytes_of(cnText);
        const NewRequest r = new_request(cn);
        ASSERT_EQ(0, r.rc);
        const Bytes der = request_der(r.text);
        const unsigned char *p = der.data();
        X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(nullptr, req);
        // d2i moves p behind what it parsed; stopping short of the end would mean extra bytes
        // behind the request.
        EXPECT_EQ(der.data() + der.size(), p);
        const X509_NAME *subject = X509_REQ_get_subject_name(req);
        if (cn.size() < 100) {
            // Comparing the whole Name shows more than the value: there is no other entry, and the
            // string type is PrintableString.
            EXPECT_EQ(cn_only_name(cn), p7test::der_of(subject, i2d_X509_NAME));
        } else {  // long-form lengths: the one entry, read by OpenSSL
            ASSERT_EQ(1, X509_NAME_entry_count(subject));
            const X509_NAME_ENTRY *e = X509_NAME_get_entry(subject, 0);
            EXPECT_EQ(NID_commonName, OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)));
            const ASN1_STRING *v = X509_NAME_ENTRY_get_data(e);
            EXPECT_EQ(V_ASN1_PRINTABLESTRING, ASN1_STRING_type(v));
            EXPECT_EQ(cn, Bytes(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v)));
        }
        // The request's key is the returned key pair's public half.
        unsigned char *pub = nullptr, *priv = nullptr;
        int pubLen = 0, privLen = 0;
        // Splits the returned key pair into newly allocated halves, which this test has to free.
        // The private half isn't compared.
        ASSERT_EQ(0, EVP_SM2GetKeyFromPrivKey(r.key.data(), static_cast<int>(r.key.size()), &pub, &pubLen, &priv,
                                              &privLen));
        // Borrowed from the request and valid only until X509_REQ_free, which is why the request
        // is freed last.
        EVP_PKEY *pk = X509_REQ_get0_pubkey(req);
        ASSERT_NE(nullptr, pk);
        // An uncompressed point on a 256-bit curve: 04, then X and Y of 32 bytes each, 1 + 32 + 32
        // = 65. The comparison below needs the GM layer to return its public key in the same form,
        // with the 04 in front.
        unsigned char point[65];
        size_t pointLen = 0;
        EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(pk, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                                     &pointLen));
        EXPECT_EQ(Bytes(pub, pub + pubLen), Bytes(point, point + pointLen));
        std::free(pub);
        // Wiped before the free, because freed memory keeps its content. OPENSSL_cleanse is used
        // since a compiler may drop a plain memset on memory that is about to be freed.
        OPENSSL_cleanse(priv, static_cast<size_t>(privLen));
        std::free(priv);
        X509_REQ_free(req);
    }
    // Every call makes a new key.
    EXPECT_NE(new_request(bytes_of("cam01")).key, new_request(bytes_of("cam01")).key);
}

TEST(Pkcs10, Refusals) {
    CMorvaneEx m;
    const Bytes cn = bytes_of("cam01");
    char *key = nullptr;
    unsigned char *req = nullptr;
    int keyLen = 0, reqLen = 0;
    // One bad argument per call, 5 being the length of "cam01". The missing outputs are refused
    // with the same code as the missing or empty name.
    EXPECT_EQ(MORVANE_ERR_PKCS10_PARAM, m.GMCreatePKCS10(nullptr, 5, &key, keyLen, &req, reqLen));
    EXPECT_EQ(MORVANE_ERR_PKCS10_PARAM, m.GMCreatePKCS10(cn.data(), 0, &key, keyLen, &req, reqLen));
    EXPECT_EQ(MORVANE_ERR_PKCS10_PARAM, m.GMCreatePKCS10(cn.data(), -1, &key, keyLen, &req, reqLen));
    EXPECT_EQ(MORVANE_ERR_PKCS10_PARAM, m.GMCreatePKCS10(cn.data(), 5, nullptr, keyLen, &req, reqLen));
    EXPECT_EQ(MORVANE_ERR_PKCS10_PARAM, m.GMCreatePKCS10(cn.data(), 5, &key, keyLen, nullptr, reqLen));
    // Outputs that hold something are the caller's and stay as they are.
    char heldKey = 0;
    unsigned char heldReq = 0;
    key = &heldKey;
    EXPECT_EQ(MORVANE_ERR_PKCS10_PARAM, m.GMCreatePKCS10(cn.data(), 5, &key, keyLen, &req, reqLen));
    EXPECT_EQ(&heldKey, key);
    key = nullptr;
    req = &heldReq;
    EXPECT_EQ(MORVANE_ERR_PKCS10_PARAM, m.GMCreatePKCS10(cn.data(), 5, &key, keyLen, &req, reqLen));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(&heldReq, req);
}

#ifdef OPENSSL_CLI
// OpenSSL checks the signature with the ID the library signs with. 3.0's
// `req -verify` exits 0 also when the signature fails, so the test reads its
// verdict.
TEST(Pkcs10Cli, OpensslVerifiesTheRequest) {
    const NewRequest r = new_request(bytes_of("cam01"));
    ASSERT_EQ(0, r.rc);
    // The second file starts without content and is filled by the base64 command below.
    p7test::TempFile text(bytes_of(r.text)), der;
    std::string out;
    // -A makes openssl read the whole Base64 text as one line, as the library writes it.
    ASSERT_EQ(0, p7test::openssl_cli("base64 -d -A -in " + text.path() + " -out " + der.path(), &out)) << out;
    ASSERT_EQ(0, p7test::openssl_cli("req -inform DER -in " + der.path() +
                                         " -verify -vfyopt distid:1234567812345678 -noout -subject",
                                     &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("verify OK")) << out;
    EXPECT_NE(std::string::npos, out.find("CN = cam01")) << out;
    // A request with one signature byte changed is refused.
    Bytes bad = read_file(der.path());
    // A request ends with its signature, so the last byte belongs to the signature value. Changing
    // it leaves the DER structure intact, and the refusal comes from the check of the signature.
    bad[bad.size() - 1] ^= 0x01;
    p7test::TempFile badFile(bad);
    p7test::openssl_cli("req -inform DER -in " + badFile.path() + " -verify -vfyopt distid:1234567812345678 -noout",
                        &out);
    EXPECT_EQ(std::string::npos, out.find("verify OK")) << out;
}
#endif

// ---- writing files ----------------------------------------------------------------

class SaveFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the new name over the X characters, so this has to be an array that can
        // be changed, not a pointer to a literal. Each test gets a directory of its own and can't
        // meet a file left by another.
        char dir[] = "/tmp/save2file_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
    }
    void TearDown() override {
        // rmdir removes only empty directories, so the file goes first. The tests may therefore
        // create nothing but "f" in there. Where no file was made, remove fails and that is
        // ignored.
        std::remove(path("f").c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(SaveFile, LengthZeroCreatesNothing) {
    CMorvaneEx m;
    for (int len : {0, -1}) {
        // A length of zero or less counts as success, so a caller can't tell from the return value
        // that no file was written.
        EXPECT_EQ(0, m.Save2File(path("f").c_str(), "abc", len));
    }
    struct stat st;
    EXPECT_NE(0, stat(path("f").c_str(), &st));
}

TEST_F(SaveFile, NewFileIsOwnerOnly) {
    CMorvaneEx m;
    // With 022 a file created with mode 0666 would become 0644, so the 0600 expected below must
    // come from the library and not from a strict umask of the user. The umask belongs to the
    // whole process and is put back before the ASSERT, which could leave the test early.
    const mode_t old = umask(022);
    EXPECT_EQ(0, m.Save2File(path("f").c_str(), "abc", 3));
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(path("f").c_str(), &st));
    // The mask drops the file type bits of st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(bytes_of("abc"), read_file(path("f")));
}

TEST_F(SaveFile, ExistingFileIsTruncatedAndKeepsItsMode) {
    CMorvaneEx m;
    ASSERT_EQ(0, m.Save2File(path("f").c_str(), "a longer first text", 19));
    // 0640 differs from the 0600 of a new file, so replacing the file or setting its mode again
    // would show below.
    ASSERT_EQ(0, chmod(path("f").c_str(), 0640));
    // Two bytes over nineteen: without truncation the file would read "xylonger first text".
    EXPECT_EQ(0, m.Save2File(path("f").c_str(), "xy", 2));
    struct stat st;
    ASSERT_EQ(0, stat(path("f").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(bytes_of("xy"), read_file(path("f")));
}

TEST_F(SaveFile, Failures) {
    CMorvaneEx m;
    // -1 stands for a path that can't be opened for writing, be it missing, null or a directory;
    // -2 stands for null data with a positive length. The data is checked before the file is
    // opened, which keeps a bad call from creating or emptying it.
    EXPECT_EQ(-1, m.Save2File(path("no-such-dir/f").c_str(), "abc", 3));
    EXPECT_EQ(-1, m.Save2File(nullptr, "abc", 3));
    EXPECT_EQ(-1, m.Save2File(dir_.c_str(), "abc", 3));  // a directory
    EXPECT_EQ(-2, m.Save2File(path("f").c_str(), nullptr, 3));
    struct stat st;
    EXPECT_NE(0, stat(path("f").c_str(), &st));  // nothing created for NULL data
}

}  // namespace
