// PKCS#7 envelope streams: an EnvelopedData written from content given in
// pieces, and one opened from pieces of any length, with the envelope
// one-shots' ciphers, keys and key wrapping.

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"
#include "CP7Dispose.h"
#include "cert_info.h"
#include "envelope_core.h"
#include "p7_internal.h"
#include "sign_core.h"

namespace MorvaneEx {

namespace {

using EnvTable = std::map<long long, st_P7Envelope *>;
using detail::kSymmDecrypt;
using detail::kSymmEncrypt;

// Room a cipher step may need beyond its input: two blocks.
constexpr size_t kCipherSlack = 32;

// The open stream of this direction, or end().
EnvTable::iterator findEnvelope(EnvTable &table, long long handle, bool encrypt) {
    auto it = table.find(handle);
    // Both directions share one table. A handle of the other direction is treated as unknown, so
    // giving an encryption handle to a decryption call returns MORVANE_ERR_NO_INDEX and leaves
    // that stream untouched.
    if (it != table.end() && it->second->bEncrypt != encrypt) return table.end();
    return it;
}

// Makes room for n more bytes in the record's buffer (at least doubling it).
int reserve(st_P7Envelope *rec, size_t n) {
    // With 100 bytes used of 128, a request for 60 needs 160 and gets the doubled 256; a request
    // for 300 needs 400, more than double, and gets exactly that. An empty record starts at 0, so
    // its first request is met exactly.
    const size_t need = static_cast<size_t>(rec->nDataLen) + n;
    if (need <= static_cast<size_t>(rec->nDataSize)) return MORVANE_OK;
    size_t size = static_cast<size_t>(rec->nDataSize) * 2;
    if (size < need) size = need;
    void *p = std::realloc(rec->pData, size);
    // When realloc fails the old block is still valid and still in rec->pData, so releasing the
    // record frees it.
    if (!p) return MORVANE_ERR_MALLOC;
    rec->pData = static_cast<unsigned char *>(p);
    rec->nDataSize = static_cast<int>(size);
    return MORVANE_OK;
}

int openRecord(CMorvaneEx &self, long long &handle, bool encrypt, st_P7Envelope **out) {
    const int rc = detail::newRecord(self, handle, out);
    // The direction is fixed here for the life of the record, and findEnvelope compares against
    // it.
    if (rc == MORVANE_OK) (*out)->bEncrypt = encrypt;
    return rc;
}

int insert(CMorvaneEx &self, st_P7Envelope *rec) {
    const int rc = detail::tableInsert(self.m_P7EnvelopeMap, rec->llHandle, rec);
    // A record that could not be inserted is gone after this call, so callers return the code at
    // once and do not touch rec again.
    if (rc != MORVANE_OK) detail::releaseP7Envelope(rec);
    return rc;
}

// ---- decryption ----

// The content key recovered with the private key given to Init, and the
// content cipher started; the key bytes are wiped once used.
int startDecryption(CMorvaneEx &self, st_P7Envelope *rec, const unsigned char *encKey, int encKeyLen,
                    const unsigned char *iv, int ivLen) {
    const envelope::CipherSpec &spec = envelope::cipher_of(rec->bGM);
    sign::OwnKey own;
    int rc = sign::load_key(self, rec->bGM, rec->pPrivateKey, rec->nPrivateKeyLen, &own);
    // Wiped and freed before rc is examined, so the private key bytes do not outlive this call
    // even when they fail to load. Nulling the pointer keeps releaseP7Envelope from freeing them
    // again. bHasKey stays true and from now on means that the cipher is running.
    OPENSSL_cleanse(rec->pPrivateKey, static_cast<size_t>(rec->nPrivateKeyLen));
    std::free(rec->pPrivateKey);
    rec->pPrivateKey = nullptr;
    rec->nPrivateKeyLen = 0;
    if (rc != MORVANE_OK) return rc;
    // An RSA envelope needs an RSA key (an SM2 key would not parse as the
    // GM layer's SM2_PRIVKEY in a GM one).
    if (!rec->bGM && EVP_PKEY_get_base_id(own.rsaKey.get()) != EVP_PKEY_RSA) return MORVANE_ERR_CERT_FLAG;
    sign::Secret key;
    // The unwrapped content key is only needed to start the cipher; it lives in a local that ends
    // with this function, while the cipher state stays in the record.
    if ((rc = envelope::unwrap_key(own, spec, encKey, encKeyLen, &key)) != MORVANE_OK) return rc;
    int blockSize = 0;
    return detail::cipherStart(kSymmDecrypt, spec.gm, spec.name, key.data(), key.size(), iv, ivLen, &rec->cipherCtx,
                               &rec->sm4Ctx, &blockSize);
}

// Ciphertext: counted against the declared length, and decrypted when the
// stream has the key (the last block held back).
int decryptPiece(st_P7Envelope *rec, const unsigned char *p, size_t n, unsigned char **out, int &outLen) {
    // Happens when a piece ends exactly where the head does.
    if (n == 0) return MORVANE_OK;
    // Bytes beyond the declared ciphertext length are an error, so nothing may follow the
    // ciphertext. With 10 bytes left, a piece of 12 is refused whole.
    if (n > static_cast<size_t>(rec->nCipherLeft)) return MORVANE_ERR_DER_DATA;
    rec->nCipherLeft -= static_cast<int>(n);
    // A stream opened without a key still checks the lengths but yields no content.
    if (!rec->bHasKey) return MORVANE_OK;
    unsigned char *buf = detail::zeroedBuffer(n + kCipherSlack);
    if (!buf) return MORVANE_ERR_MALLOC;
    int produced = 0;
    const int rc = detail::cipherUpdate(kSymmDecrypt, rec->cipherCtx, &rec->sm4Ctx, p, static_cast<int>(n), buf,
                                        n + kCipherSlack, &produced);
    // Producing nothing is normal for a short piece, since the cipher may hold it back; out then
    // stays null with MORVANE_OK. The buffer is wiped because it may hold plaintext.
    if (rc != MORVANE_OK || produced == 0) {
        OPENSSL_cleanse(buf, n + kCipherSlack);
        std::free(buf);
        return rc;
    }
    return detail::handOut(MORVANE_OK, buf, produced, out, outLen);
}

// Gathers the head until the streaming reader finds it complete, then
// starts the decryption and takes the ciphertext that came with it.
int takeHead(CMorvaneEx &self, st_P7Envelope *rec, const unsigned char *data, int dataLen, unsigned char **out,
             int &outLen) {
    // Read before anything is appended: it tells whether earlier bytes are waiting in pData. A
    // first piece is parsed where it lies and copied only if the head turns out incomplete.
    const bool gathering = rec->nDataLen > 0;
    if (gathering) {
        // The limit is on all bytes gathered for the head, and written as a subtraction so that
        // the sum cannot overflow.
        if (dataLen > LIMIT_P7.maxLen - rec->nDataLen) return LIMIT_P7.code;
        const int rc = reserve(rec, static_cast<size_t>(dataLen));
        if (rc != MORVANE_OK) return rc;
        std::memcpy(rec->pData + rec->nDataLen, data, static_cast<size_t>(dataLen));
        rec->nDataLen += dataLen;
        // The reader needs more than has come: nothing to read yet.
        if (rec->nDataLen < rec->nNeedLen) return MORVANE_OK;
    }
    const unsigned char *p = gathering ? rec->pData : data;
    const int n = gathering ? rec->nDataLen : dataLen;

    CP7Dispose reader;
    const char *name = nullptr;
    unsigned char *k = nullptr, *i = nullptr;
    int headLen = 0, needLen = 0, keyLen = 0, cipherLen = 0, ivLen = 0;
    int rc = reader.BackOutP7Envelope(p, n, headLen, needLen, &name, &k, keyLen, cipherLen, &i, ivLen);
    const der::Buf encKey = sign::adopt(k, keyLen), iv = sign::adopt(i, ivLen);
    if (rc != MORVANE_OK) return rc;
    // A head length of 0 with MORVANE_OK means that the head is not complete yet. needLen counts
    // from the start of the envelope, which is why it is compared with the whole gathered length.
    if (headLen == 0) {
        rec->nNeedLen = needLen;
        if (gathering) return MORVANE_OK;
        if ((rc = reserve(rec, static_cast<size_t>(dataLen))) != MORVANE_OK) return rc;
        std::memcpy(rec->pData, data, static_cast<size_t>(dataLen));
        rec->nDataLen = dataLen;
        return MORVANE_OK;
    }
    // From now on Update sends pieces straight to decryptPiece.
    rec->bParsed = true;
    // The kind is read from the cipher name in the head, as this stream gets no flags. It has to
    // be set before startDecryption, which picks the key format and cipher by it.
    rec->bGM = std::strcmp(name, envelope::kSm4Ecb.name) == 0;
    rec->nCipherLeft = cipherLen;
    if (rec->bHasKey && (rc = startDecryption(self, rec, encKey.data(), keyLen, iv.data(), ivLen)) != MORVANE_OK)
        return rc;
    // What follows the head in these bytes is already ciphertext: of 210 bytes with a head of 200,
    // the last 10 are decrypted now. p may point into rec->pData, so the buffer can be freed only
    // after this call.
    rc = decryptPiece(rec, p + headLen, static_cast<size_t>(n - headLen), out, outLen);
    // The head is read: its bytes are no longer needed.
    std::free(rec->pData);
    rec->pData = nullptr;
    rec->nDataLen = rec->nDataSize = 0;
    return rc;
}

}  // namespace

namespace detail {

void releaseP7Envelope(st_P7Envelope *rec) {
    if (!rec) return;
    EVP_CIPHER_CTX_free(rec->cipherCtx);
    X509_free(rec->pX509);
    std::free(rec->pData);
    std::free(rec->pEncKey);
    // Still set only if the stream ended before its head was complete; otherwise startDecryption
    // has already wiped and freed the key.
    if (rec->pPrivateKey) {
        OPENSSL_cleanse(rec->pPrivateKey, static_cast<size_t>(rec->nPrivateKeyLen));
        std::free(rec->pPrivateKey);
    }
    // The record holds the SM4 state as a member, so wiping it clears that state along with the
    // pointers.
    OPENSSL_cleanse(rec, sizeof *rec);
    std::free(rec);
}

}  // namespace detail

// ---- envelope ----

int CMorvaneEx::P7Envelope_Init(long long &handle, const unsigned char *cert, int certLen, const char *cipherName,
                                int cipherNameLen) {
    if (!cert || certLen <= 0 || !cipherName || cipherNameLen <= 0) return MORVANE_ERR_ENVELOPE_ARG;
    // strnlen stops at a terminator or at cipherNameLen, whichever comes first, so the name needs
    // no terminator within that length. A length of 20 with an 11-character terminated name gives
    // those 11 characters.
    const std::string name(cipherName, strnlen(cipherName, static_cast<size_t>(cipherNameLen)));
    sign::X509Ptr x;
    cert::KeyKind kind = cert::KEY_RSA;
    const envelope::CipherSpec *spec = nullptr;
    int rc = sign::load_cert(*this, cert, certLen, &x);
    if (rc == MORVANE_OK) rc = cert::key_kind(x.get(), &kind);
    // No flag chooses the kind here, unlike in the one-shot: the recipient certificate's key
    // decides between GM and RSA.
    const bool gm = kind == cert::KEY_GM;
    // An RSA recipient: a name OpenSSL does not know, then one it knows but
    // the envelope does not use.
    if (rc == MORVANE_OK && !gm && !EVP_get_cipherbyname(name.c_str())) rc = MORVANE_ERR_SYMM_NAME;
    if (rc == MORVANE_OK) rc = envelope::cipher_for_name(gm, name.c_str(), &spec);
    sign::Secret key;
    der::Buf encKey;
    if (rc == MORVANE_OK) rc = envelope::new_content_key(*spec, &key);
    if (rc == MORVANE_OK) rc = envelope::wrap_key(gm, x.get(), key, &encKey);
    // Replaces the general length error with the envelope's own code when an RSA key cannot wrap
    // the content key.
    if (rc == MORVANE_ERR_ASYM_DATA_LEN && !gm) rc = MORVANE_ERR_ENVELOPE_KEY_WRAP;
    if (rc != MORVANE_OK) return rc;

    st_P7Envelope *rec = nullptr;
    if ((rc = openRecord(*this, handle, true, &rec)) != MORVANE_OK) return rc;
    rec->bGM = gm;
    int blockSize = 0;
    rc = detail::cipherStart(kSymmEncrypt, gm, spec->name, key.data(), key.size(), envelope::kZeroIv, spec->ivLen,
                             &rec->cipherCtx, &rec->sm4Ctx, &blockSize);
    if (rc != MORVANE_OK) {
        detail::releaseP7Envelope(rec);
        return rc;
    }
    // Ownership of the wrapped key and the certificate moves only after the cipher has started.
    // Before this point the locals free them on every early return; afterwards the record does,
    // including when the insert fails.
    encKey.release_to(&rec->pEncKey, rec->nEncKeyLen);
    rec->pX509 = x.release();
    return insert(*this, rec);
}

// On success out stays null and outLen 0: the ciphertext gathers in the record, because in DER the
// lengths come before the content and are known only at the end. Final writes the whole envelope.
int CMorvaneEx::P7Envelope_Update(long long handle, const unsigned char *data, int dataLen, unsigned char **out,
                                  int &outLen) {
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    auto it = findEnvelope(m_P7EnvelopeMap, handle, true);
    if (it == m_P7EnvelopeMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P7Envelope *rec = it->second;
    // Here the limit is on the whole plaintext so far, not on the piece. A failure from this point
    // on closes the stream, while the argument checks above leave it open.
    int rc = dataLen > LIMIT_DATA.maxLen - rec->nPlainLen ? LIMIT_DATA.code : MORVANE_OK;
    // Must come before the output address is computed below, since growing the buffer may move it.
    if (rc == MORVANE_OK) rc = reserve(rec, static_cast<size_t>(dataLen) + kCipherSlack);
    int produced = 0;
    if (rc == MORVANE_OK)
        rc = detail::cipherUpdate(kSymmEncrypt, rec->cipherCtx, &rec->sm4Ctx, data, dataLen,
                                  rec->pData + rec->nDataLen, static_cast<size_t>(dataLen) + kCipherSlack, &produced);
    if (rc != MORVANE_OK) {
        detail::closeRecord(m_P7EnvelopeMap, it, detail::releaseP7Envelope);
        return rc;
    }
    rec->nDataLen += produced;
    // Kept apart from nDataLen because the cipher may hold bytes back: after a piece of 5 bytes,
    // nPlainLen has grown by 5 while nDataLen may not have changed.
    rec->nPlainLen += dataLen;
    return MORVANE_OK;
}

int CMorvaneEx::P7Envelope_Final(long long handle, unsigned char **out, int &outLen) {
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    auto it = findEnvelope(m_P7EnvelopeMap, handle, true);
    if (it == m_P7EnvelopeMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P7Envelope *rec = it->second;
    // The handle is given up first and the record released at the end on every path, so a failed
    // Final cannot be repeated.
    m_P7EnvelopeMap.erase(it);
    const envelope::CipherSpec &spec = envelope::cipher_of(rec->bGM);
    int produced = 0;
    // Leaves room for whatever the cipher still has to write when it finishes.
    int rc = reserve(rec, kCipherSlack);
    if (rc == MORVANE_OK)
        rc = detail::cipherFinal(kSymmEncrypt, rec->cipherCtx, &rec->sm4Ctx, rec->pData + rec->nDataLen,
                                 static_cast<int>(kCipherSlack), &produced);
    if (rc == MORVANE_OK) {
        rec->nDataLen += produced;
        CP7Dispose writer;
        rc = writer.PackageP7Envelope(rec->bGM, rec->pX509, spec.name, rec->pEncKey, rec->nEncKeyLen, rec->pData,
                                      rec->nDataLen, envelope::kZeroIv, spec.ivLen, out, outLen);
    }
    detail::releaseP7Envelope(rec);
    return rc;
}

// ---- decryption ----

int CMorvaneEx::P7DecryptEnvelope_Init(long long &handle, const unsigned char *privateKey, int privateKeyLen) {
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    st_P7Envelope *rec = nullptr;
    int rc = openRecord(*this, handle, false, &rec);
    if (rc != MORVANE_OK) return rc;
    rec->pPrivateKey = detail::zeroedBuffer(static_cast<size_t>(privateKeyLen));
    if (!rec->pPrivateKey) {
        detail::releaseP7Envelope(rec);
        return MORVANE_ERR_MALLOC;
    }
    std::memcpy(rec->pPrivateKey, privateKey, static_cast<size_t>(privateKeyLen));
    rec->nPrivateKeyLen = privateKeyLen;
    rec->bHasKey = true;
    return insert(*this, rec);
}

// Opens a stream with no key: Update checks the head and counts the ciphertext but returns no
// content, and Final ends with MORVANE_ERR_PRIVKEY_NULL.
int CMorvaneEx::P7DecryptEnvelope_Init(long long &handle) {
    st_P7Envelope *rec = nullptr;
    const int rc = openRecord(*this, handle, false, &rec);
    return rc == MORVANE_OK ? insert(*this, rec) : rc;
}

int CMorvaneEx::P7DecryptEnvelope_Update(long long handle, const unsigned char *data, int dataLen,
                                         unsigned char **out, int &outLen) {
    if (!data) return MORVANE_ERR_P7_NULL;
    if (dataLen <= 0) return MORVANE_ERR_P7_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    // An oversized piece is refused before the lookup, so the stream survives it.
    if (dataLen > LIMIT_P7.maxLen) return LIMIT_P7.code;
    auto it = findEnvelope(m_P7EnvelopeMap, handle, false);
    if (it == m_P7EnvelopeMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P7Envelope *rec = it->second;
    const int rc = rec->bParsed ? decryptPiece(rec, data, static_cast<size_t>(dataLen), out, outLen)
                                : takeHead(*this, rec, data, dataLen, out, outLen);
    // A malformed head, an unusable key or surplus ciphertext ends the stream. The output is freed
    // and cleared here, so a failing call never leaves the caller a buffer to free.
    if (rc != MORVANE_OK) {
        std::free(*out);
        p7::clear(out, outLen);
        detail::closeRecord(m_P7EnvelopeMap, it, detail::releaseP7Envelope);
    }
    return rc;
}

// Returns the content the cipher had held back and confirms that the ciphertext was complete.
// Pieces handed out by Update came before this check, so only MORVANE_OK here tells the caller
// that the content is whole.
int CMorvaneEx::P7DecryptEnvelope_Final(long long handle, const char **name, unsigned char **out, int &outLen) {
    if (name) *name = nullptr;
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    auto it = findEnvelope(m_P7EnvelopeMap, handle, false);
    if (it == m_P7EnvelopeMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P7Envelope *rec = it->second;
    m_P7EnvelopeMap.erase(it);
    int rc = MORVANE_OK;
    // The missing key is reported ahead of a short envelope, so a stream opened without one gets
    // this code whatever data it was given.
    if (!rec->bHasKey)
        rc = MORVANE_ERR_PRIVKEY_NULL;
    else if (!rec->bParsed || rec->nCipherLeft != 0)
        rc = MORVANE_ERR_DER_DATA;  // a head that never completed, or ciphertext short of its length
    unsigned char *buf = rc == MORVANE_OK ? detail::zeroedBuffer(kCipherSlack) : nullptr;
    if (rc == MORVANE_OK && !buf) rc = MORVANE_ERR_MALLOC;
    int produced = 0;
    if (rc == MORVANE_OK)
        rc = detail::cipherFinal(kSymmDecrypt, rec->cipherCtx, &rec->sm4Ctx, buf, static_cast<int>(kCipherSlack),
                                 &produced);
    // Saved because the release below wipes and frees the record.
    const bool gm = rec->bGM;
    detail::releaseP7Envelope(rec);
    // Set as soon as the last step succeeds, so the caller learns the cipher even when no content
    // is left to return.
    if (rc == MORVANE_OK && name) *name = envelope::cipher_of(gm).name;
    // Having nothing left is a success: out stays null and outLen 0, because Update has already
    // returned all the content. The buffer is wiped in this case too, as the final step may have
    // written to it.
    if (rc != MORVANE_OK || produced == 0) {
        if (buf) OPENSSL_cleanse(buf, kCipherSlack);
        std::free(buf);
        return rc;
    }
    *out = buf;
    outLen = produced;
    return MORVANE_OK;
}

}  // namespace MorvaneEx
