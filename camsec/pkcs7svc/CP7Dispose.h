#ifndef CAMSEC_CP7DISPOSE_H
#define CAMSEC_CP7DISPOSE_H

// DER writing and reading of the service library: the TLV writer and reader
// every structure is built on, and the fixed object-identifier encodings.
// The class has no state: make one on the stack and call its members.
// Buffers handed out are malloc'd and freed by the caller with free().

#include "MorvaneExErrorCodes.h"
#include "camsec_export.h"

namespace MorvaneEx {

// DER identifier octets written and expected by the TLV functions.
enum tag_VOQ_ASN1_DER_TYPE {
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OBJECT_IDENTIFIER = 0x06,
    DER_PRINTABLE_STRING = 0x13,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
    DER_CONTEXT_0 = 0x80,              // [0] primitive
    DER_CONTEXT_0_CONSTRUCTED = 0xA0,  // [0] constructed
};

class CAMSEC_EXPORT CP7Dispose {
public:
    CP7Dispose();
    ~CP7Dispose();

    // Writes the DER length octets of `length` (shortest form) into `out`,
    // which has room for 5 bytes, and returns how many it wrote (1 to 5).
    // A negative length or a NULL `out` writes nothing and returns 0.
    int setLength2DERLength(int length, unsigned char *out);

    // tag || length octets || content in a new buffer of outLen bytes.
    // With content NULL the buffer holds the header alone while outLen still
    // counts the `length` content bytes the caller will place behind it.
    // DER_NULL always gives 05 00, whatever content and length are.
    // A negative length, or one whose element would not fit an int, is
    // MORVANE_ERR_DER_LEN; out NULL is MORVANE_ERR_OUT_NULL. On failure *out
    // is NULL and outLen 0.
    int PackBufferToDER(const unsigned char *content, int length, tag_VOQ_ASN1_DER_TYPE tag,
                        unsigned char **out, int &outLen);

    // Checks and decodes the header of the element at `data` (identifier
    // `tag`). contentLen gets the declared content length, headerLen the
    // header's, restLen dataLen - headerLen, and *rest (when rest is given) a
    // copy of everything behind the header: the content followed by every
    // sibling behind it, or NULL when that is empty. Unless `partial` is set
    // the content must lie within dataLen. A length byte of 0x80 reads as
    // length 0.
    // Failures: data NULL, dataLen below 2, a header cut short or 5 length
    // octets or more MORVANE_ERR_DER_LEN; another identifier
    // MORVANE_ERR_DER_TAG; content beyond the data or a length above INT_MAX
    // (also in partial mode) MORVANE_ERR_DER_DATA; the copy
    // MORVANE_ERR_MALLOC. On failure *rest is NULL and the lengths are 0.
    int BackOutDerToBuffer(const unsigned char *data, int dataLen, tag_VOQ_ASN1_DER_TYPE tag,
                           unsigned char **rest, int &restLen, int &contentLen, int &headerLen,
                           bool partial);

    // Algorithm name to its AlgorithmIdentifier (OID only, no parameters) in
    // a zeroed 20-byte buffer: "SHA1"/"sha1", "SM3"/"sm3", "RSA", "SM2-SIGN",
    // "SM2-EVP", "MD5"/"md5", "SHA256"/"sha256". Another name or NULL is
    // MORVANE_ERR_ALG_NAME, out NULL MORVANE_ERR_OUT_NULL; on failure *out is
    // NULL and outLen 0.
    int GetAlgOIDBuffer(const char *name, unsigned char **out, int &outLen);

    // PKCS#7 content-type name to its OBJECT IDENTIFIER element in a zeroed
    // 20-byte buffer: "GM-DATA", "GM-SIGNDATA", "GM-SIGNEVP", "RSA-DATA",
    // "RSA-SIGNDATA", "RSA-SIGNEVP". Another name or NULL is
    // MORVANE_ERR_P7_TYPE, out NULL MORVANE_ERR_OUT_NULL; on failure *out is
    // NULL and outLen 0.
    int GetP7TypeOIDBuffer(const char *name, unsigned char **out, int &outLen);

    // OID content octets to the digest or key algorithm's name (a static
    // string): "SM3", "SM2-SIGN", "SM2-EVP", "RSA", "SHA1", "SHA256", "MD5",
    // "MD2". With name NULL it does nothing and returns 0. No match, a NULL
    // oid or a length no entry has is MORVANE_ERR_ALG_OID.
    int GetAlgNameByOIDBuf(const unsigned char *oid, int oidLen, const char **name);

    // 1 for "sm3" or "SM3", else 0 (also for NULL).
    int IsGM(const char *digestName);

    // AlgorithmIdentifier SEQUENCEs holding the OID alone.
    static unsigned char szMD2[12];
    static unsigned char szMD5[12];
    static unsigned char szSM3[12];
    static unsigned char szSHA1[9];
    static unsigned char szSHA256[13];
    static unsigned char szRSA[13];
    static unsigned char szSM2_Sign[13];
    static unsigned char szSM2_Envelope[13];
    // OBJECT IDENTIFIER elements of the PKCS#7 content types.
    static unsigned char szGMData[12];
    static unsigned char szGMSignData[12];
    static unsigned char szGMEvp[12];
    static unsigned char szGMSignEvp[12];
    static unsigned char szRSAData[11];
    static unsigned char szRSASignData[11];
    static unsigned char szRSAEvp[11];
    static unsigned char szRSASignEvp[11];
    // OID content octets of the signature algorithms.
    static unsigned char szSha1RSA[9];
    static unsigned char szMd2RSA[9];
    static unsigned char szMd5RSA[9];
    static unsigned char szSha256RSA[9];
    static unsigned char szSha384RSA[9];
    static unsigned char szSha512RSA[9];
    static unsigned char szSM3SM2[8];
};

}  // namespace MorvaneEx

#endif
