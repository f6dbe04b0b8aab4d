// The PKCS#10 CertificationRequest writer.

#include "pkcs10_writer.h"

namespace MorvaneEx {
namespace pkcs10 {

namespace {

using der::Node;

// Attribute types: countryName, organizationName, commonName (2.5.4.6, .10, .3).
const unsigned char kOidC[] = {0x06, 0x03, 0x55, 0x04, 0x06};
const unsigned char kOidO[] = {0x06, 0x03, 0x55, 0x04, 0x0A};
const unsigned char kOidCN[] = {0x06, 0x03, 0x55, 0x04, 0x03};

const unsigned char kVersion0[] = {0x02, 0x01, 0x00};
const unsigned char kBitStringNoUnusedBits[] = {0x00};

// ecPublicKey (1.2.840.10045.2.1) with the SM2 curve (1.2.156.10197.1.301).
const unsigned char kSm2KeyAlg[] = {0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                    0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// rsaEncryption (1.2.840.113549.1.1.1), NULL.
const unsigned char kRsaKeyAlg[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                    0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
// SM2 with SM3 (1.2.156.10197.1.501), NULL.
const unsigned char kSm2SigAlg[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75, 0x05, 0x00};
// sha1WithRSAEncryption (1.2.840.113549.1.1.5), NULL.
const unsigned char kRsaSigAlg[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                    0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};

Node raw(const Value &v) { return Node::raw(v.p, v.p && v.len > 0 ? static_cast<size_t>(v.len) : 0); }

// SET { SEQUENCE { type, PrintableString value } }: one relative
// distinguished name; the nodes live in the object.
struct Rdn {
    Node type, text, value, atv, set;
    Rdn(const unsigned char *oid, size_t oidLen, const Value &v)
        : type(Node::raw(oid, oidLen)),
          text(raw(v)),
          value(Node::tlv(DER_PRINTABLE_STRING, {&text})),
          atv(Node::tlv(DER_SEQUENCE, {&type, &value})),
          set(Node::tlv(DER_SET, {&atv})) {}
    Rdn(const Rdn &) = delete;
    Rdn &operator=(const Rdn &) = delete;
};

}  // namespace

int write(Element element, const Subject &subject, const Value &key, const Value &sig, bool sm2, der::Buf *out) {
    const Rdn c(kOidC, sizeof kOidC, subject.c);
    const Rdn o(kOidO, sizeof kOidO, subject.o);
    const Rdn cn(kOidCN, sizeof kOidCN, subject.cn);
    const Node name = subject.cnOnly ? Node::tlv(DER_SEQUENCE, {&cn.set})
                                     : Node::tlv(DER_SEQUENCE, {&c.set, &o.set, &cn.set});
    if (element == Element::Name) return der::encode(name, out);

    const Node version = Node::raw(kVersion0, sizeof kVersion0);
    const Node keyAlg = sm2 ? Node::raw(kSm2KeyAlg, sizeof kSm2KeyAlg) : Node::raw(kRsaKeyAlg, sizeof kRsaKeyAlg);
    const Node noUnusedBits = Node::raw(kBitStringNoUnusedBits, sizeof kBitStringNoUnusedBits);
    const Node keyBytes = raw(key);
    const Node keyBits = Node::tlv(DER_BIT_STRING, {&noUnusedBits, &keyBytes});
    const Node spki = Node::tlv(DER_SEQUENCE, {&keyAlg, &keyBits});
    const Node info = Node::tlv(DER_SEQUENCE, {&version, &name, &spki});
    if (element == Element::RequestInfo) return der::encode(info, out);

    const Node sigAlg = sm2 ? Node::raw(kSm2SigAlg, sizeof kSm2SigAlg) : Node::raw(kRsaSigAlg, sizeof kRsaSigAlg);
    const Node sigBytes = raw(sig);
    const Node sigBits = Node::tlv(DER_BIT_STRING, {&noUnusedBits, &sigBytes});
    const Node request = Node::tlv(DER_SEQUENCE, {&info, &sigAlg, &sigBits});
    return der::encode(request, out);
}

int package(Element element, const Subject &subject, const Value &key, const Value &sig, bool sm2,
            int missingCode, unsigned char **out, int *outLen) {
    if (out) *out = nullptr;
    if (outLen) *outLen = 0;
    if (!out || !outLen || !subject.complete() || (element != Element::Name && !key.given()) ||
        (element == Element::Request && !sig.given()))
        return missingCode;
    der::Buf buf;
    const int rc = write(element, subject, key, sig, sm2, &buf);
    if (rc != MORVANE_OK) return rc;
    buf.release_to(out, *outLen);
    return MORVANE_OK;
}

}  // namespace pkcs10
}  // namespace MorvaneEx
