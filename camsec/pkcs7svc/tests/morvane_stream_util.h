#ifndef CAMSEC_PKCS7SVC_TESTS_MORVANE_STREAM_UTIL_H
#define CAMSEC_PKCS7SVC_TESTS_MORVANE_STREAM_UTIL_H

// Helpers of the stream tests: cutting inputs into pieces, the splits every
// stream is run with, and each stream driven over a whole input. A driver
// that sees a piece fail checks that the stream is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "morvane_pki_util.h"
#include "test_seed.h"

namespace morvane_stream {

using morvane_pki::Bytes;
using morvane_pki::code;
using morvane_pki::Out;

const int kNoIndex = code(0xA2A00003u);

// How an input is cut: pieces of `size` bytes (the last one shorter), the
// whole input as one piece (size 0), or random pieces of 1 to `size` bytes.
struct Split {
    const char *name;
    int size;
    bool random;
};

// Pieces of 1, 7 and 100 bytes, the whole, and a random cut.
const Split kSplits[] = {{"Byte", 1, false}, {"Seven", 7, false}, {"Hundred", 100, false},
                         {"Whole", 0, false}, {"Random", 64, true}};

inline std::string splitName(const ::testing::TestParamInfo<Split> &info) { return info.param.name; }

// The lengths of the pieces of n bytes. `first` (when above 0) is the
// first piece's length; `quantum` rounds every piece but the last up to a
// multiple of it (Base64 text cut at whole groups).
inline std::vector<size_t> pieces(const Split &s, size_t n, size_t first = 0, size_t quantum = 1,
                                  uint32_t salt = 0) {
    std::mt19937 rng = testsupport::rng(salt + 0x5157u);
    std::vector<size_t> out;
    size_t at = 0;
    auto take = [&](size_t k) {
        k = std::max<size_t>(quantum, (k + quantum - 1) / quantum * quantum);
        k = std::min(k, n - at);
        out.push_back(k);
        at += k;
    };
    if (first > 0 && n > 0) take(first);
    while (at < n) {
        if (s.size == 0)
            take(n - at);
        else if (s.random)
            take(1 + rng() % static_cast<unsigned>(s.size));
        else
            take(static_cast<size_t>(s.size));
    }
    return out;
}

// Consecutive slices of `b` of the given lengths.
inline std::vector<Bytes> cut(const Bytes &b, const std::vector<size_t> &lengths) {
    std::vector<Bytes> out;
    size_t at = 0;
    for (size_t k : lengths) {
        out.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + k));
        at += k;
    }
    return out;
}

inline void append(Bytes &to, const Out &o) {
    if (o.p && o.len > 0) to.insert(to.end(), o.p, o.p + o.len);
}

inline int len(const Bytes &b) { return static_cast<int>(b.size()); }
inline const unsigned char *ptr(const Bytes &b) { return b.empty() ? nullptr : b.data(); }

// What a verification or decryption stream gives.
struct Result {
    int rc = -1;
    Bytes content, cert;
    std::string name;  // digest or cipher name
    int contentLen = -1;
};

// Ends a verification stream through `final` (its Final with the handle
// bound): a failed Final hands out nothing, and the handle is gone after it
// either way.
template <class Final> void finishVerify(Result &r, Final final) {
    const char *name = nullptr;
    Out cert;
    r.rc = final(&name, &cert.p, cert.len);
    if (r.rc != 0) {
        EXPECT_TRUE(!name && !cert.p);
    }
    const char *again = nullptr;
    Out probe;
    EXPECT_EQ(kNoIndex, final(&again, &probe.p, probe.len));
    r.cert = cert.bytes();
    r.name = name ? name : "";
}

// After a failed Update the stream is closed: its Final finds no handle.
template <class Final> void expectClosed(Final final) {
    const char *name = nullptr;
    Out cert;
    EXPECT_EQ(kNoIndex, final(&name, &cert.p, cert.len));
}

// An attached SignedData through P7AttachVerifySign in the given pieces.
inline Result attachVerify(MorvaneEx::CMorvaneEx &m, const Bytes &p7, const std::vector<size_t> &lengths, bool gm,
                           const Bytes &initCert) {
    Result r;
    long long h = 0;
    r.rc = m.P7AttachVerifySign_Init(h, ptr(initCert), len(initCert), gm);
    if (r.rc != 0) return r;
    auto final = [&](const char **name, unsigned char **cert, int &certLen) {
        return m.P7AttachVerifySign_Final(h, name, cert, certLen);
    };
    for (const Bytes &piece : cut(p7, lengths)) {
        Out o;
        r.rc = m.P7AttachVerifySign_Update(h, piece.data(), len(piece), &o.p, o.len, r.contentLen);
        if (r.rc != 0) {
            EXPECT_EQ(nullptr, o.p);
            expectClosed(final);
            return r;
        }
        append(r.content, o);
    }
    finishVerify(r, final);
    return r;
}

// A detached SignedData and its content, in the given pieces, through
// P7DetachVerifySign.
inline Result detachVerify(MorvaneEx::CMorvaneEx &m, const Bytes &p7, const Bytes &content,
                           const std::vector<size_t> &lengths) {
    Result r;
    long long h = 0;
    r.rc = m.P7DetachVerifySign_Init(h, ptr(p7), len(p7));
    if (r.rc != 0) return r;
    auto final = [&](const char **name, unsigned char **cert, int &certLen) {
        return m.P7DetachVerifySign_Final(h, name, cert, certLen);
    };
    for (const Bytes &piece : cut(content, lengths)) {
        r.rc = m.P7DetachVerifySign_Update(h, piece.data(), len(piece));
        if (r.rc != 0) {
            expectClosed(final);
            return r;
        }
    }
    finishVerify(r, final);
    return r;
}

// An EnvelopedData through the decrypt stream in the given pieces (no key:
// the key-less Init).
inline Result decrypt(MorvaneEx::CMorvaneEx &m, const Bytes &key, const Bytes &p7,
                      const std::vector<size_t> &lengths) {
    Result r;
    long long h = 0;
    r.rc = key.empty() ? m.P7DecryptEnvelope_Init(h) : m.P7DecryptEnvelope_Init(h, key.data(), len(key));
    if (r.rc != 0) return r;
    const char *name = nullptr;
    Out last;
    for (const Bytes &piece : cut(p7, lengths)) {
        Out o;
        r.rc = m.P7DecryptEnvelope_Update(h, piece.data(), len(piece), &o.p, o.len);
        if (r.rc != 0) {
            EXPECT_EQ(nullptr, o.p);
            EXPECT_EQ(kNoIndex, m.P7DecryptEnvelope_Final(h, &name, &last.p, last.len));
            return r;
        }
        append(r.content, o);
    }
    r.rc = m.P7DecryptEnvelope_Final(h, &name, &last.p, last.len);
    if (r.rc != 0) {
        EXPECT_TRUE(!name && !last.p);
    }
    Out probe;
    EXPECT_EQ(kNoIndex, m.P7DecryptEnvelope_Final(h, nullptr, &probe.p, probe.len));
    append(r.content, last);
    r.name = name ? name : "";
    return r;
}

// Content through the envelope stream in the given pieces.
inline Result envelope(MorvaneEx::CMorvaneEx &m, const Bytes &cert, const std::string &cipher, const Bytes &content,
                       const std::vector<size_t> &lengths) {
    Result r;
    long long h = 0;
    r.rc = m.P7Envelope_Init(h, ptr(cert), len(cert), cipher.c_str(), static_cast<int>(cipher.size()));
    if (r.rc != 0) return r;
    Out p7;
    for (const Bytes &piece : cut(content, lengths)) {
        Out o;
        r.rc = m.P7Envelope_Update(h, piece.data(), len(piece), &o.p, o.len);
        EXPECT_TRUE(!o.p && o.len == 0);
        if (r.rc != 0) {
            EXPECT_EQ(kNoIndex, m.P7Envelope_Final(h, &p7.p, p7.len));
            return r;
        }
    }
    r.rc = m.P7Envelope_Final(h, &p7.p, p7.len);
    Out probe;
    EXPECT_EQ(kNoIndex, m.P7Envelope_Final(h, &probe.p, probe.len));
    r.content = p7.bytes();
    return r;
}

// What the signing stream gives: every output piece, and the last
// headInfo.
struct Signed {
    int rc = -1;
    std::vector<Bytes> out;
    Bytes joined;
    int headInfo = -1;
};

// Input through P7Sign_Init/_Update/_Final: the pieces to Update, and the
// last of them to Final instead when lastToFinal.
inline Signed p7SignStream(MorvaneEx::CMorvaneEx &m, const morvane_pki::Party &p, const Bytes &cert,
                           const char *digest, int flags, int totalLen, const Bytes &input,
                           const std::vector<size_t> &lengths, bool lastToFinal) {
    Signed s;
    long long h = 0;
    s.rc = m.P7Sign_Init(h, p.key.data(), len(p.key), cert.data(), len(cert), digest, totalLen, flags);
    if (s.rc != 0) return s;
    std::vector<Bytes> in = cut(input, lengths);
    Bytes last;
    if (lastToFinal && !in.empty()) {
        last = in.back();
        in.pop_back();
    }
    for (const Bytes &piece : in) {
        Out o;
        s.rc = m.P7Sign_Update(h, cert.data(), len(cert), piece.data(), len(piece), &o.p, o.len, s.headInfo);
        if (s.rc != 0) {
            EXPECT_EQ(nullptr, o.p);
            EXPECT_EQ(kNoIndex, m.P7Sign_Final(h, cert.data(), len(cert), nullptr, 0, &o.p, o.len));
            return s;
        }
        s.out.push_back(o.bytes());
        append(s.joined, o);
    }
    Out o, probe;
    s.rc = m.P7Sign_Final(h, cert.data(), len(cert), ptr(last), len(last), &o.p, o.len);
    if (s.rc != 0) {
        EXPECT_EQ(nullptr, o.p);
    }
    EXPECT_EQ(kNoIndex, m.P7Sign_Final(h, cert.data(), len(cert), nullptr, 0, &probe.p, probe.len));
    s.out.push_back(o.bytes());
    append(s.joined, o);
    return s;
}

}  // namespace morvane_stream

#endif
