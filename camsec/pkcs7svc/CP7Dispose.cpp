// The TLV writer and reader of the service library and its fixed
// object-identifier encodings.

#include "CP7Dispose.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "der_cursor.h"

namespace MorvaneEx {

// AlgorithmIdentifier SEQUENCEs without parameters.
unsigned char CP7Dispose::szMD2[12] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                       0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02};
unsigned char CP7Dispose::szMD5[12] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                       0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
unsigned char CP7Dispose::szSM3[12] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x81,
                                       0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11};
unsigned char CP7Dispose::szSHA1[9] = {0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
unsigned char CP7Dispose::szSHA256[13] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                          0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
unsigned char CP7Dispose::szRSA[13] = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48,
                                       0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
unsigned char CP7Dispose::szSM2_Sign[13] = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x81, 0x1C,
                                            0xCF, 0x55, 0x01, 0x82, 0x2D, 0x01};
unsigned char CP7Dispose::szSM2_Envelope[13] = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x81, 0x1C,
                                                0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03};

// OBJECT IDENTIFIER elements: GM 1.2.156.10197.6.1.4.2.x, PKCS#7 1.2.840.113549.1.7.x.
unsigned char CP7Dispose::szGMData[12] = {0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF,
                                          0x55, 0x06, 0x01, 0x04, 0x02, 0x01};
unsigned char CP7Dispose::szGMSignData[12] = {0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF,
                                              0x55, 0x06, 0x01, 0x04, 0x02, 0x02};
unsigned char CP7Dispose::szGMEvp[12] = {0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF,
                                         0x55, 0x06, 0x01, 0x04, 0x02, 0x03};
unsigned char CP7Dispose::szGMSignEvp[12] = {0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF,
                                             0x55, 0x06, 0x01, 0x04, 0x02, 0x04};
unsigned char CP7Dispose::szRSAData[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                           0xF7, 0x0D, 0x01, 0x07, 0x01};
unsigned char CP7Dispose::szRSASignData[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                               0xF7, 0x0D, 0x01, 0x07, 0x02};
unsigned char CP7Dispose::szRSAEvp[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                          0xF7, 0x0D, 0x01, 0x07, 0x03};
unsigned char CP7Dispose::szRSASignEvp[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                              0xF7, 0x0D, 0x01, 0x07, 0x04};

// OID content octets of signature algorithms.
unsigned char CP7Dispose::szSha1RSA[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
unsigned char CP7Dispose::szMd2RSA[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02};
unsigned char CP7Dispose::szMd5RSA[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
unsigned char CP7Dispose::szSha256RSA[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
unsigned char CP7Dispose::szSha384RSA[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
unsigned char CP7Dispose::szSha512RSA[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
// One byte shorter than its neighbours, so a comparison has to go by each array's own size.
unsigned char CP7Dispose::szSM3SM2[8] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};

namespace {

// Length octets in the shortest form (X.690 8.1.3.4 and 8.1.3.5).
int length_octets(uint32_t len, unsigned char *out) {
    // The short form is the length itself in one byte: 127 is written as 7F, while 128 already
    // needs 81 80.
    if (len < 0x80) {
        out[0] = static_cast<unsigned char>(len);
        return 1;
    }
    // n is the number of bytes the value needs. A length of 300 (0x012C) gives n = 2 and the
    // octets 82 01 2C, so 3 is returned. The largest case, n = 4, writes 5 bytes, which is the
    // room out must offer.
    const int n = len <= 0xFF ? 1 : len <= 0xFFFF ? 2 : len <= 0xFFFFFF ? 3 : 4;
    out[0] = static_cast<unsigned char>(0x80 | n);
    // Most significant byte first: for n = 2 the shifts are 8 and then 0.
    for (int i = 0; i < n; ++i) out[1 + i] = static_cast<unsigned char>(len >> (8 * (n - 1 - i)));
    return n + 1;
}

// Ties a name to one of the class's static arrays. bytes points at the array itself, which is
// public and writable, so a change made to it at run time shows up in later lookups; len is fixed
// at compile time.
struct NamedEntry {
    const char *name;
    const unsigned char *bytes;
    int len;
};

// sizeof sees the array with its declared bound, so the length follows the declaration. It would
// give a pointer's size if the member were turned into a pointer.
#define ENTRY(name, table) {name, CP7Dispose::table, static_cast<int>(sizeof(CP7Dispose::table))}

// Names are compared exactly, which is why both spellings are listed; "Sha1" finds nothing. MD2 is
// missing here although kNameByAlgId has it, so it can be recognised but not requested by name.
const NamedEntry kAlgByName[] = {
    ENTRY("SHA1", szSHA1),     ENTRY("sha1", szSHA1),         ENTRY("SM3", szSM3),
    ENTRY("sm3", szSM3),       ENTRY("RSA", szRSA),           ENTRY("SM2-SIGN", szSM2_Sign),
    ENTRY("SM2-EVP", szSM2_Envelope), ENTRY("MD5", szMD5),    ENTRY("md5", szMD5),
    ENTRY("SHA256", szSHA256), ENTRY("sha256", szSHA256),
};

// szGMEvp and szRSAEvp have no entry, so those two content types cannot be obtained by name.
const NamedEntry kP7TypeByName[] = {
    ENTRY("GM-DATA", szGMData),       ENTRY("GM-SIGNDATA", szGMSignData),
    ENTRY("GM-SIGNEVP", szGMSignEvp), ENTRY("RSA-DATA", szRSAData),
    ENTRY("RSA-SIGNDATA", szRSASignData), ENTRY("RSA-SIGNEVP", szRSASignEvp),
};

// Searched in this order; the first match wins.
const NamedEntry kNameByAlgId[] = {
    ENTRY("SM3", szSM3),     ENTRY("SM2-SIGN", szSM2_Sign), ENTRY("SM2-EVP", szSM2_Envelope),
    ENTRY("RSA", szRSA),     ENTRY("SHA1", szSHA1),         ENTRY("SHA256", szSHA256),
    ENTRY("MD5", szMD5),     ENTRY("MD2", szMD2),
};

#undef ENTRY

// The entry named `name` copied into a zeroed 20-byte buffer.
int copy_named(const NamedEntry *table, size_t count, const char *name, int notFound,
               unsigned char **out, int &outLen) {
    // Cleared ahead of the check of out, so the length is 0 on every failure.
    outLen = 0;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    // strcmp must not be given a null pointer, so a missing name is reported like an unknown one.
    if (!name) return notFound;
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(name, table[i].name) != 0) continue;
        // The longest entry is 13 bytes. An entry of more than 20 would make the copy below
        // overrun, so this size has to grow with the tables. outLen reports the entry's own
        // length, not 20.
        unsigned char *buf = static_cast<unsigned char *>(std::calloc(20, 1));
        if (!buf) return MORVANE_ERR_MALLOC;
        std::memcpy(buf, table[i].bytes, static_cast<size_t>(table[i].len));
        *out = buf;
        outLen = table[i].len;
        return MORVANE_OK;
    }
    return notFound;
}

}  // namespace

CP7Dispose::CP7Dispose() {}

CP7Dispose::~CP7Dispose() {}

int CP7Dispose::setLength2DERLength(int length, unsigned char *out) {
    // The sign is tested before the cast: -1 would otherwise become 0xFFFFFFFF and be written as a
    // 4-byte length.
    if (length < 0 || !out) return 0;
    return length_octets(static_cast<uint32_t>(length), out);
}

int CP7Dispose::PackBufferToDER(const unsigned char *content, int length, tag_VOQ_ASN1_DER_TYPE tag,
                                unsigned char **out, int &outLen) {
    outLen = 0;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;

    // One identifier octet plus at most five length octets.
    unsigned char header[6];
    size_t headerLen = 2;
    size_t total = 2;
    // headerLen and total keep their initial 2 on this branch. Clearing content and length
    // prevents anything from being copied behind the header.
    if (tag == DER_NULL) {
        header[0] = DER_NULL;
        header[1] = 0x00;
        content = nullptr;
        length = 0;
    } else {
        if (length < 0) return MORVANE_ERR_DER_LEN;
        header[0] = static_cast<unsigned char>(tag);
        // A length of 300 takes 3 length octets, so headerLen is 4 and total becomes 304.
        headerLen = 1 + static_cast<size_t>(length_octets(static_cast<uint32_t>(length), header + 1));
        // The whole element's length must still fit outLen.
        if (static_cast<size_t>(length) > static_cast<size_t>(INT_MAX) - headerLen)
            return MORVANE_ERR_DER_LEN;
        total = headerLen + static_cast<size_t>(length);
    }

    // With content null and length 300 the buffer is 4 bytes while outLen says 304. A caller using
    // that form must not read or copy outLen bytes from it.
    const size_t bufLen = content ? total : headerLen;
    unsigned char *buf = static_cast<unsigned char *>(std::malloc(bufLen));
    if (!buf) return MORVANE_ERR_MALLOC;
    std::memcpy(buf, header, headerLen);
    // Content that is given but has length 0 is valid and leaves an element of header alone, such
    // as 04 00.
    if (content && length > 0) std::memcpy(buf + headerLen, content, static_cast<size_t>(length));
    *out = buf;
    outLen = static_cast<int>(total);
    return MORVANE_OK;
}

int CP7Dispose::BackOutDerToBuffer(const unsigned char *data, int dataLen, tag_VOQ_ASN1_DER_TYPE tag,
                                   unsigned char **rest, int &restLen, int &contentLen,
                                   int &headerLen, bool partial) {
    restLen = 0;
    contentLen = 0;
    headerLen = 0;
    // rest is optional; without it the method only measures, and no memory is allocated.
    if (rest) *rest = nullptr;
    if (!data || dataLen < 2) return MORVANE_ERR_DER_LEN;

    der::Cursor c(data, static_cast<size_t>(dataLen));
    der::Header h;
    // On success the cursor stands behind the header, so what it still holds is the content plus
    // any siblings. On failure the outputs are still in the cleared state set above.
    const int rc = der::read_header(&c, static_cast<unsigned char>(tag), partial, &h);
    if (rc != MORVANE_OK) return rc;

    // For a 10-byte input with a 2-byte header declaring 3 content bytes, the copy is 8 bytes
    // long: contentLen is 3, and the other 5 belong to siblings. The caller has to cut at
    // contentLen itself.
    if (rest && !c.empty()) {
        unsigned char *copy = static_cast<unsigned char *>(std::malloc(c.size()));
        if (!copy) return MORVANE_ERR_MALLOC;
        std::memcpy(copy, c.data(), c.size());
        *rest = copy;
    }
    // The lengths are set only once the copy has succeeded, so an allocation failure leaves them
    // 0. In partial mode contentLen may be larger than restLen.
    restLen = static_cast<int>(c.size());
    contentLen = static_cast<int>(h.contentLen);
    headerLen = static_cast<int>(h.headerLen);
    return MORVANE_OK;
}

// The caller gets its own copy to free, so altering it does not touch the static array.
int CP7Dispose::GetAlgOIDBuffer(const char *name, unsigned char **out, int &outLen) {
    return copy_named(kAlgByName, sizeof(kAlgByName) / sizeof(kAlgByName[0]), name,
                      MORVANE_ERR_ALG_NAME, out, outLen);
}

int CP7Dispose::GetP7TypeOIDBuffer(const char *name, unsigned char **out, int &outLen) {
    return copy_named(kP7TypeByName, sizeof(kP7TypeByName) / sizeof(kP7TypeByName[0]), name,
                      MORVANE_ERR_P7_TYPE, out, outLen);
}

int CP7Dispose::GetAlgNameByOIDBuf(const unsigned char *oid, int oidLen, const char **name) {
    // Comes before the checks of oid, so even a null oid succeeds when no name is wanted.
    if (!name) return MORVANE_OK;
    if (!oid || oidLen < 0) return MORVANE_ERR_ALG_OID;
    const size_t n = static_cast<size_t>(oidLen);
    // An entry matches when it is exactly SEQUENCE { OID oid }: its own size
    // bounds the compare, so an identifier longer than every entry, or an
    // entry changed by a caller, cannot lead the compare past its end.
    for (const NamedEntry &e : kNameByAlgId) {
        const size_t size = static_cast<size_t>(e.len);
        // Two header bytes for the SEQUENCE and two for the OID surround n content bytes. For n =
        // 9 only 13-byte entries go on, and they must hold 11 in b[1] and 9 in b[3]. The test also
        // guarantees that b[0] to b[3] exist. With n = 0 the size would be 4, which no entry has.
        if (size != n + 4) continue;
        const unsigned char *b = e.bytes;
        if (b[0] == DER_SEQUENCE && b[1] == n + 2 && b[2] == DER_OBJECT_IDENTIFIER && b[3] == n &&
            std::memcmp(b + 4, oid, n) == 0) {
            *name = e.name;
            return MORVANE_OK;
        }
    }
    // *name is left as it was when nothing matches, so the caller must go by the return code.
    return MORVANE_ERR_ALG_OID;
}

int CP7Dispose::IsGM(const char *digestName) {
    if (!digestName) return 0;
    // Only these two spellings count; "Sm3" gives 0. The name GetAlgNameByOIDBuf returns for SM3
    // can be passed in directly.
    return (std::strcmp(digestName, "SM3") == 0 || std::strcmp(digestName, "sm3") == 0) ? 1 : 0;
}

}  // namespace MorvaneEx
