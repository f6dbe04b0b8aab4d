#ifndef CAMSEC_PKCS7SVC_PKCS10_WRITER_H
#define CAMSEC_PKCS7SVC_PKCS10_WRITER_H

// The one PKCS#10 CertificationRequest writer behind the service library's
// CN-only members and the camera API's C, O, CN functions:
//
//   CertificationRequest ::= SEQUENCE { CertificationRequestInfo,
//                                       signatureAlgorithm, BIT STRING 00 || sig }
//   CertificationRequestInfo ::= SEQUENCE { INTEGER 0, Name,
//       SubjectPublicKeyInfo { algorithm, BIT STRING 00 || key } }   (no attributes)
//
// SM2 form: ecPublicKey on the SM2 curve, SM2-with-SM3; RSA form:
// rsaEncryption, sha1WithRSAEncryption (both with NULL parameters). The Name
// is SEQUENCE { SET { SEQUENCE { OID, PrintableString } } ... } in the order
// C, O, CN, or CN alone. Key, signature and values are written as given;
// callers check their arguments.

#include "der_writer.h"

namespace MorvaneEx {
namespace pkcs10 {

struct Value {
    const unsigned char *p = nullptr;
    int len = 0;
    // Present: bytes and a length of at least 1.
    bool given() const { return p && len > 0; }
};

struct Subject {
    Value cn, o, c;
    bool cnOnly = false;  // a Name of the common name alone
    // Every value the Name holds is given.
    bool complete() const { return cn.given() && (cnOnly || (o.given() && c.given())); }
};

// What to write: the Name, the CertificationRequestInfo or the whole
// request (which needs the signature).
enum class Element { Name, RequestInfo, Request };

// Writes the element into *out; 0, MORVANE_ERR_MALLOC or
// MORVANE_ERR_DATA_TOO_LONG.
int write(Element element, const Subject &subject, const Value &key, const Value &sig, bool sm2,
          der::Buf *out);

// The writers' common form: missingCode when out or outLen is NULL, the
// subject is not complete, or the key (RequestInfo, Request) or the
// signature (Request) is missing or empty; else write() into a new malloc
// buffer at *out. On failure *out is NULL and *outLen 0 (when given).
int package(Element element, const Subject &subject, const Value &key, const Value &sig, bool sm2,
            int missingCode, unsigned char **out, int *outLen);

}  // namespace pkcs10
}  // namespace MorvaneEx

#endif
