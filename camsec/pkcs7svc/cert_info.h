#ifndef CAMSEC_PKCS7SVC_CERT_INFO_H
#define CAMSEC_PKCS7SVC_CERT_INFO_H

// What the service reads from an X.509 certificate: the kind of its subject
// key (GM or RSA), its issuer Name and serial number as DER, its own DER and
// the RSA modulus size. The key kind comes from the key itself, so an SM2
// certificate issued by an RSA CA is GM and a P-256 certificate is neither.

#include <openssl/x509.h>

#include "der_writer.h"

namespace MorvaneEx {
namespace cert {

enum KeyKind { KEY_GM, KEY_RSA };

// SM2 subject key: KEY_GM; RSA: KEY_RSA; any other key MORVANE_ERR_CERT_FLAG.
// No certificate MORVANE_ERR_X509_NULL, no decodable key
// MORVANE_ERR_X509_GET_PUBKEY.
int key_kind(const X509 *cert, KeyKind *kind);

// 0 when the key kind is the one `gm` asks for, else MORVANE_ERR_CERT_FLAG
// (or key_kind's failure).
int check_kind(const X509 *cert, bool gm);

// The issuer Name's DER (MORVANE_ERR_X509_ISSUER when there is none).
int issuer_der(const X509 *cert, der::Buf *out);

// The serial number as the certificate's own INTEGER element, so a serial
// with its top bit set keeps its leading 00 octet (MORVANE_ERR_X509_SERIAL).
int serial_der(const X509 *cert, der::Buf *out);

// The certificate's DER (MORVANE_ERR_I2D_X509).
int cert_der(const X509 *cert, der::Buf *out);

// The RSA modulus size in bytes; MORVANE_ERR_CERT_FLAG for another key.
int rsa_modulus_bytes(const X509 *cert, int *bytes);

}  // namespace cert
}  // namespace MorvaneEx

#endif
