// Demonstration: the PKCS#7 service and the PFX functions of the camera
// security library, in software (no security device), with an RSA key and
// certificate made for the occasion: DIR/service_key.der (PKCS#8 DER),
// DIR/service_cert.pem and .der, and the PFX password in
// DIR/pfx_password.txt.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "VOQMorvaneExErrorMessage.h"
#include "sm_wrapper.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool read_file(const std::string &path, Bytes *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string &path, const void *p, size_t n) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(p, 1, n, f) == n;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::perror(path.c_str());
    return ok;
}

bool report(const char *what, int rc) {
    if (rc == MORVANE_OK) return true;
    unsigned char *text = nullptr;
    int textLen = 0;
    CVOQMorvaneExErrorMessage::GetErrorcodeMessage(rc, &text, textLen);
    std::printf("%-28s failed: 0x%08x %s\n", what, static_cast<unsigned>(rc),
                text ? reinterpret_cast<const char *>(text) : "");
    std::free(text);
    return false;
}

// A SignedData of the message (attached, SHA-256, PKCS#7 identifiers) with
// the key and certificate, written to dir for `openssl cms -verify`.
bool sign(MorvaneEx::CMorvaneEx &service, const std::string &dir, const Bytes &key, const Bytes &cert) {
    static const char msg[] = "camera event 42, signed with RSA";
    unsigned char *p7 = nullptr;
    int p7Len = 0;
    const int rc = service.P7Sign(key.data(), static_cast<int>(key.size()), cert.data(), static_cast<int>(cert.size()),
                                  "SHA256", reinterpret_cast<const unsigned char *>(msg),
                                  static_cast<int>(std::strlen(msg)), 0, &p7, p7Len);
    if (!report("P7Sign", rc)) return false;
    const std::string msgPath = dir + "/p7sign_message.txt", p7Path = dir + "/p7sign_rsa.der";
    const bool ok = write_file(msgPath, msg, std::strlen(msg)) && write_file(p7Path, p7, static_cast<size_t>(p7Len));
    std::free(p7);
    if (!ok) return false;
    std::printf("%-28s %s\n", "message", msgPath.c_str());
    std::printf("%-28s %s (%d bytes)\n", "RSA SignedData (P7Sign)", p7Path.c_str(), p7Len);
    return true;
}

// An EnvelopedData for the certificate's holder (triple DES, the key
// wrapped with RSA), made by the envelope stream from the message in
// pieces, written to dir for `openssl cms -decrypt`.
bool envelope(MorvaneEx::CMorvaneEx &service, const std::string &dir, const Bytes &cert) {
    static const char msg[] = "camera event 43, enveloped for the certificate's holder in three pieces";
    static const char cipher[] = "DES-EDE3-CBC";
    long long handle = 0;
    int rc = service.P7Envelope_Init(handle, cert.data(), static_cast<int>(cert.size()), cipher,
                                     static_cast<int>(sizeof cipher - 1));
    if (!report("P7Envelope_Init", rc)) return false;
    const size_t len = std::strlen(msg), cuts[] = {0, 10, 37, len};
    for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i) {
        unsigned char *out = nullptr;
        int outLen = 0;
        rc = service.P7Envelope_Update(handle, reinterpret_cast<const unsigned char *>(msg) + cuts[i],
                                       static_cast<int>(cuts[i + 1] - cuts[i]), &out, outLen);
        std::free(out);
        if (!report("P7Envelope_Update", rc)) {
            unsigned char *rest = nullptr;
            int restLen = 0;
            service.P7Envelope_Final(handle, &rest, restLen);
            std::free(rest);
            return false;
        }
    }
    unsigned char *p7 = nullptr;
    int p7Len = 0;
    rc = service.P7Envelope_Final(handle, &p7, p7Len);
    if (!report("P7Envelope_Final", rc)) return false;
    const std::string msgPath = dir + "/envelope_message.txt", p7Path = dir + "/envelope_rsa.der";
    const bool ok = write_file(msgPath, msg, len) && write_file(p7Path, p7, static_cast<size_t>(p7Len));
    std::free(p7);
    if (!ok) return false;
    std::printf("%-28s %s\n", "message", msgPath.c_str());
    std::printf("%-28s %s (envelope stream, %d bytes)\n", "RSA EnvelopedData", p7Path.c_str(), p7Len);
    return true;
}

// The certificate and key packed into a PFX under the password (its first
// line), written to dir for `openssl pkcs12 -legacy`.
bool pack(const std::string &dir, const Bytes &key, const Bytes &certDer, const Bytes &passwordFile) {
    std::string password(passwordFile.begin(), passwordFile.end());
    password.erase(std::min(password.find('\n'), password.size()));
    unsigned char *pfx = nullptr;
    int pfxLen = 0;
    const int rc = EVP_GenPFXFromCertAndKey(certDer.data(), static_cast<int>(certDer.size()), key.data(),
                                            static_cast<int>(key.size()), &pfx, &pfxLen, password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    if (rc != 0) {
        std::printf("%-28s failed: %d\n", "EVP_GenPFXFromCertAndKey", rc);
        return false;
    }
    const std::string path = dir + "/service.pfx";
    const bool ok = write_file(path, pfx, static_cast<size_t>(pfxLen));
    std::free(pfx);
    if (ok) std::printf("%-28s %s (EVP_GenPFXFromCertAndKey, %d bytes)\n", "PFX", path.c_str(), pfxLen);
    return ok;
}

}  // namespace

// camsec_service_demo DIR: reads the key and certificate from DIR and keeps
// what it makes there.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    Bytes key, cert, certDer, password;
    if (!read_file(dir + "/service_key.der", &key) || !read_file(dir + "/service_cert.pem", &cert) ||
        !read_file(dir + "/service_cert.der", &certDer) || !read_file(dir + "/pfx_password.txt", &password))
        return 1;
    MorvaneEx::CMorvaneEx service;
    const bool ok = sign(service, dir, key, cert) && envelope(service, dir, cert) && pack(dir, key, certDer, password);
    std::fill(password.begin(), password.end(), 0);
    return ok ? 0 : 1;
}
