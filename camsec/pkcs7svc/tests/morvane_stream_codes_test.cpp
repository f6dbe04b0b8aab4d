// The edge cases of the signing, verification and envelope streams as one
// table: each row drives the streams to one result code.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CMorvaneEx.h"
#include "morvane_pki_util.h"
#include "morvane_stream_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using namespace morvane_stream;

// The key and certificate come from the same party, so a row breaks just the digest, length or
// flags it passes. The handle is an output: rows that expect a refusal pass h uninitialised and
// never use it afterwards.
int signInit(CMorvaneEx &m, const Party &p, const char *digest, int totalLen, int flags, long long &h) {
    return m.P7Sign_Init(h, p.key.data(), len(p.key), p.cert.data(), len(p.cert), digest, totalLen, flags);
}

// Makes well-formed input for the verification rows with the one-shot P7Sign, on an object of its
// own so that nothing is left in the one under test. The party's own flags are ORed in, so a
// caller adds only extras such as FLAG_DETACHED. A failed signing is reported here, but the
// function still returns.
Bytes signedData(const Party &p, const Bytes &data, int flags) {
    CMorvaneEx m;
    Out o;
    EXPECT_EQ(0, m.P7Sign(p.key.data(), len(p.key), p.cert.data(), len(p.cert), p.digest(), data.data(), len(data),
                          p.flags() | flags, &o.p, o.len));
    return o.bytes();
}

TEST(StreamCodes, EdgeCasesOfTheSigningVerificationAndEnvelopeStreams) {
    Party &sm2 = party(true), &rsa = party(false);
    const Bytes data = p7test::random_bytes(150);
    const Bytes rsaAttached = signedData(rsa, data, 0), gmAttached = signedData(sm2, data, 0);
    // The flips go into copies, since other rows still need rsaAttached intact.
    Bytes rsaTampered = rsaAttached, gmTampered = gmAttached;
    flipInside(rsaTampered, data, 10);
    flipInside(gmTampered, data, 10);
    const Bytes d = str("abc");

    // The lambdas capture the locals above by reference, so the table must be run inside this
    // test. A row returns the code of its last step; earlier steps are checked within the row, or
    // by the stream helpers, which also check that a failed stream is closed.
    const struct {
        const char *name;
        std::function<int(CMorvaneEx &)> run;
        int rc;
    } rows[] = {
        {"P7Sign_Init, flags 8", [&](CMorvaneEx &m) { long long h; return signInit(m, rsa, "SHA256", 3, 8, h); },
         code(0xA2A00001u)},
        {"P7Sign_Init, totalLen 0", [&](CMorvaneEx &m) { long long h; return signInit(m, rsa, "SHA256", 0, 0, h); },
         code(0xA2A00006u)},
        {"P7Sign_Init, sha1 with FLAG_GM",
         [&](CMorvaneEx &m) { long long h; return signInit(m, sm2, "sha1", 3, FLAG_GM, h); }, code(0xA2A0001Eu)},
        {"P7Sign_Init, an RSA certificate with FLAG_GM",
         [&](CMorvaneEx &m) { long long h; return signInit(m, rsa, "SM3", 3, FLAG_GM, h); }, code(0xA2A00031u)},
        {"P7Sign_Update past the declared length",
         [&](CMorvaneEx &m) {
             // Three bytes go in against a declared total of 2, so Update itself must refuse the
             // piece. In the next row 3 bytes of 4 are fed and only Final can notice the gap.
             return p7SignStream(m, rsa, rsa.cert, "SHA256", 0, 2, d, {3}, false).rc;
         },
         code(0xA2A00007u)},
        {"P7Sign_Final short of the declared length",
         [&](CMorvaneEx &m) { return p7SignStream(m, rsa, rsa.cert, "SHA256", 0, 4, d, {3}, false).rc; },
         code(0xA2A00007u)},
        {"P7Sign_Update after Final",
         [&](CMorvaneEx &m) {
             long long h = 0;
             Out o, last;
             int info = 0;
             EXPECT_EQ(0, signInit(m, rsa, "SHA256", 3, FLAG_DETACHED, h));
             // Final succeeds here although none of the 3 declared bytes were fed: the flag is
             // FLAG_DETACHED, while the row above, with flags 0, fails when short. Success matters
             // because the row is about a handle that was finished normally.
             EXPECT_EQ(0, m.P7Sign_Final(h, rsa.cert.data(), len(rsa.cert), nullptr, 0, &last.p, last.len));
             return m.P7Sign_Update(h, rsa.cert.data(), len(rsa.cert), d.data(), 3, &o.p, o.len, info);
         },
         kNoIndex},
        {"P7AttachVerifySign, a first piece of 99 bytes",
         [&](CMorvaneEx &m) { return attachVerify(m, rsaAttached, {99, rsaAttached.size() - 99}, false, {}).rc; },
         code(0xA2A00007u)},
        {"P7AttachVerifySign, a GM flag other than Init's",
         [&](CMorvaneEx &m) { return attachVerify(m, rsaAttached, {rsaAttached.size()}, true, sm2.cert).rc; },
         code(0xA2A00035u)},
        {"P7DetachVerifySign_Init, an attached SignedData",
         [&](CMorvaneEx &m) { return detachVerify(m, rsaAttached, data, {data.size()}).rc; }, code(0xA2A00035u)},
        {"P7AttachVerifySign, RSA content tampered",
         [&](CMorvaneEx &m) { return attachVerify(m, rsaTampered, {rsaTampered.size()}, false, {}).rc; },
         code(0xA2A00213u)},
        {"P7AttachVerifySign, GM content tampered",
         [&](CMorvaneEx &m) { return attachVerify(m, gmTampered, {gmTampered.size()}, true, sm2.cert).rc; },
         code(0xA2A0F00Bu)},
        {"P7AttachVerifySign_Update after Final",
         [&](CMorvaneEx &m) {
             long long h = 0;
             const char *name = nullptr;
             Out cert, o;
             int contentLen = 0;
             EXPECT_EQ(0, m.P7AttachVerifySign_Init(h, nullptr, 0, false));
             // No input was fed, so Final has to fail; the exact code is left open. The row shows
             // that even a failing Final removes the handle.
             EXPECT_NE(0, m.P7AttachVerifySign_Final(h, &name, &cert.p, cert.len));
             return m.P7AttachVerifySign_Update(h, rsaAttached.data(), len(rsaAttached), &o.p, o.len, contentLen);
         },
         kNoIndex},
        {"P7DetachVerifySign_Update after Final",
         [&](CMorvaneEx &m) {
             // The signature covers 150 bytes of content, and Final is called before any of them
             // are fed, so it cannot succeed.
             const Bytes detached = signedData(rsa, data, FLAG_DETACHED);
             long long h = 0;
             const char *name = nullptr;
             Out cert;
             EXPECT_EQ(0, m.P7DetachVerifySign_Init(h, detached.data(), len(detached)));
             EXPECT_NE(0, m.P7DetachVerifySign_Final(h, &name, &cert.p, cert.len));
             return m.P7DetachVerifySign_Update(h, data.data(), len(data));
         },
         kNoIndex},
        {"P7Envelope_Init without a certificate",
         [&](CMorvaneEx &m) { long long h; return m.P7Envelope_Init(h, nullptr, 0, "SM4", 3); }, 7015},
        {"P7Envelope_Update after Final",
         [&](CMorvaneEx &m) {
             long long h = 0;
             Out p7, o;
             EXPECT_EQ(0, m.P7Envelope_Init(h, sm2.cert.data(), len(sm2.cert), "SM4", 3));
             // An envelope over no content at all is valid: Final directly after Init returns 0.
             EXPECT_EQ(0, m.P7Envelope_Final(h, &p7.p, p7.len));
             return m.P7Envelope_Update(h, d.data(), 3, &o.p, o.len);
         },
         kNoIndex},
        {"P7DecryptEnvelope_Update after Final",
         [&](CMorvaneEx &m) {
             long long h = 0;
             Out o, last;
             EXPECT_EQ(0, m.P7DecryptEnvelope_Init(h));
             // The key-less Init succeeds, and with no message fed Final reports the failure. A
             // null name pointer is accepted here.
             EXPECT_EQ(code(0xA2A0000Bu), m.P7DecryptEnvelope_Final(h, nullptr, &last.p, last.len));
             return m.P7DecryptEnvelope_Update(h, d.data(), 3, &o.p, o.len);
         },
         kNoIndex},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a new object, so a stream left open by one row cannot be found by the
        // next.
        CMorvaneEx m;
        EXPECT_EQ(r.rc, r.run(m));
    }
}

}  // namespace
