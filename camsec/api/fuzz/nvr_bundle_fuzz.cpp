// libFuzzer target for the NVR certificate bundle, the content of a
// verified SignedData, taken apart as zul_verify_import_NVR_P7 does before
// it stores anything (read_nvr_bundle; no device). Against a plain model:
// - framing: 5 decimal digits n1 >= 1, n1 bytes, 5 digits n2 >= 1, n2
//   bytes, within the content (PARAM_ERROR otherwise);
// - each part begins with a certificate that OpenSSL's d2i_X509 reads
//   (GET_CERT_PUBKEY otherwise);
// - the file name is the signing certificate's first commonName, 1 to 30
//   of [A-Za-z0-9._-], and it and the name with "e" are not the SIP server
//   certificate's file (PARAM_ERROR otherwise).
// An accepted bundle points into the content at the parts and names them
// so, and the subject's one-line form (X509_NAME_oneline) shows the name as
// its "/CN=" text. A refusal leaves the bundle as it was.

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VOQzulConfig.h"
#include "voq_zul_internal.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

struct Model {
    int rc = PARAM_ERROR;
    size_t signAt = 0, signLen = 0, encAt = 0, encLen = 0;
    std::string name;
};

bool model_length(const uint8_t *data, size_t size, size_t *at, size_t *n) {
    if (size - *at < 5) return false;
    size_t v = 0;
    for (size_t i = 0; i < 5; ++i) {
        const uint8_t d = data[*at + i];
        if (d < '0' || d > '9') return false;
        v = v * 10 + static_cast<size_t>(d - '0');
    }
    *at += 5;
    *n = v;
    return v >= 1 && v <= size - *at;
}

X509 *read_cert(const uint8_t *p, size_t n) {
    const unsigned char *q = p;
    return d2i_X509(nullptr, &q, static_cast<long>(n));
}

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

Model model_of(const uint8_t *data, size_t size) {
    Model m;
    size_t at = 0;
    if (!model_length(data, size, &at, &m.signLen)) return m;
    m.signAt = at;
    at += m.signLen;
    if (!model_length(data, size, &at, &m.encLen)) return m;
    m.encAt = at;

    X509 *sign = read_cert(data + m.signAt, m.signLen);
    X509 *enc = read_cert(data + m.encAt, m.encLen);
    if (!sign || !enc) {
        m.rc = GET_CERT_PUBKEY;
    } else {
        const X509_NAME *subject = X509_get_subject_name(sign);
        const int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        const ASN1_STRING *cn = i >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)) : nullptr;
        std::string name = cn ? std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(cn)),
                                            static_cast<size_t>(ASN1_STRING_length(cn)))
                              : std::string();
        bool ok = !name.empty() && name.size() <= 30;
        for (char c : name) ok = ok && name_char(c);
        const std::string &sip = g_objVOQzulConfig.m_strSipSignCertFileName;
        if (ok && name != sip && name + "e" != sip) {
            m.rc = 0;
            m.name = name;
        }
    }
    X509_free(sign);
    X509_free(enc);
    return m;
}

// Whether the subject's one-line form has "/CN=" name followed by '/' or
// its end.
bool oneline_has_cn(const uint8_t *cert, size_t n, const std::string &name) {
    X509 *x = read_cert(cert, n);
    char *line = x ? X509_NAME_oneline(X509_get_subject_name(x), nullptr, 0) : nullptr;
    const std::string s = line ? line : "", cn = "/CN=" + name;
    OPENSSL_free(line);
    X509_free(x);
    for (size_t at = s.find(cn); at != std::string::npos; at = s.find(cn, at + 1))
        if (at + cn.size() == s.size() || s[at + cn.size()] == '/') return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;
    auto *content = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(content, data, size);

    NvrBundle bundle;
    bundle.name = "before";
    const int rc = read_nvr_bundle("nvr_bundle_fuzz", content, static_cast<int>(size), &bundle);
    const Model m = model_of(content, size);
    CHECK(rc == m.rc);
    if (rc != 0) {
        CHECK(!bundle.sign && !bundle.enc && bundle.signLen == 0 && bundle.encLen == 0);
        CHECK(bundle.name == "before" && bundle.encName.empty());
    } else {
        CHECK(bundle.sign == content + m.signAt && bundle.signLen == m.signLen);
        CHECK(bundle.enc == content + m.encAt && bundle.encLen == m.encLen);
        CHECK(bundle.name == m.name && bundle.encName == m.name + "e");
        CHECK(oneline_has_cn(bundle.sign, bundle.signLen, m.name));
    }
    std::free(content);
    return 0;
}
