#ifndef CAMSEC_PKCS7SVC_DER_CURSOR_H
#define CAMSEC_PKCS7SVC_DER_CURSOR_H

// A bounded reader over untrusted DER: a pointer and the number of bytes
// left. Every read goes through take(), which checks the count before it
// moves, and a failed read moves nothing. Child cursors cover exactly one
// element, so a reader cannot run past its parent. Nothing here allocates.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "MorvaneExErrorCodes.h"

namespace MorvaneEx {
namespace der {

class Cursor {
public:
    Cursor() = default;
    Cursor(const unsigned char *p, size_t n) : p_(p), n_(p ? n : 0) {}

    const unsigned char *data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

    // Takes the next n bytes, handing them out as a cursor of their own.
    bool take(size_t n, Cursor *out = nullptr) {
        if (n > n_) return false;
        if (out) *out = Cursor(p_, n);
        p_ += n;
        n_ -= n;
        return true;
    }
    bool skip(size_t n) { return take(n); }

    bool take_u8(unsigned char *v) {
        Cursor b;
        if (!take(1, &b)) return false;
        *v = b.p_[0];
        return true;
    }

    // 1 to 4 bytes, big-endian.
    bool take_be(size_t n, uint32_t *v) {
        Cursor b;
        if (n < 1 || n > 4 || !take(n, &b)) return false;
        uint32_t x = 0;
        for (size_t i = 0; i < n; ++i) x = (x << 8) | b.p_[i];
        *v = x;
        return true;
    }

private:
    const unsigned char *p_ = nullptr;
    size_t n_ = 0;
};

struct Header {
    unsigned char tag = 0;
    size_t headerLen = 0;   // identifier and length octets: 2 to 6 bytes
    size_t contentLen = 0;  // as declared; at most INT_MAX
};

// Decodes the element header at the front of c without moving it and
// without looking at the identifier's value. Length octets (X.690 8.1.3):
// - first byte below 0x80: the length itself (short form);
// - 0x81 to 0x84: that many length octets follow, big-endian (long form);
// - 0x80 (indefinite form): read as length 0, so that a reader hands the
//   content and everything behind it back as its rest; streaming signers
//   emit this form;
// - 0x85 to 0xFF: refused, no length of ours needs five octets or more.
// A header cut short is MORVANE_ERR_DER_LEN; a length above INT_MAX, which
// no int-sized caller could hold, is MORVANE_ERR_DER_DATA.
inline int peek_header(Cursor c, Header *h) {
    unsigned char tag = 0, first = 0;
    if (!c.take_u8(&tag) || !c.take_u8(&first)) return MORVANE_ERR_DER_LEN;
    uint32_t len = first;
    size_t count = 0;
    if (first & 0x80) {
        count = first & 0x7F;
        if (count > 4) return MORVANE_ERR_DER_LEN;
        len = 0;
        if (count > 0 && !c.take_be(count, &len)) return MORVANE_ERR_DER_LEN;
        if (len > static_cast<uint32_t>(INT_MAX)) return MORVANE_ERR_DER_DATA;
    }
    h->tag = tag;
    h->headerLen = 2 + count;
    h->contentLen = len;
    return MORVANE_OK;
}

// Reads the header of an element that must carry identifier `tag` and moves
// c to its first content byte; c then holds the content and every sibling
// behind it. Unless `partial` is set the declared content must lie within c
// (MORVANE_ERR_DER_DATA otherwise); with it set, a head whose content has not
// arrived yet is accepted. On failure c and *h are unchanged.
inline int read_header(Cursor *c, unsigned char tag, bool partial, Header *h) {
    if (c->size() < 2) return MORVANE_ERR_DER_LEN;
    if (c->data()[0] != tag) return MORVANE_ERR_DER_TAG;
    Header hd;
    int rc = peek_header(*c, &hd);
    if (rc != MORVANE_OK) return rc;
    const size_t left = c->size() - hd.headerLen;  // peek_header read them all
    if (!partial && hd.contentLen > left) return MORVANE_ERR_DER_DATA;
    c->skip(hd.headerLen);
    *h = hd;
    return MORVANE_OK;
}

// Reads one whole element with identifier `tag`: `content` covers exactly
// its content and c moves behind it. On failure nothing moves.
inline int read_element(Cursor *c, unsigned char tag, Cursor *content, Header *h = nullptr) {
    Cursor next = *c;
    Header hd;
    int rc = read_header(&next, tag, false, &hd);
    if (rc != MORVANE_OK) return rc;
    Cursor body;
    next.take(hd.contentLen, &body);  // cannot fail: read_header checked it
    *c = next;
    if (content) *content = body;
    if (h) *h = hd;
    return MORVANE_OK;
}

// Result of a Partial read that ran into bytes that have not arrived yet
// (internal: never returned to a caller of the library).
constexpr int kNeedMore = 1;

// A reader over the first bytes of a structure whose rest may still be on
// its way (the heads of streamed PKCS#7 structures). It works on offsets:
// the bytes that have arrived, [0, arrived), and the extent of the element
// being read, [pos, end), as its header declared it (the top level has no
// declared end). An element that needs bytes beyond `arrived` but lies
// within the extent is kNeedMore, with need() the input length that lets
// the read go further; one that would run past the extent is malformed
// (MORVANE_ERR_DER_LEN for a header, MORVANE_ERR_DER_DATA for content), as
// is a wrong identifier (MORVANE_ERR_DER_TAG). A failed read moves nothing.
class Partial {
public:
    Partial() : Partial(nullptr, 0, nullptr) {}
    Partial(const unsigned char *p, size_t arrived, size_t *need)
        : base_(p), need_(need), arrived_(p ? arrived : 0), pos_(0), end_(kOpen) {}

    // Offset of the next byte to read.
    size_t pos() const { return pos_; }
    // The declared bytes of the extent from pos() on (the top level: none).
    size_t left() const { return end_ == kOpen ? 0 : end_ - pos_; }
    // Every declared byte of the extent has been read: nothing follows.
    bool at_end() const { return end_ != kOpen && pos_ == end_; }

    // Reads the header of an element `tag`: *child becomes the reader of its
    // content (which may not have arrived yet), this one moves behind the
    // whole element.
    int enter(unsigned char tag, Partial *child) {
        Header h;
        const int rc = header(tag, &h);
        if (rc != MORVANE_OK) return rc;
        *child = *this;
        child->pos_ = pos_ + h.headerLen;
        child->end_ = child->pos_ + h.contentLen;
        pos_ = child->end_;
        return MORVANE_OK;
    }

    // Reads a whole element `tag`, which must have arrived: `content` covers
    // its content.
    int whole(unsigned char tag, Cursor *content) {
        Header h;
        const int rc = header(tag, &h);
        if (rc != MORVANE_OK) return rc;
        const size_t start = pos_ + h.headerLen, stop = start + h.contentLen;
        if (stop > arrived_) return need_more(stop);
        if (content) *content = Cursor(base_ + start, h.contentLen);
        pos_ = stop;
        return MORVANE_OK;
    }

private:
    static constexpr size_t kOpen = SIZE_MAX;

    int need_more(size_t n) {
        if (need_) *need_ = n;
        return kNeedMore;
    }

    // The header at pos: cut short by the end of what has arrived (more may
    // come) or by the extent (malformed). Its content must fit the extent.
    int header(unsigned char tag, Header *h) {
        const size_t limit = arrived_ < end_ ? arrived_ : end_;
        const size_t avail = limit > pos_ ? limit - pos_ : 0;
        const bool more = end_ > arrived_;  // bytes of the extent still to come
        if (avail < 1) return more ? need_more(pos_ + 2) : MORVANE_ERR_DER_LEN;
        if (base_[pos_] != tag) return MORVANE_ERR_DER_TAG;
        if (avail < 2) return more ? need_more(pos_ + 2) : MORVANE_ERR_DER_LEN;
        const unsigned char first = base_[pos_ + 1];
        const size_t count = (first & 0x80) ? (first & 0x7F) : 0;
        if (count > 4) return MORVANE_ERR_DER_LEN;
        if (avail < 2 + count) return more ? need_more(pos_ + 2 + count) : MORVANE_ERR_DER_LEN;
        Header hd;
        const int rc = peek_header(Cursor(base_ + pos_, avail), &hd);
        if (rc != MORVANE_OK) return rc;
        if (end_ != kOpen && hd.contentLen > end_ - pos_ - hd.headerLen) return MORVANE_ERR_DER_DATA;
        *h = hd;
        return MORVANE_OK;
    }

    const unsigned char *base_;
    size_t *need_;
    size_t arrived_, pos_, end_;
};

}  // namespace der
}  // namespace MorvaneEx

#endif
