// The fixed object-identifier encodings byte for byte, each decoded by
// OpenSSL (its asn1parse printer, its OID decoder and, for the
// AlgorithmIdentifiers, its X509_ALGOR parser), and the name lookups.

#include "CP7Dispose.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using MorvaneEx::CP7Dispose;
using Bytes = std::vector<unsigned char>;

// Holds each fixed identifier table to a literal hex string, then lets OpenSSL decode it back to
// the expected dotted number. Form says how an entry is framed: ALG_ID is a whole SEQUENCE around
// the identifier, OID_TLV is the tagged identifier alone, and RAW is just its content octets. The
// table tests branch on it to build something OpenSSL can parse. The lookup tests then go from
// names to the same tables and from content octets back to names, checking what happens to the
// outputs on refusal as well as on success.
enum Form { ALG_ID, OID_TLV, RAW };

// The bytes pointer refers straight into a CP7Dispose table, so the size has to travel with it.
struct Entry {
    const char *name;
    const unsigned char *bytes;
    size_t size;
    Form form;
    const char *hex;
    const char *dotted;
};

// sizeof yields the byte count only because the table is named directly as an array; taken through
// a pointer it would be the pointer's size. The stringized name becomes the trace label.
#define E(table, form, hex, dotted) \
    {#table, CP7Dispose::table, sizeof(CP7Dispose::table), form, hex, dotted}

// szSHA256 as an example: 30 0B opens a SEQUENCE of 11 bytes and 06 09 an identifier of 9. Its
// first octet 60 is 96 = 2*40 + 16, giving 2.16; 86 48 is 6*128 + 72 = 840; the remaining octets
// stand for themselves.
const Entry kEntries[] = {
    E(szMD2, ALG_ID, "300A06082A864886F70D0202", "1.2.840.113549.2.2"),
    E(szMD5, ALG_ID, "300A06082A864886F70D0205", "1.2.840.113549.2.5"),
    E(szSM3, ALG_ID, "300A06082A811CCF55018311", "1.2.156.10197.1.401"),
    E(szSHA1, ALG_ID, "300706052B0E03021A", "1.3.14.3.2.26"),
    E(szSHA256, ALG_ID, "300B0609608648016503040201", "2.16.840.1.101.3.4.2.1"),
    E(szRSA, ALG_ID, "300B06092A864886F70D010101", "1.2.840.113549.1.1.1"),
    E(szSM2_Sign, ALG_ID, "300B06092A811CCF5501822D01", "1.2.156.10197.1.301.1"),
    E(szSM2_Envelope, ALG_ID, "300B06092A811CCF5501822D03", "1.2.156.10197.1.301.3"),
    E(szGMData, OID_TLV, "060A2A811CCF550601040201", "1.2.156.10197.6.1.4.2.1"),
    E(szGMSignData, OID_TLV, "060A2A811CCF550601040202", "1.2.156.10197.6.1.4.2.2"),
    E(szGMEvp, OID_TLV, "060A2A811CCF550601040203", "1.2.156.10197.6.1.4.2.3"),
    E(szGMSignEvp, OID_TLV, "060A2A811CCF550601040204", "1.2.156.10197.6.1.4.2.4"),
    E(szRSAData, OID_TLV, "06092A864886F70D010701", "1.2.840.113549.1.7.1"),
    E(szRSASignData, OID_TLV, "06092A864886F70D010702", "1.2.840.113549.1.7.2"),
    E(szRSAEvp, OID_TLV, "06092A864886F70D010703", "1.2.840.113549.1.7.3"),
    E(szRSASignEvp, OID_TLV, "06092A864886F70D010704", "1.2.840.113549.1.7.4"),
    E(szSha1RSA, RAW, "2A864886F70D010105", "1.2.840.113549.1.1.5"),
    E(szMd2RSA, RAW, "2A864886F70D010102", "1.2.840.113549.1.1.2"),
    E(szMd5RSA, RAW, "2A864886F70D010104", "1.2.840.113549.1.1.4"),
    E(szSha256RSA, RAW, "2A864886F70D01010B", "1.2.840.113549.1.1.11"),
    E(szSha384RSA, RAW, "2A864886F70D01010C", "1.2.840.113549.1.1.12"),
    E(szSha512RSA, RAW, "2A864886F70D01010D", "1.2.840.113549.1.1.13"),
    E(szSM3SM2, RAW, "2A811CCF55018375", "1.2.156.10197.1.501"),
};
#undef E

std::string hex(const unsigned char *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Room for two digits and the terminator. The zero padding keeps 0x06 as 06, and the upper
        // case has to match the literals in kEntries.
        char b[3];
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

std::string dotted(const ASN1_OBJECT *obj) {
    char buf[80] = {0};
    // The final 1 asks for digits. With 0, OpenSSL would print a registered name such as sha256
    // where it has one, and the comparison would fail.
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return buf;
}

// What `openssl asn1parse` prints for the bytes.
std::string asn1parse(const Bytes &der) {
    BIO *bio = BIO_new(BIO_s_mem());
    const int ok = ASN1_parse_dump(bio, der.data(), static_cast<long>(der.size()), 0, 0);
    char *p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    // p points into memory owned by the BIO, so the text must be copied before BIO_free.
    std::string s(p, static_cast<size_t>(n));
    BIO_free(bio);
    // A failed parse gets a prefix that the caller searches for, and the partial dump is kept for
    // the failure message.
    return ok == 1 ? s : "error: " + s;
}

TEST(OidTable, BytesAndOpenSslDecoding) {
    // Pins the row count, so a row dropped from kEntries fails here instead of quietly shrinking
    // the coverage.
    ASSERT_EQ(23u, sizeof(kEntries) / sizeof(kEntries[0]));
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.hex, hex(e.bytes, e.size));

        // The OBJECT IDENTIFIER element inside (raw entries are wrapped as 06 len || entry).
        Bytes oidTlv;
        if (e.form == RAW) {
            // One length byte is enough because the raw entries are 8 or 9 bytes long, below the
            // 128 where DER switches to the long form.
            oidTlv = {0x06, static_cast<unsigned char>(e.size)};
            oidTlv.insert(oidTlv.end(), e.bytes, e.bytes + e.size);
        } else if (e.form == ALG_ID) {
            // Skips the SEQUENCE tag and its one-byte length. For szSHA1, 30 07 goes and the 7
            // bytes 06 05 2B 0E 03 02 1A stay.
            oidTlv.assign(e.bytes + 2, e.bytes + e.size);
        } else {
            oidTlv.assign(e.bytes, e.bytes + e.size);
        }
        // d2i moves the pointer it is given, so a separate cursor is used; comparing it with the
        // end afterwards proves that no byte was left over.
        const unsigned char *q = oidTlv.data();
        ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>(oidTlv.size()));
        ASSERT_NE(nullptr, obj);
        EXPECT_EQ(oidTlv.data() + oidTlv.size(), q);
        EXPECT_EQ(e.dotted, dotted(obj));
        ASN1_OBJECT_free(obj);

        // A raw entry has no tag of its own and is dumped in its wrapped form; the other two forms
        // are dumped just as they stand in the table.
        const Bytes whole = e.form == RAW ? oidTlv : Bytes(e.bytes, e.bytes + e.size);
        const std::string printed = asn1parse(whole);
        EXPECT_EQ(std::string::npos, printed.find("error")) << printed;
        EXPECT_NE(std::string::npos, printed.find("OBJECT")) << printed;

        if (e.form == ALG_ID) {
            // A complete AlgorithmIdentifier without parameters (no NULL).
            const unsigned char *a = e.bytes;
            X509_ALGOR *alg = d2i_X509_ALGOR(nullptr, &a, static_cast<long>(e.size));
            ASSERT_NE(nullptr, alg);
            EXPECT_EQ(e.bytes + e.size, a);
            const ASN1_OBJECT *aobj = nullptr;
            int ptype = 0;
            // aobj is borrowed from alg, so it has to be read before X509_ALGOR_free.
            X509_ALGOR_get0(&aobj, &ptype, nullptr, alg);
            EXPECT_EQ(e.dotted, dotted(aobj));
            // V_ASN1_UNDEF means the parameters are absent. An explicit NULL (05 00) would report
            // V_ASN1_NULL and fail.
            EXPECT_EQ(V_ASN1_UNDEF, ptype);
            X509_ALGOR_free(alg);
        }
    }
}

#ifdef OPENSSL_CLI
// The command-line asn1parse on the wrapped entries, where the tool exists.
TEST(OidTable, OpenSslCommandLineParsesEveryEntry) {
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(e.name);
        Bytes der(e.bytes, e.bytes + e.size);
        if (e.form == RAW) {
            der.insert(der.begin(), {0x06, static_cast<unsigned char>(e.size)});
        }
        // Must be a writable array, because mkstemp replaces the six X characters in place.
        char path[] = "/tmp/oid_entry_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // The stream takes over the descriptor, so fclose both flushes the bytes for the command
        // to read and closes fd.
        FILE *f = fdopen(fd, "wb");
        ASSERT_EQ(der.size(), std::fwrite(der.data(), 1, der.size(), f));
        std::fclose(f);
        // popen captures standard output only; the redirection brings error messages into the same
        // text for the checks below.
        const std::string cmd = std::string(OPENSSL_CLI) + " asn1parse -inform DER -in " + path +
                                " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(nullptr, p);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // pclose waits for the tool to finish, so the file is removed only after it has been read.
        EXPECT_EQ(0, pclose(p)) << out;
        std::remove(path);
        EXPECT_NE(std::string::npos, out.find("OBJECT")) << out;
        // Leaving off the first letter matches both Error and error.
        EXPECT_EQ(std::string::npos, out.find("rror")) << out;
        // The first parsed element spans the whole input.
        int offset = -1, depth = -1, hl = 0, l = 0;
        // A first line such as 0:d=0 hl=2 l=11 yields four numbers. For szSHA256 the header of 2
        // and the body of 11 add up to the 13 bytes of the entry.
        ASSERT_EQ(4, std::sscanf(out.c_str(), "%d:d=%d hl=%d l=%d", &offset, &depth, &hl, &l)) << out;
        EXPECT_EQ(0, offset);
        EXPECT_EQ(der.size(), static_cast<size_t>(hl + l)) << out;
    }
}
#endif

// len covers the entire entry with its headers: 9 for szSHA1 is 2 for the SEQUENCE header, 2 for
// the OID header and 5 content octets.
struct NameCase {
    const char *name;
    const unsigned char *entry;
    int len;
};

using Lookup = int (CP7Dispose::*)(const char *, unsigned char **, int &);

// Known names give their entry in a zeroed 20-byte buffer; unknown ones and
// NULL give `notFound` with the output cleared; a NULL output is refused.
void check_lookup(Lookup lookup, const std::vector<NameCase> &known,
                  const std::vector<const char *> &unknown, int notFound) {
    CP7Dispose p7;
    for (const NameCase &c : known) {
        unsigned char *out = nullptr;
        int outLen = 0;
        ASSERT_EQ(0, (p7.*lookup)(c.name, &out, outLen)) << c.name;
        ASSERT_EQ(c.len, outLen) << c.name;
        EXPECT_EQ(0, std::memcmp(c.entry, out, static_cast<size_t>(c.len))) << c.name;
        // The buffer is longer than the reported length, and the unused tail must read as zero:
        // for a 13-byte entry, bytes 13 to 19.
        for (int i = c.len; i < 20; ++i) EXPECT_EQ(0, out[i]) << c.name;
        // The caller owns the returned buffer and releases it with free.
        std::free(out);
    }
    std::vector<const char *> refused = unknown;
    refused.push_back(nullptr);
    for (const char *bad : refused) {
        // A non-null dummy address that is never dereferenced. Finding nullptr afterwards proves
        // that the lookup cleared the pointer itself; the 5 in outLen does the same for the
        // length.
        unsigned char *out = reinterpret_cast<unsigned char *>(&p7);
        int outLen = 5;
        EXPECT_EQ(notFound, (p7.*lookup)(bad, &out, outLen)) << (bad ? bad : "NULL");
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0, outLen);
    }
    int outLen = 5;
    // Uses a name that is known to work, so the missing output is the only reason to refuse. The
    // known list must therefore not be empty.
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, (p7.*lookup)(known[0].name, nullptr, outLen));
}

// Digest names are accepted in all upper or all lower case but not mixed, while rsa and sm2-sign
// in lower case are refused. A trailing space or an added hyphen is enough to miss.
TEST(OidLookup, AlgorithmNames) {
    check_lookup(&CP7Dispose::GetAlgOIDBuffer,
                 {
                     {"SHA1", CP7Dispose::szSHA1, 9},       {"sha1", CP7Dispose::szSHA1, 9},
                     {"SM3", CP7Dispose::szSM3, 12},        {"sm3", CP7Dispose::szSM3, 12},
                     {"RSA", CP7Dispose::szRSA, 13},        {"SM2-SIGN", CP7Dispose::szSM2_Sign, 13},
                     {"SM2-EVP", CP7Dispose::szSM2_Envelope, 13}, {"MD5", CP7Dispose::szMD5, 12},
                     {"md5", CP7Dispose::szMD5, 12},        {"SHA256", CP7Dispose::szSHA256, 13},
                     {"sha256", CP7Dispose::szSHA256, 13},
                 },
                 {"SHA-256", "MD2", "md2", "SHA384", "sha512", "Sm3", "rsa", "sm2-sign", "", "SM3 "},
                 MORVANE_ERR_ALG_NAME);
}

// Lengths are 12 for the GM types (06 0A plus 10 octets) and 11 for the RSA ones (06 09 plus 9).
// GM-SIGN and RSA-SIGNDATA2 show that neither a prefix nor an extension of a name matches.
TEST(OidLookup, ContentTypeNames) {
    // The enveloped types are not looked up by name.
    check_lookup(&CP7Dispose::GetP7TypeOIDBuffer,
                 {
                     {"GM-DATA", CP7Dispose::szGMData, 12},
                     {"GM-SIGNDATA", CP7Dispose::szGMSignData, 12},
                     {"GM-SIGNEVP", CP7Dispose::szGMSignEvp, 12},
                     {"RSA-DATA", CP7Dispose::szRSAData, 11},
                     {"RSA-SIGNDATA", CP7Dispose::szRSASignData, 11},
                     {"RSA-SIGNEVP", CP7Dispose::szRSASignEvp, 11},
                 },
                 {"GM-EVP", "RSA-EVP", "gm-data", "GM-SIGN", "", "RSA-SIGNDATA2"},
                 MORVANE_ERR_P7_TYPE);
}

TEST(OidLookup, NameByIdentifierContent) {
    CP7Dispose p7;
    struct {
        const unsigned char *algId;
        size_t size;
        const char *name;
    } cases[] = {
        {CP7Dispose::szSM3, sizeof CP7Dispose::szSM3, "SM3"},
        {CP7Dispose::szSM2_Sign, sizeof CP7Dispose::szSM2_Sign, "SM2-SIGN"},
        {CP7Dispose::szSM2_Envelope, sizeof CP7Dispose::szSM2_Envelope, "SM2-EVP"},
        {CP7Dispose::szRSA, sizeof CP7Dispose::szRSA, "RSA"},
        {CP7Dispose::szSHA1, sizeof CP7Dispose::szSHA1, "SHA1"},
        {CP7Dispose::szSHA256, sizeof CP7Dispose::szSHA256, "SHA256"},
        {CP7Dispose::szMD5, sizeof CP7Dispose::szMD5, "MD5"},
        {CP7Dispose::szMD2, sizeof CP7Dispose::szMD2, "MD2"},
    };
    for (const auto &c : cases) {
        // Exactly the content octets in a buffer of their own.
        const Bytes oid(c.algId + 4, c.algId + c.size);
        const char *name = nullptr;
        ASSERT_EQ(0, p7.GetAlgNameByOIDBuf(oid.data(), static_cast<int>(oid.size()), &name)) << c.name;
        EXPECT_STREQ(c.name, name);
    }
    // MD2 is known by identifier but has no AlgorithmIdentifier by name.
    unsigned char *out = nullptr;
    int outLen = 0;
    EXPECT_EQ(MORVANE_ERR_ALG_NAME, p7.GetAlgOIDBuffer("MD2", &out, outLen));

    // A marker value: the failing calls below must leave the caller's pointer as it was.
    const char *name = "untouched";
    // A missing name output is not an error here; a known identifier still returns 0.
    EXPECT_EQ(0, p7.GetAlgNameByOIDBuf(CP7Dispose::szSM3 + 4, 8, nullptr));
    // A prefix, one byte more, another table's OID, an identifier longer
    // than any entry (given with a length far beyond its buffer: no entry
    // is that long, so nothing is compared), empty and NULL.
    const Bytes sm3(CP7Dispose::szSM3 + 4, CP7Dispose::szSM3 + 12);
    Bytes longer = sm3;
    longer.push_back(0x01);
    const Bytes gmData(CP7Dispose::szGMData + 2, CP7Dispose::szGMData + 12);
    const Bytes sha1Rsa(CP7Dispose::szSha1RSA, CP7Dispose::szSha1RSA + 9);
    // The szSha1RSA row has the same 9-octet length as the content of szRSA and differs only in
    // its last octet, so a match on length alone would be caught. The NULL row has a plausible
    // length of 8, leaving the pointer as the reason to refuse.
    struct {
        const unsigned char *oid;
        int len;
    } bad[] = {
        {sm3.data(), 7},          {longer.data(), 9},     {sha1Rsa.data(), 9},
        {gmData.data(), 10},      {sm3.data(), 1000},     {sm3.data(), 0},
        {sm3.data(), -1},         {nullptr, 8},
    };
    for (const auto &b : bad) {
        EXPECT_EQ(MORVANE_ERR_ALG_OID, p7.GetAlgNameByOIDBuf(b.oid, b.len, &name)) << b.len;
        EXPECT_STREQ("untouched", name);
    }
}

// Only the two uniform spellings of SM3 count; SM2 gives 0, and so does NULL.
TEST(OidLookup, IsGM) {
    CP7Dispose p7;
    EXPECT_EQ(1, p7.IsGM("SM3"));
    EXPECT_EQ(1, p7.IsGM("sm3"));
    for (const char *other : {"Sm3", "SM3 ", "SM2", "sha1", ""}) EXPECT_EQ(0, p7.IsGM(other)) << other;
    EXPECT_EQ(0, p7.IsGM(nullptr));
}

}  // namespace
