#ifndef CAMSEC_PKCS7SVC_P7_INTERNAL_H
#define CAMSEC_PKCS7SVC_P7_INTERNAL_H

// Pieces the PKCS#7 writers and readers share with each other and with the
// service's signing and verification streams. Readers work on cursors and
// hand out views into the input; the exported members copy at the end.

#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "CP7Dispose.h"
#include "der_cursor.h"
#include "der_writer.h"

namespace MorvaneEx {
namespace p7 {

// GM SignerInfo placeholder: the OCTET STRING header 04 48, 72 zero bytes
// and 5 more, a 79-byte area at the very end of a streaming tail.
constexpr int kGmSignAreaLen = 79;
constexpr int kGmPlaceholderSigLen = 72;
constexpr int kGmMinSigLen = 70;

// version INTEGERs 0 and 1.
constexpr unsigned char kVersion0[] = {0x02, 0x01, 0x00};
constexpr unsigned char kVersion1[] = {0x02, 0x01, 0x01};

struct X509Deleter {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// A fixed encoding written as it stands.
template <size_t N>
der::Node table(const unsigned char (&t)[N]) {
    return der::Node::raw(t, N);
}

// Whether an OID's content octets are those of a table's OID element.
template <size_t N>
bool oid_is(const der::Cursor &oid, const unsigned char (&t)[N]) {
    return oid.size() == N - 2 && std::memcmp(oid.data(), t + 2, N - 2) == 0;
}

// An output pair set to NULL and 0.
inline void clear(unsigned char **p, int &len) {
    if (p) *p = nullptr;
    len = 0;
}

// Fills the GM signature area at the end of a streaming tail with a 70- to
// 72-byte SM2 signature: its OCTET STRING, then a [1] element holding an
// OCTET STRING of filler bytes, so the area stays 79 bytes and every length
// written around it stays right:
//   70 bytes: 04 46 sig A1 05 04 03 01 02 03
//   71 bytes: 04 47 sig A1 04 04 02 01 02
//   72 bytes: 04 48 sig A1 03 04 01 01
// Another length MORVANE_ERR_P1_SIGN_LEN_FLAG; tail NULL
// MORVANE_ERR_OUT_NULL, sig NULL MORVANE_ERR_P1_NULL; a tail that does not
// end with such an area MORVANE_ERR_DER_DATA. Nothing changes on failure.
int patch_gm_signature_area(unsigned char *tail, int tailLen, const unsigned char *sig,
                            int sigLen);

// SignerInfo DER (see CP7Dispose::PackageSignerInfo).
int signer_info(bool gm, const X509 *cert, const char *digestName, const unsigned char *sig,
                int sigLen, der::Buf *out);

// The AlgorithmIdentifier of a digest name (MORVANE_ERR_ALG_NAME).
int digest_alg_id(const char *digestName, der::Buf *out);

// ContentInfo { type, [0] { SEQUENCE { version, ... } } }: *body gets the
// inner SEQUENCE's fields behind the version. Neither the type nor the
// version is checked.
int read_content_body(der::Cursor c, der::Cursor *body);

// GM or RSA from the outer content type (MORVANE_ERR_P7_TYPE otherwise).
int read_kind(der::Cursor c, bool *gm);

// The PKCS#7 content types the service writes and reads.
enum ContentType { TYPE_SIGNED, TYPE_ENVELOPED, TYPE_SIGNED_ENVELOPED };

// The kind of a content type (OID content octets) that must be `want`:
// GM or RSA; another of the types above `otherType`, anything else
// MORVANE_ERR_P7_TYPE.
int type_kind(const der::Cursor &oid, ContentType want, int otherType, bool *gm);

// Partial mode: the head ContentInfo { type, [0] { SEQUENCE { version, ...
// } } } of a structure of type `want` (type_kind's codes), each element
// ending where its parent does; *body reads the SEQUENCE's fields behind
// the version.
int read_partial_head(der::Partial top, ContentType want, int otherType, bool *gm, der::Partial *body);

// 0 when the parent's extent has been read to its end, else
// MORVANE_ERR_DER_DATA (slack behind the last element read).
inline int ends(const der::Partial &parent) { return parent.at_end() ? MORVANE_OK : MORVANE_ERR_DER_DATA; }

// The digest name of the first AlgorithmIdentifier in a digestAlgorithms
// SET's content (MORVANE_ERR_ALG_OID when unknown).
int set_digest_name(der::Cursor set, const char **name);

// The first SignerInfo of `data`: its digest name and signature.
int read_signer_info(der::Cursor data, const char **digestName, der::Cursor *sig);

// The first certificate of a certificate set's content
// (MORVANE_ERR_D2I_X509).
int read_first_cert(der::Cursor certs, X509 **cert);

// The issuer Name and serial-number INTEGER elements (whole, header
// included) of the first RecipientInfo of an EnvelopedData or a
// SignedAndEnvelopedData.
int read_recipient_id(der::Cursor c, der::Cursor *issuer, der::Cursor *serial);

}  // namespace p7
}  // namespace MorvaneEx

#endif
