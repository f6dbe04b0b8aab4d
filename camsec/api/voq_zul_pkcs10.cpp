// PKCS#10 certification requests for the container's signing key, with a
// subject of country, organisation and common name, signed in the device.

#define ZUL_LOG_SOURCE "voq_zul_pkcs10.cpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "pkcs10_writer.h"
#include "voq_zul_internal.h"
#include "zul_log.h"

namespace {

using MorvaneEx::pkcs10::Element;
using MorvaneEx::pkcs10::Subject;
using MorvaneEx::pkcs10::Value;

// Return codes of the three writers for a missing or empty argument.
constexpr int kSubjectNameMissing = 2965;
constexpr int kRequestInfoMissing = 3137;
constexpr int kRequestMissing = 3256;

constexpr size_t kSm2PointLen = 65;  // 04 || X || Y

using MallocPtr = std::unique_ptr<unsigned char, MorvaneEx::der::FreeDeleter>;

Subject subject_of(const unsigned char *cn, int cnLen, const unsigned char *o, int oLen, const unsigned char *c,
                   int cLen) {
    Subject s;
    s.cn = {cn, cnLen};
    s.o = {o, oLen};
    s.c = {c, cLen};
    return s;
}

// strlen of a subject value; 0 for NULL (a missing value), -1 for one too
// long for an int.
int text_len(const unsigned char *s) {
    if (!s) return 0;
    const size_t n = strlen(reinterpret_cast<const char *>(s));
    return n > INT_MAX ? -1 : static_cast<int>(n);
}

}  // namespace

int PackBufferToDER(const unsigned char *content, int length, MorvaneEx::tag_VOQ_ASN1_DER_TYPE tag,
                    unsigned char **out, int &outLen) {
    MorvaneEx::CP7Dispose p7;
    return p7.PackBufferToDER(content, length, tag, out, outLen);
}

int PackagePKCS10SubjectName(const unsigned char *cn, int cnLen, const unsigned char *o, int oLen,
                             const unsigned char *c, int cLen, unsigned char **out, int &outLen) {
    return MorvaneEx::pkcs10::package(Element::Name, subject_of(cn, cnLen, o, oLen, c, cLen), {}, {}, true,
                                      kSubjectNameMissing, out, &outLen);
}

int PackageCertificationRequestInfo(const unsigned char *cn, int cnLen, const unsigned char *o, int oLen,
                                    const unsigned char *c, int cLen, const unsigned char *pubKey, int pubKeyLen,
                                    unsigned char **out, int *outLen, int sm2) {
    return MorvaneEx::pkcs10::package(Element::RequestInfo, subject_of(cn, cnLen, o, oLen, c, cLen),
                                      {pubKey, pubKeyLen}, {}, sm2 != 0, kRequestInfoMissing, out, outLen);
}

int PackagePKCS10(const unsigned char *cn, int cnLen, const unsigned char *o, int oLen, const unsigned char *c,
                  int cLen, const unsigned char *pubKey, int pubKeyLen, const unsigned char *sig, int sigLen,
                  unsigned char **out, int &outLen, int sm2) {
    return MorvaneEx::pkcs10::package(Element::Request, subject_of(cn, cnLen, o, oLen, c, cLen),
                                      {pubKey, pubKeyLen}, {sig, sigLen}, sm2 != 0, kRequestMissing, out, &outLen);
}

int genPKCS10(void *hDev, const unsigned char *cn, const unsigned char *o, const unsigned char *c,
              unsigned char **out, unsigned int *outLen) {
    ZUL_FUNC_BEGIN();
    if (!out || !outLen) return param_error(__func__);
    *out = nullptr;
    *outLen = 0;
    const int cnLen = text_len(cn), oLen = text_len(o), cLen = text_len(c);

    // The container's signing key as 04 || X || Y.
    unsigned char pub[kSm2PointLen];
    pub[0] = 0x04;
    memcpy(pub + 1, g_stPubKey.XCoordinate + 32, 32);
    memcpy(pub + 33, g_stPubKey.YCoordinate + 32, 32);
    const int pubLen = static_cast<int>(sizeof pub);

    unsigned char *p = nullptr;
    int infoLen = 0;
    int rc = PackageCertificationRequestInfo(cn, cnLen, o, oLen, c, cLen, pub, pubLen, &p, &infoLen, 1);
    MallocPtr info(p);
    if (rc != 0) {
        ZUL_INFO("genPKCS10 Error, PackageCertificationRequestInfo");
        return rc;
    }
    unsigned int sigLen = 0;
    p = nullptr;
    rc = zul_p1Sign(hDev, reinterpret_cast<char *>(info.get()), infoLen, &p, &sigLen);
    MallocPtr sig(p);
    if (rc != 0) {
        ZUL_INFO("genPKCS10 Error, zul_p1Sign");
        return rc;
    }
    int requestLen = 0;
    p = nullptr;
    rc = PackagePKCS10(cn, cnLen, o, oLen, c, cLen, pub, pubLen, sig.get(), static_cast<int>(sigLen), &p,
                       requestLen, 1);
    MallocPtr request(p);
    if (rc != 0) {
        ZUL_INFO("genPKCS10 Error, PackagePKCS10");
        return rc;
    }
    MorvaneEx::CMorvaneEx service;
    int textLen = 0;
    p = nullptr;
    rc = service.Base64Encode(request.get(), requestLen, &p, textLen);
    MallocPtr text(p);
    if (rc != 0) {
        ZUL_INFO("genPKCS10 Error, Base64Encode");
        return rc;
    }
    *outLen = static_cast<unsigned int>(textLen);
    *out = text.release();
    ZUL_INFO("genPKCS10--request,len:%d,text,len:%d", requestLen, textLen);
    ZUL_FUNC_END();
    return 0;
}

extern "C" {

int zul_genPKCS10(void *hDev, unsigned char *cn, unsigned char *o, unsigned char *c, unsigned char **out,
                  unsigned int *outLen) {
    ZUL_FUNC_BEGIN();
    // The line names the signing step, which needs the device.
    if (!zul_init_completed(ZUL_LOG_SOURCE, __LINE__, "zul_p1Sign")) return NOT_INIT;
    const int rc = genPKCS10(hDev, cn, o, c, out, outLen);
    ZUL_FUNC_END();
    return rc;
}

}  // extern "C"
