// PKCS#10 requests with a subject of the common name alone.

#include "CP7Dispose.h"
#include "pkcs10_writer.h"

namespace MorvaneEx {

namespace {

// Return codes of the three writers for a missing argument.
constexpr int kSubjectNameMissing = 3173;
constexpr int kRequestInfoMissing = 2983;
constexpr int kRequestMissing = 3090;

pkcs10::Subject cn_only(const unsigned char *cn, int cnLen) {
    pkcs10::Subject s;
    s.cn = {cn, cnLen};
    s.cnOnly = true;
    return s;
}

}  // namespace

int CP7Dispose::PackagePKCS10SubjectName(const unsigned char *cn, int cnLen, unsigned char **out, int &outLen) {
    return pkcs10::package(pkcs10::Element::Name, cn_only(cn, cnLen), {}, {}, true, kSubjectNameMissing, out,
                           &outLen);
}

int CP7Dispose::PackageCertificationRequestInfo(const unsigned char *cn, int cnLen, const unsigned char *pubKey,
                                                int pubKeyLen, unsigned char **out, int &outLen, bool sm2) {
    return pkcs10::package(pkcs10::Element::RequestInfo, cn_only(cn, cnLen), {pubKey, pubKeyLen}, {}, sm2,
                           kRequestInfoMissing, out, &outLen);
}

int CP7Dispose::PackagePKCS10(const unsigned char *cn, int cnLen, const unsigned char *pubKey, int pubKeyLen,
                              const unsigned char *sig, int sigLen, unsigned char **out, int &outLen, bool sm2) {
    return pkcs10::package(pkcs10::Element::Request, cn_only(cn, cnLen), {pubKey, pubKeyLen}, {sig, sigLen}, sm2,
                           kRequestMissing, out, &outLen);
}

}  // namespace MorvaneEx
