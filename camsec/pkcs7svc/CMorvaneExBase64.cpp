// Base64: the one-shots, the streams, and the two helpers through which
// the other operations take Base64 input and give Base64 output.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"

namespace MorvaneEx {

namespace {

constexpr int kLinePiece = 64;  // bytes fed to EVP_DecodeUpdate at a time

bool isAlphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Checks n characters of whole groups of 4: the alphabet, with "=" only as
// the last one or two characters of the last group, and there only when
// `mayEnd` (nothing follows the span). pad gets the number of "=".
int checkGroups(const unsigned char *t, size_t n, bool mayEnd, int &pad) {
    pad = 0;
    for (size_t i = 0; i < n; i += 4) {
        const unsigned char *g = t + i;
        if (!isAlphabet(g[0]) || !isAlphabet(g[1])) return MORVANE_ERR_EVP_DECODE_BLOCK;
        if (isAlphabet(g[2]) && isAlphabet(g[3])) continue;
        const bool last = i + 4 == n && mayEnd;
        if (!last || g[3] != '=') return MORVANE_ERR_EVP_DECODE_BLOCK;
        if (g[2] == '=')
            pad = 2;
        else if (isAlphabet(g[2]))
            pad = 1;
        else
            return MORVANE_ERR_EVP_DECODE_BLOCK;
    }
    return MORVANE_OK;
}

// The blanks EVP_DecodeBlock skips before a text, and the blanks and line
// ends it drops behind one.
bool isLeadingBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}
bool isTrailingBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int decodeLines(const unsigned char *in, int len, unsigned char *buf, int &outLen) {
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                        EVP_ENCODE_CTX_free);
    if (!ctx) return MORVANE_ERR_MALLOC;
    EVP_DecodeInit(ctx.get());
    int total = 0;
    for (int off = 0; off < len; off += kLinePiece) {
        const int piece = len - off < kLinePiece ? len - off : kLinePiece;
        int n = 0;
        if (EVP_DecodeUpdate(ctx.get(), buf + total, &n, in + off, piece) < 0)
            return MORVANE_ERR_EVP_DECODE_UPDATE;
        total += n;
    }
    int n = 0;
    if (EVP_DecodeFinal(ctx.get(), buf + total, &n) != 1) return MORVANE_ERR_EVP_DECODE_FINAL;
    total += n;
    if (total == 0) return MORVANE_ERR_EVP_DECODE_FINAL;
    outLen = total;
    return MORVANE_OK;
}

int decodeBlock(const unsigned char *in, int len, unsigned char *buf, int &outLen) {
    int start = 0;
    int end = len;
    while (start < end && isLeadingBlank(in[start])) ++start;
    while (end > start && isTrailingBlank(in[end - 1])) --end;
    const int n = end - start;
    int pad = 0;
    if (n == 0 || n % 4 != 0 || checkGroups(in + start, static_cast<size_t>(n), true, pad) != 0)
        return MORVANE_ERR_EVP_DECODE_BLOCK;
    const int r = EVP_DecodeBlock(buf, in + start, n);
    if (r <= 0) return MORVANE_ERR_EVP_DECODE_BLOCK;
    outLen = r - pad;
    return MORVANE_OK;
}

// Opens a stream of either Base64 table.
template <class Table, class Record>
int openStream(CMorvaneEx &self, Table &table, long long &handle, Record record) {
    int rc = self.GetIndexByClock(record.llHandle);
    if (rc != MORVANE_OK) return rc;
    rc = detail::tableInsert(table, record.llHandle, record);
    if (rc == MORVANE_OK) handle = record.llHandle;
    return rc;
}

// The checks of both Updates, in their order; `it` gets the session.
template <class Table>
int checkUpdate(Table &table, long long handle, const unsigned char *in, int len, unsigned char **out,
                int &outLen, const InputLimit &limit, typename Table::iterator &it) {
    it = table.find(handle);
    if (it == table.end()) return MORVANE_ERR_NO_INDEX;
    if (!in) return MORVANE_ERR_DATA_NULL;
    if (len <= 0) return MORVANE_ERR_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    if (len > limit.maxLen) return limit.code;
    return MORVANE_OK;
}

}  // namespace

namespace detail {

int base64EncodeCarried(unsigned char *carry, int &carryLen, const unsigned char *in, size_t len, bool last,
                        unsigned char **out, int &outLen) {
    *out = nullptr;
    outLen = 0;
    const size_t have = static_cast<size_t>(carryLen);
    const size_t total = have + len;
    const size_t left = last ? 0 : total % 3;
    const size_t whole = total - left;
    if (whole == 0 || (!last && whole < 3)) {
        if (len > 0 && in) std::memcpy(carry + have, in, len);
        carryLen = static_cast<int>(total);
        return MORVANE_OK;
    }
    const size_t textLen = (whole + 2) / 3 * 4;
    if (textLen > static_cast<size_t>(INT_MAX)) return MORVANE_ERR_DATA_TOO_LONG;
    unsigned char *buf = zeroedBuffer(textLen + 1);
    if (!buf) return MORVANE_ERR_MALLOC;
    // The carried bytes and the first input bytes make the first group;
    // the rest is encoded straight from the input.
    size_t written = 0, used = 0;
    bool ok = true;
    if (have > 0) {
        unsigned char group[3];
        const size_t n = whole < 3 ? whole : 3;
        used = n - have;
        std::memcpy(group, carry, have);
        if (used > 0 && in) std::memcpy(group + have, in, used);
        const int r = EVP_EncodeBlock(buf, group, static_cast<int>(n));
        ok = r == 4;
        written = 4;
    }
    if (ok && whole > have + used) {
        const int r = EVP_EncodeBlock(buf + written, in + used, static_cast<int>(whole - have - used));
        ok = r > 0;
        written += static_cast<size_t>(r);
    }
    if (!ok) {
        std::free(buf);
        return MORVANE_ERR_EVP_ENCODE_BLOCK;
    }
    if (left > 0 && in) std::memcpy(carry, in + len - left, left);
    carryLen = static_cast<int>(left);
    *out = buf;
    outLen = static_cast<int>(written);
    return MORVANE_OK;
}

}  // namespace detail

int CMorvaneEx::Base64Encode(const unsigned char *in, int len, unsigned char **out, int &outLen) {
    if (!in) return MORVANE_ERR_DATA_NULL;
    if (len <= 0) return MORVANE_ERR_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    if (len > LIMIT_DATA.maxLen) return LIMIT_DATA.code;
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(len + 2) / 3 * 4 + 1);
    if (!buf) return MORVANE_ERR_MALLOC;
    const int r = EVP_EncodeBlock(buf, in, len);
    return detail::handOut(r > 0 ? MORVANE_OK : MORVANE_ERR_EVP_ENCODE_BLOCK, buf, r, out, outLen);
}

int CMorvaneEx::Base64Decode(const unsigned char *in, int len, unsigned char **out, int &outLen) {
    if (!in) return MORVANE_ERR_DATA_NULL;
    if (len <= 0) return MORVANE_ERR_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    if (len > LIMIT_BASE64_TEXT.maxLen) return LIMIT_BASE64_TEXT.code;
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(len) / 4 * 3 + 1);
    if (!buf) return MORVANE_ERR_MALLOC;
    int n = 0;
    const int rc = std::memchr(in, '\n', static_cast<size_t>(len)) ? decodeLines(in, len, buf, n)
                                                                   : decodeBlock(in, len, buf, n);
    return detail::handOut(rc, buf, n, out, outLen);
}

int CMorvaneEx::doInDataBase64Decode(int flags, const unsigned char *in, int inLen, unsigned char **out,
                                     int &outLen, bool &decoded) {
    decoded = false;
    if (!(flags & FLAG_BASE64)) {
        if (!out) return MORVANE_ERR_OUT_NULL;
        *out = const_cast<unsigned char *>(in);
        outLen = inLen;
        return MORVANE_OK;
    }
    const int rc = Base64Decode(in, inLen, out, outLen);
    decoded = rc == MORVANE_OK;
    return rc;
}

int CMorvaneEx::doInDataBase64Encode(bool encode, const unsigned char *in, int inLen, unsigned char **out,
                                     int &outLen, bool copy) {
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    if (inLen < 0) return MORVANE_ERR_DATA_LEN;
    if (!in && inLen > 0) return MORVANE_ERR_DATA_NULL;
    if (encode && inLen > 0) return Base64Encode(in, inLen, out, outLen);
    if (!encode && !copy) {
        *out = const_cast<unsigned char *>(in);
        outLen = inLen;
        return MORVANE_OK;
    }
    // A copy, or the empty text of an empty input.
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(inLen) + 1);
    if (!buf) return MORVANE_ERR_MALLOC;
    if (!encode && inLen > 0) std::memcpy(buf, in, static_cast<size_t>(inLen));
    *out = buf;
    outLen = encode ? 0 : inLen;
    return MORVANE_OK;
}

// ---- encode stream ----

int CMorvaneEx::Base64Encode_Init(long long &handle) {
    return openStream(*this, m_Base64EncodeMap, handle, st_Base64Encode{0, 0, {0, 0, 0, 0}});
}

int CMorvaneEx::Base64Encode_Update(long long handle, const unsigned char *in, int len, unsigned char **out,
                                    int &outLen) {
    auto it = m_Base64EncodeMap.end();
    const int checked = checkUpdate(m_Base64EncodeMap, handle, in, len, out, outLen, LIMIT_DATA, it);
    if (checked != MORVANE_OK) return checked;
    st_Base64Encode &s = it->second;
    const int rc = detail::base64EncodeCarried(s.byRemain, s.nRemainLen, in, static_cast<size_t>(len), false, out,
                                               outLen);
    if (rc != MORVANE_OK) m_Base64EncodeMap.erase(it);
    return rc;
}

int CMorvaneEx::Base64Encode_Final(long long handle, unsigned char **out, int &outLen) {
    auto it = m_Base64EncodeMap.find(handle);
    if (it == m_Base64EncodeMap.end()) return MORVANE_ERR_NO_INDEX;
    if (!out) return MORVANE_ERR_OUT_NULL;
    st_Base64Encode s = it->second;
    m_Base64EncodeMap.erase(it);
    return detail::base64EncodeCarried(s.byRemain, s.nRemainLen, nullptr, 0, true, out, outLen);
}

// ---- decode stream ----

int CMorvaneEx::Base64Decode_Init(long long &handle) {
    return openStream(*this, m_Base64DecodeMap, handle, st_Base64Decode{0, 0, {0, 0, 0, 0}, false});
}

int CMorvaneEx::Base64Decode_Update(long long handle, const unsigned char *in, int len, unsigned char **out,
                                    int &outLen) {
    auto it = m_Base64DecodeMap.end();
    const int checked = checkUpdate(m_Base64DecodeMap, handle, in, len, out, outLen, LIMIT_BASE64_TEXT, it);
    if (checked != MORVANE_OK) return checked;

    st_Base64Decode &s = it->second;
    if (s.bTextEnded) {
        // Characters behind the padding.
        m_Base64DecodeMap.erase(it);
        return MORVANE_ERR_EVP_DECODE_BLOCK;
    }
    const int have = s.nRemainLen;
    const int total = have + len;
    const int tail = total % 4;
    const int whole = total - tail;
    if (whole < 4) {
        std::memcpy(s.byRemain + have, in, static_cast<size_t>(len));
        s.nRemainLen = total;
        return MORVANE_OK;
    }

    // The carried characters complete the first group; the rest is read
    // straight from the input. Padding may only end the text so far.
    unsigned char group[4];
    const int used = have > 0 ? 4 - have : 0;
    const int rest = whole - (have > 0 ? 4 : 0);
    int pad = 0;
    int rc = MORVANE_OK;
    if (have > 0) {
        std::memcpy(group, s.byRemain, static_cast<size_t>(have));
        std::memcpy(group + have, in, static_cast<size_t>(used));
        rc = checkGroups(group, 4, rest == 0 && tail == 0, pad);
    }
    if (rc == MORVANE_OK && rest > 0) rc = checkGroups(in + used, static_cast<size_t>(rest), tail == 0, pad);
    unsigned char *buf = nullptr;
    if (rc == MORVANE_OK) {
        buf = detail::zeroedBuffer(static_cast<size_t>(whole) / 4 * 3 + 1);
        if (!buf) rc = MORVANE_ERR_MALLOC;
    }
    int n = 0;
    if (rc == MORVANE_OK && have > 0) {
        n = EVP_DecodeBlock(buf, group, 4);
        if (n != 3) rc = MORVANE_ERR_EVP_DECODE_BLOCK;
    }
    if (rc == MORVANE_OK && rest > 0) {
        const int r = EVP_DecodeBlock(buf + n, in + used, rest);
        if (r <= 0) rc = MORVANE_ERR_EVP_DECODE_BLOCK;
        n += r;
    }
    if (rc != MORVANE_OK) {
        std::free(buf);
        m_Base64DecodeMap.erase(it);
        return rc;
    }
    std::memcpy(s.byRemain, in + len - tail, static_cast<size_t>(tail));
    s.nRemainLen = tail;
    s.bTextEnded = pad > 0;
    *out = buf;
    outLen = n - pad;
    return MORVANE_OK;
}

int CMorvaneEx::Base64Decode_Final(long long handle, unsigned char **out, int &outLen) {
    auto it = m_Base64DecodeMap.find(handle);
    if (it == m_Base64DecodeMap.end()) return MORVANE_ERR_NO_INDEX;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    const int left = it->second.nRemainLen;
    m_Base64DecodeMap.erase(it);
    return left == 0 ? MORVANE_OK : MORVANE_ERR_BASE64_INCOMPLETE;
}

}  // namespace MorvaneEx
